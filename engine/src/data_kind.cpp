#include "data_kind.h"

#include "median.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace quorvel2 {

namespace {

// Side of the tiles whose level and noise are compared.
constexpr int kTile = 32;
// At most about this many tiles are read, spread evenly over the image.
constexpr int kMaxTiles = 1024;
// Fewer tiles with a measurable noise tell nothing.
constexpr std::size_t kMinTiles = 16;
// The tiles' levels above the black point must span this factor (10th to
// 90th percentile) before the noise trend says anything: a flat sky does not.
constexpr double kLevelSpan = 3.0;
// Trends this close to 0 are within what the tiles' scatter of the noise
// estimate, and nebula structure in them, make of a flat relation.
constexpr double kTrendMargin = 0.05;
// Photon noise on a pedestal grows at most as the square root of the level.
constexpr double kPhotonTrendMax = 0.5;
// Level groups the trend is fitted through: medians per group shrug off the
// tiles a bright star or a sharp filament spoils.
constexpr int kGroups = 5;
// Every how many pixels the median's sample takes one.
constexpr std::size_t kSampleStep = 7;

struct TileStat {
    double level, noise;
};

// Level (median) and noise (the median absolute deviation of a Laplacian,
// which smooth structure barely reaches) of a sparse grid of tiles.
std::vector<TileStat> tileStats(const DataKindInput &in)
{
    const Image &img = *in.img;
    const int W = img.width, H = img.height, C = img.channels;
    const std::size_t N = img.planeSize();
    const int nx = W / kTile, ny = H / kTile;
    std::vector<TileStat> out;
    if (nx < 1 || ny < 1)
        return out;
    const int step = std::max(1, int(std::ceil(std::sqrt(double(nx) * ny / kMaxTiles))));
    std::vector<double> lum(std::size_t(kTile) * kTile), lap;
    for (int ty = 0; ty < ny; ty += step)
        for (int tx = 0; tx < nx; tx += step) {
            for (int j = 0; j < kTile; ++j)
                for (int i = 0; i < kTile; ++i) {
                    const std::size_t k = std::size_t(ty * kTile + j) * W + std::size_t(tx * kTile + i);
                    double s = 0;
                    for (int c = 0; c < C; ++c)
                        s += img.data[std::size_t(c) * N + k];
                    lum[std::size_t(j) * kTile + i] = (s / C - in.lo) / in.scale;
                }
            lap.clear();
            for (int j = 1; j < kTile - 1; ++j)
                for (int i = 1; i < kTile - 1; ++i) {
                    const std::size_t k = std::size_t(j) * kTile + i;
                    lap.push_back(4 * lum[k] - lum[k - 1] - lum[k + 1] - lum[k - kTile] - lum[k + kTile]);
                }
            const double mid = medianOrNaN(lap);
            for (double &v : lap)
                v = std::fabs(v - mid);
            // The Laplacian's gain on white noise is sqrt(20).
            out.push_back({medianOrNaN(lum), kMadToSigma * medianOrNaN(lap) / std::sqrt(20.0)});
        }
    return out;
}

// Slope of log noise over log (level - black) through the medians of level
// groups; NaN when the levels span too little.
double noiseTrend(std::vector<TileStat> tiles, double black)
{
    std::erase_if(tiles, [&](const TileStat &t) { return !(t.noise > 0) || !(t.level > black); });
    if (tiles.size() < kMinTiles)
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(tiles.begin(), tiles.end(), [](const TileStat &a, const TileStat &b) { return a.level < b.level; });
    const double lo = tiles[tiles.size() / 10].level - black, hi = tiles[tiles.size() * 9 / 10].level - black;
    if (!(hi > kLevelSpan * lo))
        return std::numeric_limits<double>::quiet_NaN();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int g = 0; g < kGroups; ++g) {
        std::vector<double> lv, ns;
        for (std::size_t i = tiles.size() * g / kGroups; i < tiles.size() * (g + 1) / kGroups; ++i) {
            lv.push_back(std::log(tiles[i].level - black));
            ns.push_back(std::log(tiles[i].noise));
        }
        const double x = medianOrNaN(lv), y = medianOrNaN(ns);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double den = kGroups * sxx - sx * sx;
    return den > 0 ? (kGroups * sxy - sx * sy) / den : std::numeric_limits<double>::quiet_NaN();
}

// The sky's level: the median of the luminance `sample`.  Where the black
// point clipped the sky, which then holds a tenth of the pixels or more at
// the darkest value, the median of the light above it: a picture whose
// black is set above its sky shows the stretch in what stays above black.
double skyLevel(std::vector<float> sample, bool &clipped)
{
    constexpr double kClippedShare = 0.1;
    const float darkest = *std::min_element(sample.begin(), sample.end());
    const std::size_t atDarkest = std::size_t(std::count(sample.begin(), sample.end(), darkest));
    clipped = double(atDarkest) >= kClippedShare * double(sample.size()) && atDarkest < sample.size();
    if (clipped)
        std::erase(sample, darkest);
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(sample.size() / 2), sample.end());
    return sample[sample.size() / 2];
}

// Whether every sample of the image lies on the levels of an 8-bit picture
// saved with more bits: integers scaled by 257 or 256 (how editors widen 8
// bits to 16), or floating point values k / 255 within 0 to 1 (whole numbers
// in floating point are a camera's units, not such levels).  Such a file
// holds no more than an 8-bit picture does.  Every kSampleStep-th sample of
// each channel is read, but for the pixels `blank` marks (filled, they were
// never in the file); a linear frame's noise leaves the grid at once.
bool onEightBitLevels(const Image &img, const std::uint8_t *blank)
{
    if (img.bitsPerSample <= 8)
        return false;
    // True when every sample read is on the levels and some are between
    // the ends: an image of a single value or of nothing but black and
    // full scale says nothing.
    const auto onGrid = [&](auto isLevel, double top) {
        bool between = false;
        for (std::size_t i = 0; i < img.data.size(); i += kSampleStep) {
            if (blank && blank[i % img.planeSize()])
                continue;
            if (!isLevel(double(img.data[i])))
                return false;
            between = between || (img.data[i] > 0 && img.data[i] < top);
        }
        return between;
    };
    if (img.isFloat)
        return onGrid([](double v) { return v >= 0 && v <= 1 && std::fabs(v * 255 - std::nearbyint(v * 255)) < 1e-3; }, 1.0);
    const double top = img.typeRange().second;
    return onGrid([](double v) { return std::fmod(v, 257.0) == 0; }, top) ||
           onGrid([](double v) { return std::fmod(v, 256.0) == 0; }, top);
}

} // namespace

DataKind judgeDataKind(const DataKindInput &in)
{
    const Image &img = *in.img;
    const int C = img.channels;
    const std::size_t N = img.planeSize();
    DataKind dk;
    std::vector<float> sample;
    sample.reserve(N / kSampleStep + 1);
    for (std::size_t i = 0; i < N; i += kSampleStep) {
        double s = 0;
        for (int c = 0; c < C; ++c)
            s += img.data[std::size_t(c) * N + i];
        sample.push_back(float((s / C - in.lo) / in.scale));
    }
    if (sample.empty())
        return dk;
    dk.median = skyLevel(sample, dk.clippedSky);
    // The black point: the darkest half percent, below the sky's noise.
    std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(sample.size() / 200), sample.end());
    const double black = sample[sample.size() / 200];
    dk.noiseTrend = noiseTrend(tileStats(in), black);

    char buf[160];
    // 8-bit samples are made for display: too coarse to hold linear sky
    // noise and bright stars at once.
    if (!img.isFloat && img.bitsPerSample <= 8) {
        dk.stretched = true;
        dk.reason = "8-bit samples, made for display";
        return dk;
    }
    if (onEightBitLevels(img, in.blank)) {
        dk.stretched = true;
        dk.reason = "an 8-bit picture saved with more bits, made for display";
        return dk;
    }
    if (std::isfinite(dk.noiseTrend)) {
        if (dk.noiseTrend <= -kTrendMargin) {
            dk.stretched = true;
            std::snprintf(buf, sizeof buf, "noise falls as the level rises (trend %.2f), as a display stretch makes it",
                          dk.noiseTrend);
            dk.reason = buf;
            return dk;
        }
        if (dk.noiseTrend >= kTrendMargin && dk.noiseTrend <= kPhotonTrendMax) {
            dk.stretched = false;
            std::snprintf(buf, sizeof buf, "noise grows with the level as photon noise does (trend %.2f)",
                          dk.noiseTrend);
            dk.reason = buf;
            return dk;
        }
    }
    dk.stretched = dk.median > in.stretchedMedian;
    std::snprintf(buf, sizeof buf, "median%s %.3f %s %.3f%s", dk.clippedSky ? " above a clipped black" : "", dk.median,
                  dk.stretched ? "above" : "at or below", in.stretchedMedian,
                  std::isfinite(dk.noiseTrend) ? " (the noise trend is unclear)" : " (the sky is too flat for a noise trend)");
    dk.reason = buf;
    return dk;
}

} // namespace quorvel2
