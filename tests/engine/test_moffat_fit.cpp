// The star fit on windows made from a known profile: it must find the
// star's centre, brightness, width, elongation and background again, whatever
// the window's size, and ignore pixels of zero weight whatever they hold.  Its
// build for wider vectors must give the baseline build's result to the bit (on
// a processor without them, both calls run the baseline build).
#include "testkit.h"

#include "moffat_fit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace testkit;
using quorvel2::FitResult;
using quorvel2::Window;

namespace {

// The star's position is in image coordinates, while the background terms count from the window's
// corner, so b0 is the background at pixel (x0, y0) and not under the star. The quadratic form
// built from e1 and e2 stays positive only while e1² + e2² < 1.
struct Truth {
    double x, y, amp, fwhm, e1, e2;
    double b0, bx, by;   // plane, per pixel from the window's corner
    double bxx, byy;     // curvature, per pixel squared
};

// Samples the profile at each pixel's coordinates, without noise and with every weight 1, so what
// a fit misses is its own error. beta must be the one given to the fit, since it also turns the
// FWHM into alpha.
Window render(int x0, int y0, int w, int h, const Truth &t, double beta)
{
    Window win;
    win.x0 = x0;
    win.y0 = y0;
    win.w = w;
    win.h = h;
    win.d.resize(std::size_t(w) * h);
    win.wt.assign(win.d.size(), 1.f);
    const double alpha = quorvel2::alphaOf(t.fwhm, beta);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const double dx = x0 + i - t.x, dy = y0 + j - t.y;
            // With e1 = 0.12 and e2 = -0.07, one pixel along x gives r2 = 1.12, one along y 0.88,
            // and one along both 1.12 + 0.88 - 0.14 = 1.86.
            const double r2 = dx * dx * (1 + t.e1) + dy * dy * (1 - t.e1) + 2 * t.e2 * dx * dy;
            win.d[std::size_t(j) * w + i] = float(t.amp * std::pow(1 + r2 / (alpha * alpha), -beta) + t.b0 + t.bx * i +
                                                  t.by * j + t.bxx * i * i + t.byy * j * j);
        }
    return win;
}

} // namespace

int main()
{
    runCase("fit finds a known star again, in windows of any size, over flat, tilted and curved backgrounds", [] {
        const double beta = 3.0;
        // curved and ellipse are handed to the fit as options, so they must be set where the truth
        // has curvature or elongation.
        struct Row {
            const char *name;
            int x0, y0, w, h;
            Truth t;
            bool curved, ellipse;
        } rows[] = {
            {"round star, 15x15 window", 100, 200, 15, 15, {107.3, 206.6, 0.2, 3.4, 0, 0, 0.05, 0, 0, 0, 0}, false, false},
            {"round star, 7x5 window", 10, 20, 7, 5, {13.2, 21.9, 0.05, 2.2, 0, 0, 0.01, 0, 0, 0, 0}, false, false},
            {"wide star on a tilted plane, 21x19", 0, 0, 21, 19, {10.6, 9.1, 0.8, 6.0, 0, 0, 0.1, 0.002, -0.001, 0, 0}, false, false},
            {"star on a curved background, 25x25", 50, 50, 25, 25, {62.4, 61.7, 0.3, 4.0, 0, 0, 0.2, 0.001, 0, 4e-5, -3e-5}, true, false},
            {"elongated star, 23x17", 300, 40, 23, 17, {311.5, 48.2, 0.5, 4.5, 0.12, -0.07, 0.02, 0, 0, 0, 0}, false, true},
        };
        for (const Row &r : rows) {
            const Window win = render(r.x0, r.y0, r.w, r.h, r.t, beta);
            // Start off the truth, as a detection would: a pixel off, and 25% wide.
            const double alpha0 = quorvel2::alphaOf(1.25 * r.t.fwhm, beta);
            // Rounding starts the first row at (107, 207) for a star at (107.3, 206.6). The width
            // is free and beta is held at the value the window was drawn with.
            const FitResult f = quorvel2::fitMoffat(win, std::round(r.t.x), std::round(r.t.y), alpha0, beta, true,
                                                    false, 40, 0.0, r.curved, r.ellipse);
            const std::string what = std::string(r.name) + ": x " + std::to_string(f.x) + " y " + std::to_string(f.y) +
                                     " amp " + std::to_string(f.amp) + " fwhm " + std::to_string(quorvel2::fwhmOf(f.alpha, beta)) +
                                     " e " + std::to_string(f.e1) + "," + std::to_string(f.e2);
            CHECK_MSG(f.ok, what);
            CHECK_MSG(std::fabs(f.x - r.t.x) < 0.01 && std::fabs(f.y - r.t.y) < 0.01, what);
            // Amplitude and width are held to half a percent of the truth, the centre to a
            // hundredth of a pixel whatever the star's size.
            CHECK_MSG(std::fabs(f.amp / r.t.amp - 1) < 0.005, what);
            CHECK_MSG(std::fabs(quorvel2::fwhmOf(f.alpha, beta) / r.t.fwhm - 1) < 0.005, what);
            if (r.ellipse)
                CHECK_MSG(std::fabs(f.e1 - r.t.e1) < 0.005 && std::fabs(f.e2 - r.t.e2) < 0.005, what);
            // A model this close leaves next to nothing at the core.
            CHECK_MSG(f.coreRms < 1e-3 * r.t.amp, what + " core rms " + std::to_string(f.coreRms));
        }
    });

    runCase("pixels of zero weight do not move the fit, whatever they hold", [] {
        const double beta = 3.0;
        const Truth t{20.4, 30.8, 0.4, 3.0, 0, 0, 0.05, 0, 0, 0, 0};
        // The star falls at column 7.4, row 6.8 of this window, so the two pixels masked below,
        // column 7 of rows 6 and 7, are the ones nearest its centre.
        Window win = render(13, 24, 15, 13, t, beta);
        // A clipped core, as the engine masks it, and junk in a bad column.
        for (std::size_t l : {std::size_t(6 * 15 + 7), std::size_t(7 * 15 + 7)}) {
            win.wt[l] = 0;
            win.d[l] = 0.3f;
        }
        // A zero weight alone does not cancel these values: NaN times 0 is still NaN, and 1e30
        // squared overflows a float to infinity, which times 0 is NaN too.
        for (int j = 0; j < 13; ++j) {
            const std::size_t l = std::size_t(j) * 15 + 12;
            win.wt[l] = 0;
            win.d[l] = j % 2 ? std::numeric_limits<float>::quiet_NaN() : 1e30f;
        }
        const FitResult f = quorvel2::fitMoffat(win, 20, 31, quorvel2::alphaOf(3.5, beta), beta, true, false, 40);
        CHECK(f.ok);
        // A NaN that reached the sums would fail here, as isfinite rejects it and comparisons with
        // NaN are false.
        CHECK_MSG(std::isfinite(f.chi2) && std::fabs(f.x - t.x) < 0.01 && std::fabs(f.y - t.y) < 0.01,
                  std::to_string(f.x) + " " + std::to_string(f.y) + " chi2 " + std::to_string(f.chi2));
        CHECK_MSG(std::fabs(f.amp / t.amp - 1) < 0.005, std::to_string(f.amp));
        CHECK_MSG(std::fabs(quorvel2::fwhmOf(f.alpha, beta) / t.fwhm - 1) < 0.005, std::to_string(f.alpha));
    });
    runCase("the fit gives the same result to the bit whichever instruction set it runs on", [] {
        // Noisy stars, so that every iteration's rounding shows in the result,
        // through every combination of the fit's options.
        const double beta = 2.8;
        // One generator runs through all three stars, so changing a window's size or the stars'
        // order changes the noise of those after it.
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.f, 0.004f);
        const Truth stars[] = {{13.2, 21.9, 0.05, 2.2, 0, 0, 0.01, 0, 0, 0, 0},
                               {10.6, 9.1, 0.8, 6.0, 0.1, 0.05, 0.1, 0.002, -0.001, 4e-5, 0},
                               {311.5, 48.2, 0.5, 4.5, 0.12, -0.07, 0.02, 0, 0, 0, 0}};
        // Box s belongs to stars[s], so both lists must keep the same order. Neither the widths
        // nor the pixel counts (35, 399, 391) are multiples of 4 or 8, so loops taking that many
        // at a time have a remainder to handle.
        const int boxes[][4] = {{10, 19, 7, 5}, {0, 0, 21, 19}, {300, 40, 23, 17}};
        for (int s = 0; s < 3; ++s) {
            Window win = render(boxes[s][0], boxes[s][1], boxes[s][2], boxes[s][3], stars[s], beta);
            for (float &v : win.d)
                v += noise(rng);
            win.wt[win.d.size() / 3] = 0;
            // Each bit of k is one option: k = 13 is 8 + 4 + 1, a curved background, an ellipse
            // and a free beta, with alpha held.
            for (int k = 0; k < 16; ++k) {
                const bool curved = k & 8, ell = k & 4, freeAlpha = k & 2, freeBeta = k & 1;
                const double x = std::round(stars[s].x), y = std::round(stars[s].y);
                const double alpha0 = quorvel2::alphaOf(1.2 * stars[s].fwhm, beta);
                const FitResult a = quorvel2::fitMoffat(win, x, y, alpha0, beta, freeAlpha, freeBeta, 9, 0.0, curved, ell);
                const FitResult b =
                    quorvel2::fitMoffatBaseline(win, x, y, alpha0, beta, freeAlpha, freeBeta, 9, 0.0, curved, ell);
                // Both arrays must list the same fields in the same order, and a result left out
                // of them is not compared. Copying to arrays of double also keeps any padding in
                // the struct out of the byte comparison.
                const double av[] = {a.x, a.y, a.amp, a.alpha, a.beta, a.b0, a.bx, a.by, a.e1, a.e2, a.coreRms, a.chi2};
                const double bv[] = {b.x, b.y, b.amp, b.alpha, b.beta, b.b0, b.bx, b.by, b.e1, b.e2, b.coreRms, b.chi2};
                char what[160];
                std::snprintf(what, sizeof what, "star %d options %d: x %.17g vs %.17g, chi2 %.17g vs %.17g", s, k, a.x,
                              b.x, a.chi2, b.chi2);
                // Comparing bytes is stricter than ==, as it tells 0.0 from -0.0, yet it lets
                // identical NaNs match. ok is compared apart, so a fit may fail here as long as
                // both builds fail alike.
                CHECK_MSG(a.ok == b.ok && std::memcmp(av, bv, sizeof av) == 0, what);
            }
        }
    });
    return finish();
}
