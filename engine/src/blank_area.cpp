#include "blank_area.h"

#include "fill.h"
#include "flood.h"
#include "median.h"
#include "plane.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel2 {

namespace {

constexpr int kNoiseTile = 32;

// The grid of noise tiles, kNoiseTile pixels on a side, and which of them are
// measured: those within two tiles of a blank pixel, as the fill takes its
// noise from those.
struct NoiseTiles {
    int gw = 0, gh = 0;
    std::vector<std::uint8_t> measured; // gw x gh, row by row

    NoiseTiles(const std::vector<std::uint8_t> &blank, int w, int h)
        : gw((w + kNoiseTile - 1) / kNoiseTile), gh((h + kNoiseTile - 1) / kNoiseTile),
          measured(std::size_t(gw) * gh, 0)
    {
        std::vector<std::uint8_t> holdsBlank(measured.size(), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (blank[std::size_t(y) * w + x])
                    holdsBlank[std::size_t(y / kNoiseTile) * gw + x / kNoiseTile] = 1;
        for (int ty = 0; ty < gh; ++ty)
            for (int tx = 0; tx < gw; ++tx)
                for (int j = std::max(0, ty - 2); j <= std::min(gh - 1, ty + 2); ++j)
                    for (int i = std::max(0, tx - 2); i <= std::min(gw - 1, tx + 2); ++i)
                        if (holdsBlank[std::size_t(j) * gw + i])
                            measured[std::size_t(ty) * gw + tx] = 1;
    }
};

// Noise of one channel in the measured tiles, from the median absolute
// difference of neighbouring known pixels along the rows: smooth structure
// barely reaches it.  The other tiles, and those with too few known pixels,
// take a continuation of the tiles around them.
std::vector<float> tileNoise(const float *v, const std::vector<std::uint8_t> &blank, int w, int h,
                             const NoiseTiles &tiles)
{
    const int gw = tiles.gw, gh = tiles.gh;
    std::vector<float> noise(std::size_t(gw) * gh, 0.f), known(noise.size(), 0.f), d;
    for (int ty = 0; ty < gh; ++ty)
        for (int tx = 0; tx < gw; ++tx) {
            if (!tiles.measured[std::size_t(ty) * gw + tx])
                continue;
            d.clear();
            for (int y = ty * kNoiseTile; y < std::min(h, (ty + 1) * kNoiseTile); ++y)
                for (int x = tx * kNoiseTile; x + 1 < std::min(w, (tx + 1) * kNoiseTile + 1); ++x) {
                    const std::size_t i = std::size_t(y) * w + x;
                    if (!blank[i] && !blank[i + 1])
                        d.push_back(std::fabs(v[i + 1] - v[i]));
                }
            if (d.size() < kNoiseTile * kNoiseTile / 4)
                continue;
            // The difference of two pixels has sqrt(2) times their noise.
            noise[std::size_t(ty) * gw + tx] = float(kMadToSigma * median(d) / std::sqrt(2.0));
            known[std::size_t(ty) * gw + tx] = 1.f;
        }
    pushPull(noise, known, gw, gh);
    return noise;
}

// A zero area is the black end of the data rather than a border when data
// dots it (this share of its pixels or more, in islands smaller than a
// border) and the data along its edge is black too (its median within this
// many times its own scatter, or the file's step, of zero): the sky of a
// picture whose black point clipped it, with its stars and the noise that
// stays above black.  A registration border holds no data, and the sky
// beside it stands well above zero.
constexpr double kDottedShare = 0.01, kBlackEdge = 3.0;

// What lies in and around one edge-joined area of zeros.
struct AreaSurroundings {
    std::size_t islandPixels = 0; // data inside it, in parts smaller than `most`
    std::vector<float> edge;      // the brightest channel of the data pixels beside it
};

// The data around `part` (its pixels marked 1 in `mark`, all others 0):
// each part of the data joined to it by their sides (through pixels that are
// not `zero`) is flooded until it holds `most` pixels.  The data visited is
// marked 2 while it looks small, 3 once it is large; a flood that meets
// large data belongs to it.  `mark` holds only the 1s again on the way out.
template <class Zero, class Brightest>
AreaSurroundings surroundingsOf(const std::vector<std::size_t> &part, std::vector<std::uint8_t> &mark, int W, int H,
                                std::size_t most, Zero &&zero, Brightest &&brightest)
{
    enum : std::uint8_t { kUnvisited = 0, kPart = 1, kSmall = 2, kLarge = 3 };
    AreaSurroundings around;
    std::vector<std::size_t> touched, flood, stack;
    auto sides = [&](std::size_t i, auto &&visit) { forEachSide(i, W, H, visit); };
    for (std::size_t p : part)
        sides(p, [&](std::size_t q) {
            if (mark[q] == kPart || zero(q))
                return;
            around.edge.push_back(brightest(q));
            if (mark[q] != kUnvisited)
                return;
            flood.clear();
            bool large = false;
            mark[q] = kSmall;
            stack.push_back(q);
            while (!stack.empty()) {
                const std::size_t i = stack.back();
                stack.pop_back();
                flood.push_back(i);
                large = large || flood.size() >= most;
                if (!large)
                    sides(i, [&](std::size_t j) {
                        if (mark[j] == kLarge)
                            large = true;
                        else if (mark[j] == kUnvisited && !zero(j)) {
                            mark[j] = kSmall;
                            stack.push_back(j);
                        }
                    });
            }
            for (std::size_t i : flood)
                mark[i] = large ? kLarge : kSmall;
            if (!large)
                around.islandPixels += flood.size();
            touched.insert(touched.end(), flood.begin(), flood.end());
        });
    for (std::size_t i : touched)
        mark[i] = kUnvisited;
    return around;
}

} // namespace

BlankArea BlankArea::fill(Image &img, int threads)
{
    BlankArea area;
    const int W = img.width, H = img.height, C = img.channels;
    const std::size_t N = img.planeSize();
    if (N == 0 || img.data.size() != N * std::size_t(C))
        return area;
    auto zero = [&](std::size_t i) {
        for (int c = 0; c < C; ++c)
            if (img.data[std::size_t(c) * N + i] != 0.f)
                return false;
        return true;
    };
    // Cheap look first: most images have no blank pixel at all.
    bool zeroOnEdge = false;
    for (int x = 0; x < W && !zeroOnEdge; ++x)
        zeroOnEdge = zero(std::size_t(x)) || zero(std::size_t(H - 1) * W + x);
    for (int y = 0; y < H && !zeroOnEdge; ++y)
        zeroOnEdge = zero(std::size_t(y) * W) || zero(std::size_t(y) * W + W - 1);
    if (img.noData.empty() && !zeroOnEdge)
        return area;

    std::vector<std::uint8_t> blank(N, 0);
    if (!img.noData.empty())
        for (std::size_t i = 0; i < N; ++i)
            blank[i] = img.noData[i] ? 1 : 0;
    if (zeroOnEdge) {
        // Areas of zeros joined to the image's edge, by their sides, through
        // zeros or pixels without data.  One as large as the image's shorter
        // side is a registration border; a few dark pixels that happen to
        // touch the edge are data.
        const std::size_t minArea = std::size_t(std::min(W, H));
        std::vector<std::uint8_t> seen(N, 0);
        std::vector<std::size_t> part, stack;
        auto empty = [&](std::size_t i) { return blank[i] == 1 || zero(i); };
        auto visit = [&](std::size_t i) {
            if (!seen[i] && empty(i)) {
                seen[i] = 1;
                stack.push_back(i);
            }
        };
        // The file's step between stored values (0: floating point).
        const double step = img.isFloat ? 0.0 : img.format == FileFormat::Fits ? std::fabs(img.fits.bscale) : 1.0;
        auto brightest = [&](std::size_t i) {
            float v = img.data[i];
            for (int c = 1; c < C; ++c)
                v = std::max(v, img.data[std::size_t(c) * N + i]);
            return v;
        };
        std::vector<std::uint8_t> mark(N, 0);
        auto blackOfData = [&](const std::vector<std::size_t> &area) {
            for (std::size_t i : area)
                mark[i] = 1;
            AreaSurroundings around = surroundingsOf(area, mark, W, H, minArea, empty, brightest);
            for (std::size_t i : area)
                mark[i] = 0;
            if (double(around.islandPixels) < kDottedShare * double(area.size()) || around.edge.empty())
                return false;
            const double level = median(around.edge);
            for (float &v : around.edge)
                v = std::fabs(v - float(level));
            const double scatter = kMadToSigma * median(around.edge);
            return level <= kBlackEdge * std::max(scatter, step);
        };
        auto flood = [&](std::size_t start) {
            part.clear();
            visit(start);
            while (!stack.empty()) {
                const std::size_t i = stack.back();
                stack.pop_back();
                part.push_back(i);
                forEachSide(i, W, H, visit);
            }
            if (part.size() >= minArea && !blackOfData(part))
                for (std::size_t i : part)
                    blank[i] = 1;
        };
        for (int x = 0; x < W; ++x) {
            flood(std::size_t(x));
            flood(std::size_t(H - 1) * W + x);
        }
        for (int y = 0; y < H; ++y) {
            flood(std::size_t(y) * W);
            flood(std::size_t(y) * W + W - 1);
        }
    }
    if (std::find(blank.begin(), blank.end(), std::uint8_t(1)) == blank.end())
        return area;
    area.map_ = std::move(blank);
    const std::vector<std::uint8_t> &blankMap = area.map_;
    area.channels_ = C;
    for (std::size_t i = 0; i < N; ++i)
        if (blankMap[i])
            for (int c = 0; c < C; ++c)
                area.saved_.push_back(img.data[std::size_t(c) * N + i]);

    const NoiseTiles tiles(blankMap, W, H);
    // The channels are filled side by side, each on its own.
    parallelFor(threads, std::size_t(C), [&](std::size_t c0, std::size_t c1) {
        std::vector<float> v, wt;
        for (int c = int(c0); c < int(c1); ++c) {
            float *plane = img.plane(c);
            const std::vector<float> sigma = tileNoise(plane, blankMap, W, H, tiles);
            v.assign(plane, plane + N);
            wt.resize(N);
            for (std::size_t i = 0; i < N; ++i)
                wt[i] = blankMap[i] ? 0.f : 1.f;
            pushPull(v, wt, W, H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t i = std::size_t(y) * W + x;
                    if (!blankMap[i])
                        continue;
                    const double n = sigma[std::size_t(y / kNoiseTile) * tiles.gw + x / kNoiseTile];
                    plane[i] = float(v[i] + n * hashNoise(std::uint64_t(x), std::uint64_t(y), std::uint64_t(c)));
                }
        }
    });
    return area;
}

void BlankArea::restore(Image &img, Image &mask, float maskZero) const
{
    const std::size_t N = img.planeSize();
    std::size_t k = 0;
    for (std::size_t i = 0; i < map_.size(); ++i) {
        if (!map_[i])
            continue;
        for (int c = 0; c < channels_; ++c)
            img.data[std::size_t(c) * N + i] = saved_[k++];
        if (i < mask.data.size())
            mask.data[i] = maskZero;
    }
}

} // namespace quorvel2
