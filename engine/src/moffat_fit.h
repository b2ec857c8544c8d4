// Fitting a Moffat star profile to a small window of data: the profile
// itself, a Levenberg-Marquardt fit of it over a flat, tilted or curved
// background, and a linear amplitude fit with the shape fixed.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel2 {

// u^-b for u >= 1, to about 2e-7 relative: exp2(-b log2 u) in plain float
// arithmetic, with no library call, so that loops over a window vectorise.
// The profile's power is most of the cost of the fits, which dominate the
// run time on big fields.  Always inlined: called out of line, it would keep
// the loops around it from vectorising.
[[gnu::always_inline]] inline float powNeg(float u, float b)
{
    // log2 u = e + log2 m with m in [sqrt(1/2), sqrt(2)).
    const std::int32_t bits = std::bit_cast<std::int32_t>(u);
    const std::int32_t high = std::int32_t((bits & 0x007fffff) > 0x003504f3); // m above sqrt(2)
    const float e = float((bits >> 23) - 127 + high);
    const float m = std::bit_cast<float>((bits & 0x007fffff) | ((127 - high) << 23));
    // ln m = 2 atanh t, t = (m - 1) / (m + 1), |t| < 0.172.
    const float t = (m - 1.f) / (m + 1.f), t2 = t * t;
    const float lnm = 2.f * t * (1.f + t2 * (1.f / 3 + t2 * (1.f / 5 + t2 * (1.f / 7 + t2 * (1.f / 9)))));
    // y <= 0 as u >= 1; below 2^-126 the result is zero for any purpose here.
    const float y = std::max(-b * (e + lnm * 1.44269504f), -126.f);
    // 2^y = 2^n e^(f ln 2), n the nearest integer, |f| <= 1/2.
    const std::int32_t n = std::int32_t(y - 0.5f);
    const float z = (y - float(n)) * 0.693147181f;
    const float ez =
        1.f + z * (1.f + z * (0.5f + z * (1.f / 6 + z * (1.f / 24 + z * (1.f / 120 + z * (1.f / 720 + z * (1.f / 5040)))))));
    return ez * std::bit_cast<float>((n + 127) << 23);
}

// The profile at squared radius r2, to single precision.
inline double moffat(double r2, double alpha, double beta)
{
    return double(powNeg(float(1.0 + r2 / (alpha * alpha)), float(beta)));
}

inline double fwhmOf(double alpha, double beta) { return 2.0 * alpha * std::sqrt(std::pow(2.0, 1.0 / beta) - 1.0); }
inline double alphaOf(double fwhm, double beta) { return fwhm / (2.0 * std::sqrt(std::pow(2.0, 1.0 / beta) - 1.0)); }

// A small window of data around a candidate, with per-pixel weights (0 = ignore).
struct Window {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<float> d, wt;
};

struct FitResult {
    bool ok = false;
    double x = 0, y = 0, amp = 0, alpha = 1, beta = 3;
    double b0 = 0, bx = 0, by = 0;
    double e1 = 0, e2 = 0; // ellipticity: the profile's radius is sqrt(dx^2 (1+e1) + dy^2 (1-e1) + 2 e2 dx dy)
    double coreRms = 0;    // residual rms within one FWHM
    double chi2 = 0;       // weighted squared residuals over the window
    bool curved = false;   // fitted over a curved background
};

// Squared elliptical radius of an offset.
inline double ellR2(double dx, double dy, double e1, double e2)
{
    return dx * dx * (1 + e1) + dy * dy * (1 - e1) + 2 * e2 * dx * dy;
}

// Moffat plus a tilted plane, Levenberg-Marquardt.  Width and beta are fitted
// only when asked; the plane lets a star sit on nebula without absorbing it.
// With `curved` the background is quadratic, for a star on a nebula ridge or
// bump; with `freeEll` the profile may be elliptical (bright stars show it).
// `margin` lets the centre leave the window by that much (a clipped star at
// the image's edge).
FitResult fitMoffat(const Window &win, double x, double y, double alpha, double beta, bool freeAlpha, bool freeBeta,
                    int iters, double margin = 0.0, bool curved = false, bool freeEll = false);

// fitMoffat runs a build of the fit for the processor's wider vectors where it
// has them, with the same result to the bit.  This is the fit built for the
// baseline instruction set alone: the reference for that.
FitResult fitMoffatBaseline(const Window &win, double x, double y, double alpha, double beta, bool freeAlpha,
                            bool freeBeta, int iters, double margin = 0.0, bool curved = false, bool freeEll = false);

// Per-channel amplitude with the shape fixed: a linear fit of amp and plane.
// `prof` holds the unit profile at every window pixel.
double fitAmplitude(const Window &win, const std::vector<float> &prof);

} // namespace quorvel2
