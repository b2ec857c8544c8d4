#include "own_halos.h"

#include "median.h"
#include "plane.h"
#include "sectors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel2 {

namespace {

// A disc smaller than this leaves no halo worth measuring around it.
constexpr double kLeastDisc = 6;
// The rings are read out to this many disc radii, further while the light
// still falls there, and at most this many pixels beyond the disc; the outer
// quarter of them gives the sky.
constexpr double kOutTimes = 4;
constexpr int kFarthest = 160;
constexpr int kSectors = 8;
// The halo at the disc's rim stands this many times above the outer rings'
// scatter, or there is none.
constexpr double kClear = 5;
// A ring's sectors differ by less than this share of its halo: more, and a
// neighbour or the nebula's own structure lies there, and the halo ends.
constexpr double kEven = 0.3;
// The halo ends where it falls below this many times the outer scatter.
constexpr double kFaded = 2;
// The median of n samples scatters this many times more than one sample
// over sqrt(n).
constexpr double kMedianNoise = 1.2533;

// A halo as it comes off: each channel's light above its level where the
// halo ends, ring by ring (ring k spans r0 + k to r0 + k + 1 from the centre).
struct Halo {
    double x = 0, y = 0;
    int r0 = 0;
    std::vector<std::vector<double>> light; // [channel][ring]
    int rings() const { return light.empty() ? 0 : int(light.front().size()); }
};

struct Rings {
    std::vector<std::vector<float>> lum;              // [ring] luminance of each pixel
    std::vector<std::vector<std::vector<float>>> chan; // [channel][ring], when asked for instead
    std::vector<std::vector<std::vector<float>>> sect; // [ring][sector] luminance
};

// The pixels of the rings r0 to rOut round the disc's centre that keep their
// value, by ring: their luminance, by sector too, or with `channels` each
// channel's value instead.
Rings readRings(const std::vector<Plane> &ch, const OwnHaloInput &in, const Disc &d, int r0, int rOut, bool channels)
{
    const int W = ch.front().w, H = ch.front().h, C = int(ch.size());
    const int n = rOut - r0 + 1;
    Rings rg;
    if (channels) {
        rg.chan.assign(std::size_t(C), std::vector<std::vector<float>>(std::size_t(n)));
    } else {
        rg.lum.resize(std::size_t(n));
        rg.sect.assign(std::size_t(n), std::vector<std::vector<float>>(kSectors));
    }
    for (int y = std::max(0, int(d.y) - rOut - 1); y <= std::min(H - 1, int(d.y) + rOut + 1); ++y)
        for (int x = std::max(0, int(d.x) - rOut - 1); x <= std::min(W - 1, int(d.x) + rOut + 1); ++x) {
            const std::size_t k = std::size_t(y) * W + x;
            const double dx = x - d.x, dy = y - d.y;
            const int ring = int(std::sqrt(dx * dx + dy * dy)) - r0;
            if (ring < 0 || ring >= n || in.filled[k] || (in.unseen && in.unseen[k]))
                continue;
            if (channels) {
                for (int c = 0; c < C; ++c)
                    rg.chan[std::size_t(c)][std::size_t(ring)].push_back(ch[std::size_t(c)].v[k]);
                continue;
            }
            double s = 0;
            for (int c = 0; c < C; ++c)
                s += ch[std::size_t(c)].v[k];
            rg.lum[std::size_t(ring)].push_back(float(s / C));
            rg.sect[std::size_t(ring)][std::size_t(sectorOf(dx, dy, kSectors))].push_back(float(s / C));
        }
    return rg;
}

// How far a ring's sectors differ: the scatter of their medians about the
// ring's (sectors without pixels left out).
double sectorSpread(const std::vector<std::vector<float>> &sectors, double level)
{
    std::vector<double> dev;
    for (const auto &s : sectors)
        if (!s.empty())
            dev.push_back(std::fabs(medianOrNaN(s) - level));
    return dev.size() < 3 ? std::numeric_limits<double>::infinity() : kMadToSigma * median(dev);
}

// The rings' luminance out to rOut, and the sky the outer quarter of them
// gives: its level, the scatter from ring to ring about it, and whether the
// light still falls across it (the halo goes on further out).
struct Profile {
    Rings rg;
    std::vector<double> level; // each ring's median luminance
    int outer = 0;             // the first ring of the outer quarter
    double sky = 0, scatter = 0;
    bool falling = false;
    bool found = false;
};

Profile readProfile(const std::vector<Plane> &ch, const OwnHaloInput &in, const Disc &d, int r0, int rOut)
{
    Profile p;
    p.rg = readRings(ch, in, d, r0, rOut, false);
    const int n = rOut - r0 + 1;
    p.level.assign(std::size_t(n), 0.0);
    for (int k = 0; k < n; ++k)
        p.level[std::size_t(k)] = medianOrNaN(p.rg.lum[std::size_t(k)]);
    p.outer = n - std::max(3, n / 4);
    std::vector<double> far, inner, outer;
    for (int k = p.outer; k < n; ++k)
        if (std::isfinite(p.level[std::size_t(k)])) {
            far.push_back(p.level[std::size_t(k)]);
            (2 * k < p.outer + n ? inner : outer).push_back(p.level[std::size_t(k)]);
        }
    if (far.size() < 3 || inner.empty() || outer.empty() || p.rg.lum.front().empty())
        return p;
    p.sky = median(far);
    // From one ring to the next, so that a slope across them does not count.
    std::vector<double> step;
    for (std::size_t k = 1; k < far.size(); ++k)
        step.push_back(std::fabs(far[k] - far[k - 1]));
    const double pixelNoise = kMedianNoise * in.noise.at(d.x, d.y) / std::sqrt(double(p.rg.lum.front().size()));
    p.scatter = std::max(pixelNoise, kMadToSigma * median(step) / std::sqrt(2.0));
    p.falling = median(inner) - median(outer) > kFaded * p.scatter;
    p.found = true;
    return p;
}

Halo measureHalo(const std::vector<Plane> &ch, const OwnHaloInput &in, const Disc &d)
{
    Halo h{d.x, d.y, int(std::ceil(d.r)), {}};
    if (d.r < kLeastDisc)
        return h;
    // Out to a few disc radii, and further while the light still falls
    // there, once the rim shows a halo at all.
    int span = std::min(kFarthest, int(std::ceil((kOutTimes - 1) * d.r)));
    Profile p = readProfile(ch, in, d, h.r0, h.r0 + span);
    const auto rimHalo = [&] {
        const double above = p.level.front() - p.sky;
        return above > kClear * p.scatter && sectorSpread(p.rg.sect.front(), p.level.front()) <= kEven * above;
    };
    if (!p.found || !rimHalo())
        return h;
    while (p.found && p.falling && span < kFarthest) {
        span = std::min(kFarthest, 2 * span);
        p = readProfile(ch, in, d, h.r0, h.r0 + span);
    }
    if (!p.found)
        return h;
    const std::vector<double> &level = p.level;
    const int outer = p.outer, C = int(ch.size());
    const double sky = p.sky, scatter = p.scatter;
    if (!(level.front() - sky > kClear * scatter))
        return h;
    // Out from the rim while the light falls, stays clear of the sky and is
    // even all round.
    int end = 0;
    for (double least = std::numeric_limits<double>::infinity(); end < outer; ++end) {
        const double above = std::min(least, level[std::size_t(end)] - sky);
        if (!(above > kFaded * scatter) || sectorSpread(p.rg.sect[std::size_t(end)], level[std::size_t(end)]) > kEven * above)
            break;
        least = above;
    }
    if (end == 0)
        return h;
    // Each channel's light comes off down to its level where the halo
    // ends: whatever goes on beyond stays, and meets what is left inside
    // without a step.  Only a star with a halo has its channels read.
    const Rings rg = readRings(ch, in, d, h.r0, h.r0 + end - 1, true);
    h.light.assign(std::size_t(C), std::vector<double>(std::size_t(end)));
    for (int c = 0; c < C; ++c) {
        std::vector<double> &l = h.light[std::size_t(c)];
        double least = std::numeric_limits<double>::infinity();
        for (int k = 0; k < end; ++k) {
            const auto &ring = rg.chan[std::size_t(c)][std::size_t(k)];
            if (!ring.empty())
                least = std::min(least, medianOrNaN(ring));
            l[std::size_t(k)] = least;
        }
        const double base = l.back();
        for (double &v : l)
            v = std::isfinite(v) && std::isfinite(base) ? v - base : 0.0;
    }
    return h;
}

void takeHalo(const Halo &h, const OwnHaloInput &in, RemovedLight &light)
{
    const std::vector<Plane> &ch = light.channels();
    const int W = ch.front().w, H = ch.front().h, C = int(ch.size()), n = h.rings();
    const int reach = h.r0 + n;
    std::vector<double> v(std::size_t(C), 0.0);
    for (int y = std::max(0, int(h.y) - reach - 1); y <= std::min(H - 1, int(h.y) + reach + 1); ++y)
        for (int x = std::max(0, int(h.x) - reach - 1); x <= std::min(W - 1, int(h.x) + reach + 1); ++x) {
            const std::size_t k = std::size_t(y) * W + x;
            // Ring k's light is at its middle, r0 + k + 0.5.
            const double at = std::hypot(x - h.x, y - h.y) - h.r0 - 0.5;
            if (at < -0.5 || at >= n - 0.5 || in.filled[k] || (in.unseen && in.unseen[k]))
                continue;
            const int a = std::clamp(int(std::floor(at)), 0, n - 1), b = std::min(n - 1, a + 1);
            const double t = std::clamp(at - a, 0.0, 1.0);
            for (int c = 0; c < C; ++c)
                v[std::size_t(c)] = (1 - t) * h.light[std::size_t(c)][std::size_t(a)] +
                                    t * (b > a ? h.light[std::size_t(c)][std::size_t(b)] : 0.0);
            light.takeLight(x, y, v.data());
        }
}

// The discs of distinct stars wide enough to measure a halo round, widest
// first: a star is often looked at from several candidates, and a disc
// centred inside a wider one is that star's, or a star its halo is measured
// around.
std::vector<Disc> distinctDiscs(std::vector<Disc> discs)
{
    std::erase_if(discs, [](const Disc &d) { return d.r < kLeastDisc; });
    std::stable_sort(discs.begin(), discs.end(), [](const Disc &a, const Disc &b) { return a.r > b.r; });
    std::vector<Disc> kept;
    for (const Disc &d : discs)
        if (std::none_of(kept.begin(), kept.end(), [&](const Disc &k) { return std::hypot(d.x - k.x, d.y - k.y) <= k.r; }))
            kept.push_back(d);
    return kept;
}

} // namespace

void removeOwnHalos(const OwnHaloInput &in, RemovedLight &light)
{
    const std::vector<Disc> discs = distinctDiscs(in.discs);
    std::vector<Halo> halos(discs.size());
    // Every halo is measured on the channels as they were before any came
    // off, each in its own slot; they come off in order.
    parallelFor(in.threads, discs.size(), [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i)
            halos[i] = measureHalo(light.channels(), in, discs[i]);
    });
    for (const Halo &h : halos)
        if (h.rings() > 0)
            takeHalo(h, in, light);
}

} // namespace quorvel2
