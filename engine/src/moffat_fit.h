// Fitting a Moffat star profile to a small window of data: the profile
// itself, a Levenberg-Marquardt fit of it over a flat, tilted or curved
// background, and a linear amplitude fit with the shape fixed.
#pragma once

#include <cmath>
#include <vector>

namespace quorvel2 {

// Single precision is plenty for a profile and roughly halves the cost of the
// fits, which dominate the run time on big fields.
inline double moffat(double r2, double alpha, double beta)
{
    return double(std::exp(-float(beta) * std::log1p(float(r2 / (alpha * alpha)))));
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
};

// Squared elliptical radius of an offset.
inline double ellR2(double dx, double dy, double e1, double e2)
{
    return dx * dx * (1 + e1) + dy * dy * (1 - e1) + 2 * e2 * dx * dy;
}

// Solves the n x n system a x = b in place (Gaussian elimination, partial
// pivoting); false when it is singular.
bool solve(double *a, double *b, int n);

// Moffat plus a tilted plane, Levenberg-Marquardt.  Width and beta are fitted
// only when asked; the plane lets a star sit on nebula without absorbing it.
// With `curved` the background is quadratic, for a star on a nebula ridge or
// bump; with `freeEll` the profile may be elliptical (bright stars show it).
// `margin` lets the centre leave the window by that much (a clipped star at
// the image's edge).
FitResult fitMoffat(const Window &win, double x, double y, double alpha, double beta, bool freeAlpha, bool freeBeta,
                    int iters, double margin = 0.0, bool curved = false, bool freeEll = false);

// Per-channel amplitude with the shape fixed: a linear fit of amp and plane.
// `prof` holds the unit profile at every window pixel.
double fitAmplitude(const Window &win, const std::vector<float> &prof);

} // namespace quorvel2
