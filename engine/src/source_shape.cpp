#include "source_shape.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel2 {

SourceShape measureShape(const float *p, const std::uint8_t *skip, int w, int h, double x, double y,
                         const RingProfile &prof, const LightExtent &e)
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
    // falls to a tenth: a galaxy's outer light shows its tilt, its core may not.
    const double reach = std::min(double(e.radius), 2.0 * s.r10 + 2.0);
    double sw = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const int x0 = std::max(0, int(std::floor(x - reach))), x1 = std::min(w - 1, int(std::ceil(x + reach)));
    const int y0 = std::max(0, int(std::floor(y - reach))), y1 = std::min(h - 1, int(std::ceil(y + reach)));
    for (int pass = 0; pass < 2; ++pass) {
        const double mx = pass ? sx / sw : 0, my = pass ? sy / sw : 0;
        for (int yy = y0; yy <= y1; ++yy)
            for (int xx = x0; xx <= x1; ++xx) {
                const std::size_t k = std::size_t(yy) * w + xx;
                if ((skip && skip[k]) || std::hypot(xx - x, yy - y) > reach)
                    continue;
                const double v = std::max(0.0, double(p[k]) - e.background);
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
            return s;
    }
    const double tr = sxx + syy, det = sxx * syy - sxy * sxy;
    const double disc = std::sqrt(std::max(0.0, tr * tr / 4 - det));
    const double major = tr / 2 + disc, minor = std::max(0.0, tr / 2 - disc);
    s.roundness = major > 0 ? std::sqrt(minor / major) : 1.0;
    return s;
}

bool looksLikeStar(const SourceShape &s, double fwhm, int clippedRadius, bool fitted)
{
    // Stars are round to within what tracking, coma and noise make of them.
    constexpr double kRound = 0.7;
    // Widest core, in PSF widths beyond the clipped area, of a star no fit
    // took and of one a fit took.
    constexpr double kCoreWidths = 2.0, kFittedCoreWidths = 4.0;
    // Widest fall from the core to a tenth of its light, in PSF widths beyond
    // the clipped area: a galaxy's light fades far more slowly, even where
    // its core is as compact as a star's.
    constexpr double kFallWidths = 3.5;
    const double core = clippedRadius + (fitted ? kFittedCoreWidths : kCoreWidths) * fwhm + 1.0;
    const double fall = clippedRadius + kFallWidths * fwhm + 1.0;
    return s.roundness >= kRound && s.r50 <= core && s.r10 <= fall;
}

} // namespace quorvel2
