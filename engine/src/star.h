// A candidate source as the fits see it, and the star model it makes when
// it is taken: a Moffat profile, elliptical for bright stars, cut off where
// its light fades into the noise.
#pragma once

#include "cell_grid.h"
#include "moffat_fit.h"
#include "quorvel2/starless.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quorvel2 {

struct Star {
    double x = 0, y = 0;      // centre
    double alpha = 1;         // Moffat core radius
    double amp = 0;           // luminance peak
    float e1 = 0, e2 = 0;     // ellipticity (see ellR2)
    double snr = 0;           // peak / local noise
    std::array<float, 3> ampC{0, 0, 0}; // peak in each colour channel
    bool saturated = false;   // its core is clipped
    int satRadius = 0;        // the clipped core's radius, px
    int extent = 0;           // rendering radius
    Verdict verdict = Verdict::NoFit;
    double firstSnr = 0;      // snr of the first fit, at the PSF's width
    bool accepted() const { return verdict == Verdict::Star; }
};

// Verdicts a star ends with when the fitted profile cannot describe it:
// wider than the PSF (a bright star in stretched data), a core the profile
// leaves light in, a fall-off without the PSF's wings (a flat-topped star).
inline bool refusedStarLike(Verdict v)
{
    return v != Verdict::Star && v != Verdict::Duplicate && v != Verdict::SameCore;
}

// Whether the fit found a centre of the source's own: not one that did not
// converge, nor one that ran off to another source.
inline bool fitCentred(Verdict v)
{
    return v != Verdict::NoFit && v != Verdict::Drifted;
}

// Index of the stars taken (verdict star) by the reach of their light, for
// neighbour look-ups; other candidates are left out.
CellGrid starGrid(const std::vector<Star> &stars, int w, int h);

// The star's unit profile at (px, py), 0 beyond its extent.
inline double starValue(const Star &s, double beta, double px, double py)
{
    const double dx = px - s.x, dy = py - s.y;
    if (dx * dx + dy * dy > double(s.extent) * s.extent)
        return 0;
    return moffat(ellR2(dx, dy, s.e1, s.e2), s.alpha, beta);
}

// starValue along row y, over the columns of [lo, hi] that the star's
// extent can reach: fills out[0 ..] from column x0 and returns how many,
// 0 when the row lies beyond that reach.  The same arithmetic as starValue,
// in a loop without branches that the compiler vectorises.
inline int starRow(const Star &s, double beta, int y, int lo, int hi, float *out, int &x0)
{
    const double dy = y - s.y;
    if (std::fabs(dy) > s.extent)
        return 0;
    x0 = std::max(lo, int(std::floor(s.x - s.extent)));
    const int n = std::min(hi, int(std::ceil(s.x + s.extent))) - x0 + 1;
    const double reach2 = double(s.extent) * s.extent, a2 = s.alpha * s.alpha;
    const double e1 = s.e1, e2 = s.e2;
    const float fb = float(beta);
    for (int i = 0; i < n; ++i) {
        const double dx = double(x0 + i) - s.x;
        const float v = powNeg(float(1.0 + ellR2(dx, dy, e1, e2) / a2), fb);
        out[i] = dx * dx + dy * dy > reach2 ? 0.f : v;
    }
    return std::max(0, n);
}

// The star's profile along row y, over the columns of [lo, hi]: calls
// add(x, m) on each pixel x where the unit profile m is above 0.  `prof` is
// scratch for hi - lo + 1 values.
template <class Add>
void forStarRow(const Star &s, double beta, int y, int lo, int hi, float *prof, Add &&add)
{
    int x0 = 0;
    const int n = starRow(s, beta, y, lo, hi, prof, x0);
    for (int i = 0; i < n; ++i) {
        const double m = prof[i];
        if (m <= 0)
            continue;
        add(x0 + i, m);
    }
}

// Radius beyond which the star's light stays below `fraction` of the noise `sigma`.
int extentFor(double amp, double alpha, double beta, double sigma, double fraction);

// Total luminance flux of the star's fitted Moffat core.
double coreFlux(const Star &s, double beta);

// Radius inside which the star's fitted core, or its clipped area, says
// nothing about the light around it.
double innerRadius(const Star &s, double fwhm);

} // namespace quorvel2
