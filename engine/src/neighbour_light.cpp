#include "neighbour_light.h"

#include "linear_solve.h"
#include "median.h"
#include "sectors.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel2 {

namespace {

// The sky is fitted this far around the region, as a share of its size,
// and at least a few pixels.
constexpr double kNearShare = 0.5;
constexpr int kLeastNear = 4;
// Rounds of refitting the plane with the pixels far off it left out, and how far off, in scatters.
constexpr int kRounds = 3;
constexpr double kFarOff = 3.0;
// A neighbour's core stands this many scatters above the plane: the sky's
// grain and a smooth nebula's curve stay within it.
constexpr double kStandsOut = 4.0;
// Fewest pixels a plane is fitted to.
constexpr int kFewest = 12;
// Seen from the region's centre in this many sectors, a neighbour covers
// no more than this many of them: the glow of nebula the removed star sat
// in rises all round the region.
constexpr int kSectors = 16, kOneSide = 6;
// A neighbour's core holds this many pixels at least: a few pixels of a
// filament look as round as a star's.
constexpr std::size_t kFewestInCore = 10;
// A neighbour's profile describes its core to within this share of its
// light; nebula does not fall off round a point.
constexpr double kRoundFit = 0.35;
// Its profile is read out to this many times its core's radius and a few
// pixels more, at most kLongest, and ends where it falls by less than a
// share of the noise over three rings.
constexpr double kReachCores = 4.0;
constexpr int kReachPad = 6, kLongest = 60;
constexpr double kFlat = 0.5;

// A pixel of the window, in the window's own coordinates.
struct Sample {
    int x, y;
    double v;
};

struct SkyFit {
    double a = 0, bx = 0, by = 0, scatter = 0;
    double at(int x, int y) const { return a + bx * x + by * y; }
};

// A plane through the samples not left out, and their scatter about it;
// false when too few remain.
bool fitPlane(const std::vector<Sample> &s, const std::vector<std::uint8_t> &out, SkyFit &fit)
{
    NormalEquations<3> eq;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!out[i])
            eq.add({1.0, double(s[i].x), double(s[i].y)}, s[i].v);
    if (eq.samples < kFewest || !eq.solve())
        return false;
    fit.a = eq.b[0];
    fit.bx = eq.b[1];
    fit.by = eq.b[2];
    std::vector<double> dev;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!out[i])
            dev.push_back(std::fabs(s[i].v - fit.at(s[i].x, s[i].y)));
    fit.scatter = kMadToSigma * lowerMedian(dev);
    return true;
}

// The sky near the region in one channel, with the pixels far off it left
// out round by round; false when it cannot be fitted.
bool skyNear(const Plane &p, const std::uint8_t *unlent, const PixelBox &window, const PixelBox &near, SkyFit &fit)
{
    std::vector<Sample> s;
    for (int y = near.y0; y <= near.y1; ++y)
        for (int x = near.x0; x <= near.x1; ++x) {
            const std::size_t k = std::size_t(y) * p.w + x;
            if (!unlent[k])
                s.push_back({x - window.x0, y - window.y0, double(p.v[k])});
        }
    std::vector<std::uint8_t> out(s.size(), 0);
    bool ok = false;
    for (int round = 0; round < kRounds; ++round) {
        if (!fitPlane(s, out, fit))
            break;
        ok = true;
        const double far = kFarOff * fit.scatter;
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = std::fabs(s[i].v - fit.at(s[i].x, s[i].y)) > far;
    }
    return ok;
}

// The blobs of `stands` (window-sized flags) large enough to judge that lie
// to one side of the region's centre (cx, cy, in the window's
// coordinates), each as its pixels' indices.
std::vector<std::vector<std::size_t>> blobsToOneSide(const std::vector<std::uint8_t> &stands, const PixelBox &window,
                                                     double cx, double cy)
{
    std::vector<std::vector<std::size_t>> blobs;
    std::vector<std::uint8_t> seen(window.area(), 0);
    const PixelBox local{0, 0, window.width() - 1, window.height() - 1};
    for (std::size_t seed = 0; seed < stands.size(); ++seed) {
        if (!stands[seed] || seen[seed])
            continue;
        std::vector<std::size_t> blob;
        std::array<bool, kSectors> side{};
        floodBlob(stands.data(), window.width(), local, seed, seen, [&](std::size_t i) {
            blob.push_back(i);
            const double px = double(i % std::size_t(window.width())), py = double(i / std::size_t(window.width()));
            side[std::size_t(sectorOf(px - cx, py - cy, kSectors))] = true;
        });
        if (std::count(side.begin(), side.end(), true) <= kOneSide && blob.size() >= kFewestInCore)
            blobs.push_back(std::move(blob));
    }
    return blobs;
}

// A neighbour's light in one channel, ring by ring of one pixel around its
// centre: the median of the ring's pixels that lend to the fill, falling
// only outward, over the level where it stops falling (the sky there).
struct RingLight {
    std::vector<double> level; // over the sky, 0 from where it stopped falling
    double sky = 0;
};

// The rings of `p` around (x, y), in the window's coordinates, out to
// `reach`; the light stops falling where three rings further out it has
// fallen by less than `flat`.
RingLight ringLight(const Plane &p, const std::uint8_t *unlent, const PixelBox &window, int x, int y, int reach,
                    double flat)
{
    std::vector<std::vector<double>> rings(std::size_t(reach) + 1);
    for (int yy = std::max(0, y - reach); yy <= std::min(window.height() - 1, y + reach); ++yy)
        for (int xx = std::max(0, x - reach); xx <= std::min(window.width() - 1, x + reach); ++xx) {
            const int r = int(std::lround(std::hypot(xx - x, yy - y)));
            const std::size_t k = std::size_t(yy + window.y0) * p.w + std::size_t(xx + window.x0);
            if (r <= reach && !unlent[k])
                rings[std::size_t(r)].push_back(double(p.v[k]));
        }
    RingLight light;
    light.level.assign(rings.size(), 0.0);
    double last = 1e300;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        if (!rings[r].empty())
            last = std::min(last, lowerMedian(rings[r]));
        light.level[r] = last;
    }
    constexpr std::size_t kFurther = 3;
    std::size_t end = 0;
    while (end + kFurther < light.level.size() && light.level[end] - light.level[end + kFurther] >= flat)
        ++end;
    light.sky = light.level[end];
    for (std::size_t r = 0; r < light.level.size(); ++r)
        light.level[r] = r < end ? light.level[r] - light.sky : 0.0;
    return light;
}

double levelAt(const std::vector<double> &level, double r)
{
    const int i = int(r);
    if (i + 1 >= int(level.size()))
        return 0.0;
    const double t = r - i;
    return level[std::size_t(i)] * (1 - t) + level[std::size_t(i) + 1] * t;
}

// The value of `p` (image-sized) at pixel `i` of a window-sized buffer.
double atWindowPixel(const Plane &p, const PixelBox &window, std::size_t i)
{
    const std::size_t ww = std::size_t(window.width());
    return p.v[(i / ww + std::size_t(window.y0)) * std::size_t(p.w) + i % ww + std::size_t(window.x0)];
}

// The pixels near the region that stand well above the sky in some
// channel (window-sized flags), or none when a channel's sky cannot be
// fitted; `sky` gets each channel's plane.
std::vector<std::uint8_t> standingPixels(const std::vector<Plane> &channels, const std::vector<NoiseMap> &noise,
                                         const std::uint8_t *unlent, const PixelBox &window, const PixelBox &near,
                                         double cx, double cy, std::vector<SkyFit> &sky)
{
    const int W = channels.front().w;
    std::vector<std::uint8_t> stands(window.area(), 0);
    sky.assign(channels.size(), SkyFit{});
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (!skyNear(channels[c], unlent, window, near, sky[c]))
            return {};
        const double limit = kStandsOut * std::max(sky[c].scatter, double(noise[c].at(cx, cy)));
        for (int y = near.y0; y <= near.y1; ++y)
            for (int x = near.x0; x <= near.x1; ++x) {
                const std::size_t k = std::size_t(y) * W + x;
                if (!unlent[k] && channels[c].v[k] - sky[c].at(x - window.x0, y - window.y0) > limit)
                    stands[window.index(x, y)] = 1;
            }
    }
    return stands;
}

// A blob's centre (its brightest pixel over every channel, above `sky`),
// in the window's coordinates, and how far its pixels lie from it.
struct BlobCentre {
    int x = 0, y = 0;
    double radius = 0;
};

BlobCentre centreOf(const std::vector<Plane> &channels, const std::vector<SkyFit> &sky, const PixelBox &window,
                    const std::vector<std::size_t> &blob)
{
    const int ww = window.width();
    auto excess = [&](std::size_t i) {
        const int x = int(i % std::size_t(ww)), y = int(i / std::size_t(ww));
        double e = 0;
        for (std::size_t c = 0; c < channels.size(); ++c)
            e += atWindowPixel(channels[c], window, i) - sky[c].at(x, y);
        return e;
    };
    const std::size_t top =
        *std::max_element(blob.begin(), blob.end(), [&](std::size_t a, std::size_t b) { return excess(a) < excess(b); });
    BlobCentre b{int(top % std::size_t(ww)), int(top / std::size_t(ww)), 0.0};
    for (std::size_t i : blob)
        b.radius = std::max(b.radius, std::hypot(double(i % std::size_t(ww)) - b.x, double(i / std::size_t(ww)) - b.y));
    return b;
}

// Whether the rings describe the blob's light: light that does not fall
// off round the centre is no star's or small galaxy's.
bool fallsOffRound(const std::vector<Plane> &channels, const std::vector<RingLight> &rings, const PixelBox &window,
                   const std::vector<std::size_t> &blob, const BlobCentre &b)
{
    const int ww = window.width();
    double light = 0, missed = 0;
    for (std::size_t i : blob) {
        const int x = int(i % std::size_t(ww)), y = int(i / std::size_t(ww));
        const double r = std::hypot(x - b.x, y - b.y);
        double e = 0, m = 0;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            e += atWindowPixel(channels[c], window, i) - rings[c].sky;
            m += levelAt(rings[c].level, r);
        }
        light += std::max(0.0, e);
        missed += std::fabs(e - m);
    }
    return light > 0 && missed <= kRoundFit * light;
}

// Adds a neighbour's rings, around its centre, to `out`.
void addNeighbour(NeighbourLight &out, const std::vector<RingLight> &rings, const PixelBox &window,
                  const std::vector<std::size_t> &blob, const BlobCentre &b, int reach)
{
    if (!out.found()) {
        out.core.assign(window.area(), 0);
        out.light.assign(rings.size(), std::vector<float>(window.area(), 0.f));
    }
    for (std::size_t i : blob)
        out.core[i] = 1;
    const int ww = window.width();
    for (int y = std::max(0, b.y - reach); y <= std::min(window.height() - 1, b.y + reach); ++y)
        for (int x = std::max(0, b.x - reach); x <= std::min(ww - 1, b.x + reach); ++x) {
            const double r = std::hypot(x - b.x, y - b.y);
            for (std::size_t c = 0; c < rings.size(); ++c)
                out.light[c][std::size_t(y) * ww + x] += float(levelAt(rings[c].level, r));
        }
}

} // namespace

NeighbourLight neighbourLight(const std::vector<Plane> &channels, const std::vector<NoiseMap> &noise,
                              const std::uint8_t *unlent, const PixelBox &window, const PixelBox &region)
{
    NeighbourLight out;
    const int g = std::max(kLeastNear, int(std::ceil(kNearShare * std::max(region.width(), region.height()))));
    const PixelBox near{std::max(window.x0, region.x0 - g), std::max(window.y0, region.y0 - g),
                        std::min(window.x1, region.x1 + g), std::min(window.y1, region.y1 + g)};
    const double cx = 0.5 * (region.x0 + region.x1), cy = 0.5 * (region.y0 + region.y1);
    std::vector<SkyFit> sky;
    const std::vector<std::uint8_t> stands = standingPixels(channels, noise, unlent, window, near, cx, cy, sky);
    if (stands.empty())
        return out;
    for (const std::vector<std::size_t> &blob : blobsToOneSide(stands, window, cx - window.x0, cy - window.y0)) {
        const BlobCentre b = centreOf(channels, sky, window, blob);
        const int reach = std::min(kLongest, int(std::ceil(kReachCores * b.radius)) + kReachPad);
        std::vector<RingLight> rings;
        for (std::size_t c = 0; c < channels.size(); ++c)
            rings.push_back(ringLight(channels[c], unlent, window, b.x, b.y, reach, kFlat * double(noise[c].at(cx, cy))));
        if (fallsOffRound(channels, rings, window, blob, b))
            addNeighbour(out, rings, window, blob, b, reach);
    }
    return out;
}

} // namespace quorvel2
