#include "ring_profile.h"

#include "median.h"
#include "sectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorvel2 {

namespace {

constexpr int kSectors = 8;
// A ring level counts as background within this many of its own noise
// (the pixel noise over the root of the ring's pixel count), plus
// kEdgeFloor of the pixel noise.
constexpr double kEdgeNoise = 3.0;
// The share of a source's peak over the background above which its rings
// are its core.
constexpr double kCoreShare = 0.5;
// Where a source's light still stands this many times the unevenness of
// the sky beyond it, a rise by less than this share of that light is a
// ripple on the source, not another source beginning: in a crowded field
// the faint neighbours round a bright star lift its halo's rings a little,
// and the halo goes on beyond them.
constexpr double kClearOfSky = 8.0;
constexpr double kRippleShare = 0.25;
// Rounds of moving the background out as the extent grows.
constexpr int kRounds = 5;

template <class Map>
RingProfile profileOf(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y, int rMax, Map &&map)
{
    const int n = std::max(0, rMax) + 1;
    std::vector<std::array<double, kSectors>> sum(std::size_t(n), std::array<double, kSectors>{});
    std::vector<std::array<int, kSectors>> num(std::size_t(n), std::array<int, kSectors>{});
    const int x0 = std::max(0, int(std::floor(x - rMax))), x1 = std::min(w - 1, int(std::ceil(x + rMax)));
    const int y0 = std::max(0, int(std::floor(y - rMax))), y1 = std::min(h - 1, int(std::ceil(y + rMax)));
    for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) {
            const std::size_t k = std::size_t(yy) * w + xx;
            if (skip && skip[k])
                continue;
            const double dx = xx - x, dy = yy - y;
            const int r = int(std::lround(std::sqrt(dx * dx + dy * dy)));
            if (r >= n)
                continue;
            const int s = sectorOf(dx, dy, kSectors);
            sum[std::size_t(r)][std::size_t(s)] += map(p[k]);
            ++num[std::size_t(r)][std::size_t(s)];
        }
    RingProfile prof;
    prof.level.assign(std::size_t(n), 0.0);
    prof.count.assign(std::size_t(n), 0);
    prof.spread.assign(std::size_t(n), 0.0);
    std::vector<double> means;
    for (int r = 0; r < n; ++r) {
        means.clear();
        for (int s = 0; s < kSectors; ++s)
            if (num[std::size_t(r)][std::size_t(s)] > 0) {
                means.push_back(sum[std::size_t(r)][std::size_t(s)] / num[std::size_t(r)][std::size_t(s)]);
                prof.count[std::size_t(r)] += num[std::size_t(r)][std::size_t(s)];
            }
        // An empty ring (all skipped) repeats the one inside it.
        prof.level[std::size_t(r)] = means.empty() ? (r > 0 ? prof.level[std::size_t(r - 1)] : 0.0) : medianOf(means);
        if (means.size() >= 4) {
            std::sort(means.begin(), means.end());
            const std::size_t q = means.size() / 4;
            prof.spread[std::size_t(r)] = 0.5 * (means[means.size() - 1 - q] - means[q]);
        }
    }
    return prof;
}

// The rings beyond a source: their level, and how unevenly a sector's mean
// lies about it (its scatter, from half the sectors' interquartile range).
struct SkyBeyond {
    double level = 0, uneven = 0;
};

SkyBeyond skyBeyond(const RingProfile &prof, int from, int to)
{
    const auto first = std::ptrdiff_t(from), last = std::ptrdiff_t(to) + 1;
    return {medianOf(std::vector<double>(prof.level.begin() + first, prof.level.begin() + last)),
            kMadToSigma * medianOf(std::vector<double>(prof.spread.begin() + first, prof.spread.begin() + last))};
}

// Whether a ring at `level`, beyond the lowest one inside it, shows another
// source beginning.  It must rise past the noise, outside the upper half of
// the source's light: a core flattened by a display stretch rises and falls
// by more than the sky's noise from ring to ring, and a neighbour shows only
// where the source's light has fallen off.  Nor is it a small ripple on
// light that stands well clear of the sky.
bool isNeighbourRise(double level, double lowest, double top, const SkyBeyond &sky, double noise)
{
    const double rise = level - lowest, left = lowest - sky.level;
    if (rise <= noise || left >= kCoreShare * (top - sky.level))
        return false;
    return !(left > kClearOfSky * sky.uneven && rise < kRippleShare * left);
}

} // namespace

RingProfile ringProfile(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y, int rMax)
{
    return profileOf(p, skip, w, h, x, y, rMax, [](float v) { return double(v); });
}

RingProfile ringProfile(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y, int rMax,
                        const std::function<double(double)> &map)
{
    return profileOf(p, skip, w, h, x, y, rMax, [&](float v) { return map(double(v)); });
}

LightExtent lightExtent(const RingProfile &prof, double sigma, int start, int clipped)
{
    LightExtent e;
    const int n = prof.size();
    // How far a ring's level may stray from another by noise alone.
    auto noiseOf = [&](int r) {
        const double ring = 1.25 * sigma / std::sqrt(double(std::max(1, prof.count[std::size_t(r)])));
        return kEdgeNoise * ring + kEdgeFloor * sigma;
    };
    auto within = [&](int r, double bg) {
        // A ring with no pixels (a clipped core) is part of the source.
        return prof.count[std::size_t(r)] > 0 && std::fabs(prof.level[std::size_t(r)] - bg) <= noiseOf(r);
    };
    int reach = std::max(1, start);
    for (int round = 0; round < kRounds; ++round) {
        const int lo = std::max(2 * reach, reach + 3), hi = std::max(lo + 3, 3 * reach);
        if (hi >= n)
            return e; // the background lies beyond the profile: ask for a longer one
        const SkyBeyond sky = skyBeyond(prof, lo, hi);
        const double bg = sky.level;
        // A source's light only falls outward: where the rings rise again as
        // another source begins, the extent ends at the lowest ring before it.
        int r = 0, lowest = -1;
        double top = -std::numeric_limits<double>::infinity();
        while (r + 1 < lo && (r <= clipped || !(within(r, bg) && within(r + 1, bg)))) {
            if (prof.count[std::size_t(r)] > 0) {
                const double level = prof.level[std::size_t(r)];
                top = std::max(top, level);
                if (r > clipped && (lowest < 0 || level < prof.level[std::size_t(lowest)]))
                    lowest = r;
                else if (r > clipped && isNeighbourRise(level, prof.level[std::size_t(lowest)], top, sky, noiseOf(r))) {
                    r = lowest;
                    break;
                }
            }
            ++r;
        }
        e.background = bg;
        e.radius = r;
        e.bgFrom = lo;
        e.bgTo = hi;
        if (r <= reach) {
            e.reached = true;
            return e;
        }
        reach = r;
    }
    return e;
}

int haloReach(const RingProfile &prof, const LightExtent &e)
{
    const int end = std::min(e.bgFrom, prof.size());
    double lowest = std::numeric_limits<double>::infinity();
    int r = std::max(0, e.radius);
    for (; r < end; ++r) {
        if (prof.count[std::size_t(r)] == 0)
            continue;
        lowest = std::min(lowest, prof.level[std::size_t(r)]);
        if (lowest - e.background < kEvenLight * prof.spread[std::size_t(r)])
            break;
    }
    return r;
}

} // namespace quorvel2
