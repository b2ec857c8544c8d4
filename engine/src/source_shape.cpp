#include "source_shape.h"

#include "flood.h"
#include "linear_solve.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace quorvel2 {

namespace {

// The sky under a source as a tilted plane, fitted to the pixels of the rings
// its background was measured over; flat at that level when they are too few.
struct SkyPlane {
    double level = 0, dx = 0, dy = 0, x = 0, y = 0;
    double at(double xx, double yy) const { return level + dx * (xx - x) + dy * (yy - y); }
};

SkyPlane skyPlane(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y, double background,
                  double from, double to)
{
    SkyPlane plane{background, 0, 0, x, y};
    const int R = int(std::ceil(to));
    NormalEquations<3> eq;
    for (int yy = std::max(0, int(y) - R); yy <= std::min(h - 1, int(y) + R); ++yy)
        for (int xx = std::max(0, int(x) - R); xx <= std::min(w - 1, int(x) + R); ++xx) {
            const std::size_t k = std::size_t(yy) * w + xx;
            const double d = std::hypot(xx - x, yy - y);
            if (d < from || d > to || (skip && skip[k]))
                continue;
            eq.add({1.0, xx - x, yy - y}, p[k]);
        }
    constexpr int kFewest = 12;
    if (eq.samples < kFewest || !eq.solve())
        return plane;
    plane.level = eq.b[0];
    plane.dx = eq.b[1];
    plane.dy = eq.b[2];
    return plane;
}

// The pixels within `reach` of (x, y) whose light stands above `sky` by more
// than `cut`, as far as they join the source: flagged in a box-sized buffer,
// 8-connected to the pixel at the centre through such pixels or skipped
// ones (a clipped core).  A neighbour standing apart above the cut is left
// out; without `apart`, or with no such pixel at the centre, every one
// above the cut counts.
std::vector<std::uint8_t> joinedLight(Pixels p, const std::uint8_t *skip, int w, const PixelBox &box, double x,
                                      double y, double reach, const SkyPlane &sky, double cut, bool apart)
{
    std::vector<std::uint8_t> above(box.area(), 0), joined(box.area(), 0);
    for (int yy = box.y0; yy <= box.y1; ++yy)
        for (int xx = box.x0; xx <= box.x1; ++xx) {
            const std::size_t k = std::size_t(yy) * w + xx;
            if (std::hypot(xx - x, yy - y) > reach)
                continue;
            above[box.index(xx, yy)] = (skip && skip[k]) ? 2 : double(p[k]) - sky.at(xx, yy) > cut ? 1 : 0;
        }
    const int cx = std::clamp(int(std::lround(x)), box.x0, box.x1), cy = std::clamp(int(std::lround(y)), box.y0, box.y1);
    if (!apart || !above[box.index(cx, cy)]) {
        for (std::size_t i = 0; i < above.size(); ++i)
            joined[i] = above[i] == 1;
        return joined;
    }
    const PixelBox local{0, 0, box.width() - 1, box.height() - 1};
    std::vector<std::uint8_t> seen(box.area(), 0);
    floodBlob(above.data(), box.width(), local, box.index(cx, cy), seen, [&](std::size_t i) { joined[i] = above[i] == 1; });
    return joined;
}

// Minor over major axis of the second moments of the light above `sky` and
// above `cut` within `reach` of (x, y), with `joinedOnly` only of the light
// that joins the source (see joinedLight); none when there is no such light.
std::optional<double> roundness(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y,
                                double reach, const SkyPlane &sky, double cut, bool joinedOnly)
{
    double sw = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const PixelBox box{std::max(0, int(std::floor(x - reach))), std::max(0, int(std::floor(y - reach))),
                       std::min(w - 1, int(std::ceil(x + reach))), std::min(h - 1, int(std::ceil(y + reach)))};
    if (box.x1 < box.x0 || box.y1 < box.y0)
        return std::nullopt;
    const std::vector<std::uint8_t> joined = joinedLight(p, skip, w, box, x, y, reach, sky, cut, joinedOnly);
    for (int pass = 0; pass < 2; ++pass) {
        const double mx = pass ? sx / sw : 0, my = pass ? sy / sw : 0;
        for (int yy = box.y0; yy <= box.y1; ++yy)
            for (int xx = box.x0; xx <= box.x1; ++xx) {
                if (!joined[box.index(xx, yy)])
                    continue;
                const double v = double(p[std::size_t(yy) * w + xx]) - sky.at(xx, yy);
                if (!pass) {
                    sw += v;
                    sx += v * xx;
                    sy += v * yy;
                } else {
                    sxx += v * (xx - mx) * (xx - mx);
                    syy += v * (yy - my) * (yy - my);
                    sxy += v * (xx - mx) * (yy - my);
                }
            }
        if (!(sw > 0))
            return std::nullopt;
    }
    const double tr = sxx + syy, det = sxx * syy - sxy * sxy;
    const double disc = std::sqrt(std::max(0.0, tr * tr / 4 - det));
    const double major = tr / 2 + disc, minor = std::max(0.0, tr / 2 - disc);
    return major > 0 ? std::sqrt(minor / major) : 1.0;
}

} // namespace

SourceShape measureShape(Pixels p, const std::uint8_t *skip, int w, int h, double x, double y,
                         const RingProfile &prof, const LightExtent &e, bool joinedOnly)
{
    SourceShape s;
    const int n = prof.size();
    double sum = 0;
    int used = 0;
    for (int r = 0; r < n && used < 2; ++r)
        if (prof.count[std::size_t(r)] > 0) {
            sum += prof.level[std::size_t(r)];
            ++used;
        }
    if (!used)
        return s;
    s.peak = sum / used - e.background;
    auto fallsTo = [&](double share) {
        int r = 0;
        while (r < n && (prof.count[std::size_t(r)] == 0 || prof.level[std::size_t(r)] - e.background > share * s.peak))
            ++r;
        return r;
    };
    s.r50 = fallsTo(0.5);
    s.r25 = fallsTo(0.25);
    s.r10 = fallsTo(0.1);
    std::vector<double> lop;
    for (int r = std::max(1, s.r50); r <= std::min(n - 1, s.r25); ++r) {
        const double level = prof.level[std::size_t(r)] - e.background;
        if (level > 0 && prof.count[std::size_t(r)] > 0)
            lop.push_back(prof.spread[std::size_t(r)] / level);
    }
    if (!lop.empty()) {
        std::nth_element(lop.begin(), lop.begin() + std::ptrdiff_t(lop.size() / 2), lop.end());
        s.lopsided = lop[lop.size() / 2];
    }
    // Second moments of the light above the background, out to where it
    // falls to a tenth: a galaxy's outer light shows its tilt, its core may
    // not.  On nebula the sky's own structure bends those moments, so they
    // are measured a second time over the sky as a tilted plane fitted just
    // outside, with only the light above a quarter of the core: a star on a
    // nebula's flank is round there.  A small star, a few pixels above that
    // quarter, looks lopsided by its pixels alone, so the rounder of the two
    // measures stands.  Neither makes an elongated source round.
    const double reach = std::min(double(e.radius), 2.0 * s.r10 + 2.0);
    constexpr double kIsophote = 0.25;
    const SkyPlane flat{e.background, 0, 0, x, y};
    const SkyPlane tilted = skyPlane(p, skip, w, h, x, y, e.background, reach, reach + std::max(3.0, reach / 2));
    const auto whole = roundness(p, skip, w, h, x, y, reach, flat, 0.0, joinedOnly);
    const auto core = roundness(p, skip, w, h, x, y, reach, tilted, kIsophote * (s.peak + e.background - tilted.at(x, y)),
                                joinedOnly);
    if (whole || core)
        s.roundness = std::max(whole.value_or(0.0), core.value_or(0.0));
    s.unevenSky = whole.value_or(0.0) < kRoundStar && core.value_or(0.0) >= kRoundStar;
    return s;
}

bool looksLikeStar(const SourceShape &s, double fwhm, int clippedRadius, bool fitted, bool rayed)
{
    // Widest core, in PSF widths beyond the clipped area, of a star no fit
    // took and of one a fit took.
    constexpr double kCoreWidths = 2.0, kFittedCoreWidths = 4.0;
    // Widest fall from the core to a tenth of its light, in PSF widths beyond
    // the clipped area: a galaxy's light fades far more slowly, even where
    // its core is as compact as a star's.
    constexpr double kFallWidths = 3.5;
    // A star's wings fall as a power of the radius, so beyond a clipped core
    // its light falls to a tenth within this multiple of the clipped radius,
    // however bright the star and however wide its clipped core; a galaxy's
    // light beyond its clipped nucleus falls at its own slow scale.
    constexpr double kClippedFall = 2.0;
    const double core = clippedRadius + (fitted ? kFittedCoreWidths : kCoreWidths) * fwhm + 1.0;
    const double fall = std::max(clippedRadius + kFallWidths * fwhm + 1.0, kClippedFall * clippedRadius);
    // The glow round a star bright enough for spikes, in stretched data,
    // takes its light further, and its rays and a neighbour's make it less
    // round.
    constexpr double kRayedFall = 1.5, kRoundRayed = 0.6;
    return s.roundness >= (rayed ? kRoundRayed : kRoundStar) && s.r50 <= core && s.r10 <= (rayed ? kRayedFall : 1.0) * fall;
}

} // namespace quorvel2
