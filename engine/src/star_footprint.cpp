#include "star_footprint.h"

#include "median.h"
#include "plane.h"
#include "ring_profile.h"
#include "source_shape.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// Longest profile looked at, px: the halo of the brightest stars of a
// big frame stays within it.
constexpr int kMaxRadius = 160;
// The first profile reaches this many PSF widths, and doubles while the
// background lies beyond it.
constexpr double kFirstReach = 6.0;
// The filled disc reaches past the extent by this share of the PSF width,
// and at least a pixel: the extent is where the light meets the noise.
constexpr double kMarginWidths = 0.5;
// How far a source no profile fitted must stand above its background, in the
// scatter of the pixels around it: the sky's own noise, correlated or not,
// with its faint structure, makes peaks of a few.
constexpr double kStandOut = 6.0;
// A fitted profile misses a star when what it leaves, in rings that stand
// out of their own noise, holds this share of the star's light: a profile
// that describes a star leaves a few per cent, a stretched picture's
// flattened, haloed star most of it.
constexpr double kModelMiss = 0.15;
// A ring stands out of its noise beyond this many times it.
constexpr double kRingNoise = 3.0;

// The core's level above the background: the first two rings that hold
// pixels (a clipped core holds none).
double coreExcess(const RingProfile &prof, const LightExtent &e)
{
    double sum = 0;
    int n = 0;
    for (int r = 0; r < prof.size() && n < 2; ++r)
        if (prof.count[std::size_t(r)] > 0) {
            sum += prof.level[std::size_t(r)];
            ++n;
        }
    return n ? sum / n - e.background : 0.0;
}

// Visits the pixels of `in`'s plane within [r0, r1] of (x, y) that are not skipped.
template <class Visit>
void eachInRing(const FootprintInput &in, double x, double y, double r0, double r1, Visit &&visit)
{
    const int R = int(std::ceil(r1));
    for (int yy = std::max(0, int(y) - R); yy <= std::min(in.h - 1, int(y) + R); ++yy)
        for (int xx = std::max(0, int(x) - R); xx <= std::min(in.w - 1, int(x) + R); ++xx) {
            const std::size_t k = std::size_t(yy) * in.w + xx;
            const double d = std::hypot(xx - x, yy - y);
            if (d >= r0 && d <= r1 && !(in.skip && in.skip[k]))
                visit(k);
        }
}

// Scatter of the single pixels of `p`, as `map` gives them, over the
// background's rings about `map(level)`: the median absolute deviation, as a
// sigma.
template <class Map>
double pixelScatter(const FootprintInput &in, Pixels p, const FootprintSource &s, const LightExtent &e, double level,
                    Map &&map)
{
    std::vector<double> v;
    const double at = map(level);
    eachInRing(in, s.x, s.y, e.bgFrom, e.bgTo, [&](std::size_t k) { v.push_back(std::fabs(map(double(p[k])) - at)); });
    return v.empty() ? 0.0 : kMadToSigma * median(v);
}

// What the fitted profile misses of a star: the light its residual still
// holds off the sky's level, ring by ring, as a share of the star's own
// light, and the radius out to which it holds any (in the stored scale when
// `in.stored` gives one, as `data` must be).  Only rings whose level
// stands off by more than their own noise (their sectors' spread) count:
// the photon noise of a bright star raises the scatter of its residual
// without leaving any of its light behind.
struct ModelMiss {
    double share = 0;
    int radius = 0;
};

ModelMiss modelMiss(const FootprintInput &in, const FootprintSource &s, const RingProfile &data, const LightExtent &e,
                    double sigma)
{
    const RingProfile prof = in.stored ? ringProfile(in.resid, in.skip, in.w, in.h, s.x, s.y, data.size() - 1, in.stored)
                                       : ringProfile(in.resid, in.skip, in.w, in.h, s.x, s.y, data.size() - 1);
    std::vector<double> tail(prof.level.begin() + std::min(e.bgFrom, prof.size() - 1),
                             prof.level.begin() + std::min(e.bgTo, prof.size() - 1) + 1);
    const double level = median(tail);
    // A sector mean's spread over a ring's median of eight: 1.25 / sqrt(8),
    // the half interquartile range being 0.6745 sigma.
    constexpr double kSpreadToNoise = 1.25 / 0.6745 / 2.8284;
    ModelMiss m;
    double light = 0, missed = 0;
    for (int r = 0; r <= std::min(e.radius, prof.size() - 1); ++r) {
        const int n = prof.count[std::size_t(r)];
        if (n == 0)
            continue;
        light += std::max(0.0, data.level[std::size_t(r)] - e.background) * n;
        const double off = std::fabs(prof.level[std::size_t(r)] - level);
        const double noise = kRingNoise * kSpreadToNoise * prof.spread[std::size_t(r)] + kEdgeFloor * sigma;
        if (off > noise) {
            missed += off * n;
            m.radius = r + 1;
        }
    }
    m.share = light > 0 ? missed / light : 0.0;
    return m;
}

// What the fitted profile misses of a star as the file stores it.  In
// stretched data the stretch lifts a star's faint skirt out of the sky: what
// is a trace of the star's light in the working scale is a disc the eye sees
// around where it was.  The profiles, their extent and their noise are
// taken again in the stored scale (the noise as the stretch carries it at
// the sky's level).
ModelMiss storedMiss(const FootprintInput &in, const FootprintSource &s, const RingProfile &prof, const LightExtent &e,
                     double scatter)
{
    if (!in.stored)
        return modelMiss(in, s, prof, e, scatter);
    const RingProfile shown = ringProfile(in.lum, in.skip, in.w, in.h, s.x, s.y, prof.size() - 1, in.stored);
    const double sigma = 0.5 * (in.stored(e.background + scatter) - in.stored(e.background - scatter));
    const LightExtent seen = lightExtent(shown, sigma, int(std::ceil(in.fwhm)));
    if (seen.radius <= 0)
        return {};
    const double shownScatter = std::max(sigma, pixelScatter(in, in.lum, s, seen, e.background, in.stored));
    return modelMiss(in, s, shown, seen, shownScatter);
}

// How far a source no profile fitted reaches with light of its own: out from
// where it falls to a tenth, the rings whose light above the background is
// spread evenly around it.  A star's halo is; the nebula a star sits on,
// which keeps the profile above the far sky well beyond the star, is not.
int ownReach(const RingProfile &prof, const SourceShape &shape, const LightExtent &e)
{
    for (int r = std::max(1, shape.r10); r < std::min(e.radius, prof.size()); ++r) {
        if (prof.count[std::size_t(r)] == 0)
            continue;
        const double excess = prof.level[std::size_t(r)] - e.background;
        if (excess < kEvenLight * prof.spread[std::size_t(r)])
            return r;
    }
    return e.radius;
}

std::optional<Disc> footprintOf(const FootprintInput &in, const FootprintSource &s)
{
    const double sigma = std::max(1e-12, in.sigmaAt(s.x, s.y));
    int rMax = std::clamp(int(std::ceil(kFirstReach * in.fwhm)) + 4, 12, kMaxRadius);
    for (;;) {
        const RingProfile prof = ringProfile(in.lum, in.skip, in.w, in.h, s.x, s.y, rMax);
        const LightExtent e = lightExtent(prof, sigma, int(std::ceil(in.fwhm)), s.clippedRadius);
        if (!e.reached && rMax < kMaxRadius) {
            rMax = std::min(kMaxRadius, 2 * rMax);
            continue;
        }
        if (e.radius <= 0)
            return std::nullopt;
        const SourceShape shape = measureShape(in.lum, in.skip, in.w, in.h, s.x, s.y, prof, e, s.clippedRadius > 0);
        const double scatter = std::max(sigma, pixelScatter(in, in.lum, s, e, e.background, [](double v) { return v; }));
        const double stands = coreExcess(prof, e) / scatter;
        const ModelMiss miss = s.modelled ? storedMiss(in, s, prof, e, scatter) : ModelMiss{};
        const bool star = looksLikeStar(shape, in.fwhm, s.clippedRadius, s.modelled, s.rayed);
        // A clipped core reached the top of the range in some channel, so
        // the stretch compressed it: a blue star's too, whose mean over the
        // channels stays low.
        const bool compressed = s.clippedRadius > 0 || s.displayPeak >= kCompressedLevel;
        if (!star || (s.modelled ? miss.share < kModelMiss : stands < kStandOut || !compressed))
            return std::nullopt;
        // A fitted star is filled where its model misses; the rest of it, at
        // the rim, is the model's to take off.
        const double margin = std::max(1.0, kMarginWidths * in.fwhm);
        // On uneven sky the profile stays above the far background well
        // beyond the star; on even sky its halo can go on past where its
        // extent stopped.
        const int reach = s.modelled ? miss.radius : shape.unevenSky ? ownReach(prof, shape, e) : haloReach(prof, e);
        return Disc{s.x, s.y, reach + margin};
    }
}

} // namespace

std::vector<Disc> starFootprints(const FootprintInput &in)
{
    std::vector<std::optional<Disc>> found(in.sources.size());
    parallelFor(in.threads, in.sources.size(), [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i)
            found[i] = footprintOf(in, in.sources[i]);
    });
    std::vector<Disc> out;
    for (const auto &d : found)
        if (d)
            out.push_back(*d);
    return out;
}

} // namespace quorvel2
