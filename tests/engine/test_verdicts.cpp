// The verdict on a candidate: a star is taken, and each kind of source that
// is not one is refused for its own reason.  Then the stars found twice: two
// peaks on one clipped core, and two fits converged on one centre.
#include "testkit.h"

#include "star_fit.h"
#include "stars_found_twice.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace quorvel2;
using namespace testkit;

namespace {

constexpr int kSide = 80;
constexpr double kFwhm = 3.0, kBeta = 3.0;
constexpr double kSky = 0.05, kNoise = 0.001; // working units
constexpr double kClip = 1.0;                 // the level where the data clip

// A source's light at an offset from its centre.
using Shape = std::function<double(double dx, double dy)>;

// With beta 3 the light falls as the sixth power of the distance far out, so faint wings remain
// where a Gaussian of the same width has vanished. The rows that tell a star from a knot rest on
// this.
Shape moffat(double peak, double fwhm, double beta = kBeta)
{
    const double a = alphaOf(fwhm, beta);
    return [=](double dx, double dy) { return peak * std::pow(1 + (dx * dx + dy * dy) / (a * a), -beta); };
}

// The divisor 2.3548 is 2·sqrt(2·ln 2), which turns a full width at half maximum into a sigma: a
// width of 3 px gives about 1.27 px.
Shape gaussian(double peak, double fwhm)
{
    const double s = fwhm / 2.3548;
    return [=](double dx, double dy) { return peak * std::exp(-0.5 * (dx * dx + dy * dy) / (s * s)); };
}

// One pixel's worth of light.
Shape pixel(double value)
{
    // The bounds are strict, so a source centred on whole coordinates lights exactly one pixel,
    // while one centred on a pixel's edge would light none.
    return [=](double dx, double dy) { return std::fabs(dx) < 0.5 && std::fabs(dy) < 0.5 ? value : 0.0; };
}

struct Field {
    Plane lum;
    PixelMap clipped;
    std::vector<std::uint8_t> unseen;
};

// The sky with sources at their centres, noise, and the data clipped at kClip.
Field render(const std::vector<std::pair<std::array<double, 2>, Shape>> &sources)
{
    const int w = kSide, h = kSide;
    Field f{Plane(w, h), PixelMap(w, h), {}};
    // The seed is fixed and one noise value is drawn per pixel whatever the sources, so all
    // rendered fields share the same noise and differ only in their light.
    Rng rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = kSky + kNoise * rng.normal();
            for (const auto &[at, shape] : sources)
                v += shape(x - at[0], y - at[1]);
            // Clipping comes after the sky, the noise and all sources are summed, as the limit
            // applies to the total. A star of peak 20 thus leaves a flat core at 1, with its
            // pixels flagged.
            if (v >= kClip) {
                v = kClip;
                f.clipped.v[std::size_t(y) * w + x] = 1;
            }
            f.lum.at(x, y) = float(v);
        }
    // Only the clipped pixels are marked as unseen here; nothing else is hidden from the fit.
    f.unseen = f.clipped.v;
    return f;
}

// The grid is rounded up to cover the edges: 80 px in tiles of 32 gives (80 + 31) / 32 = 3 tiles a
// side. Each tile holds the noise that render puts in, so the fit's signal-to-noise can be
// predicted.
NoiseMap flatNoise(int w, int h)
{
    NoiseMap m;
    m.tile = 32;
    m.gw = (w + 31) / 32;
    m.gh = (h + 31) / 32;
    m.g.assign(std::size_t(m.gw) * m.gh, float(kNoise));
    return m;
}

// Fits the candidate that peaked at (px, py) with the default parameters.
Star fitAt(const Field &f, int px, int py)
{
    // The fit is told the true noise, width and beta of the rendered field, so a verdict reflects
    // the source and not a wrong PSF. The pixel (px, py) is only where it starts, and the returned
    // centre may differ.
    const NoiseMap noise = flatNoise(f.lum.w, f.lum.h);
    FieldPsf psf;
    psf.beta = kBeta;
    psf.fwhm = kFwhm;
    psf.w = f.lum.w;
    psf.h = f.lum.h;
    const Params P;
    const StarFitSetup setup{noise, psf, f.clipped, {f.unseen.data(), f.lum.w}, f.lum.w, f.lum.h, 1, false,
                             P.ellipseSigma, P.extendedRatio, P.fitMaxChi, P.detectSigma};
    FitScratch scratch;
    Star s;
    fitStar(setup, s, px, py, f.lum, {}, scratch);
    return s;
}

// Builds a star that already counts as accepted, without any fit, so the cases on stars found
// twice depend only on the positions, amplitudes and core radii given.
Star acceptedAt(double x, double y, double amp, bool saturated = false, int satRadius = 0)
{
    Star s;
    s.x = x;
    s.y = y;
    s.amp = amp;
    s.alpha = alphaOf(kFwhm, kBeta);
    s.extent = 12;
    s.saturated = saturated;
    s.satRadius = satRadius;
    s.verdict = Verdict::Star;
    return s;
}

} // namespace

int main()
{
    runCase("each kind of source gets its verdict", [] {
        // The centre, 40.3, lies off the pixel grid, and pixel 40 is the nearest one to start
        // from.
        const double c = kSide / 2 + 0.3;
        struct Row {
            const char *name;
            std::vector<std::pair<std::array<double, 2>, Shape>> sources;
            int px, py;
            Verdict want;
        };
        // Peaks read against a noise of 0.001: the faint star stands at 10 sigma, the one on the
        // border at 6. That one is centred at 79.4, beyond the last column, 79. The hot pixel
        // needs whole coordinates to fill its single pixel. The last row starts 3.7 px from the
        // star's centre, well outside its half-light radius of 1.5 px, so a fit pulled to the star
        // has left its own peak.
        const std::vector<Row> rows = {
            {"a star", {{{c, c}, moffat(0.05, kFwhm)}}, kSide / 2, kSide / 2, Verdict::Star},
            {"a faint star", {{{c, c}, moffat(0.01, kFwhm)}}, kSide / 2, kSide / 2, Verdict::Star},
            {"a clipped star", {{{c, c}, moffat(20.0, kFwhm)}}, kSide / 2, kSide / 2, Verdict::Star},
            {"a hot pixel", {{{kSide / 2, kSide / 2}, pixel(0.05)}}, kSide / 2, kSide / 2, Verdict::PoorFit},
            {"a knot twice as wide as the PSF", {{{c, c}, gaussian(0.05, 2 * kFwhm)}}, kSide / 2, kSide / 2,
             Verdict::TooWide},
            {"a faint knot a little wider, without the PSF's wings", {{{c, c}, gaussian(0.02, 1.2 * kFwhm)}}, kSide / 2,
             kSide / 2, Verdict::NoWings},
            {"clipped nebula", {{{c, c}, gaussian(1.5, 12 * kFwhm)}}, kSide / 2, kSide / 2, Verdict::TooWide},
            {"a faint star past the last column", {{{kSide - 0.6, c}, moffat(0.006, kFwhm)}}, kSide - 1, kSide / 2,
             Verdict::FaintOnBorder},
            {"a peak beside a bright star, on its flank", {{{c, c}, moffat(0.5, kFwhm)}}, kSide / 2 + 4, kSide / 2,
             Verdict::Drifted},
        };
        for (const Row &r : rows) {
            const Star s = fitAt(render(r.sources), r.px, r.py);
            CHECK_MSG(s.verdict == r.want, std::string(r.name) + ": " + verdictName(s.verdict) + ", not " +
                                               verdictName(r.want));
        }
    });

    runCase("a star taken: where it is, how bright, how wide, and how far it is drawn", [] {
        const double x = 37.4, y = 41.7;
        const Star s = fitAt(render({{{x, y}, moffat(0.05, kFwhm)}}), 37, 42);
        CHECK(s.accepted());
        CHECK_MSG(std::hypot(s.x - x, s.y - y) < 0.05, std::to_string(s.x) + ", " + std::to_string(s.y));
        CHECK_MSG(std::fabs(s.amp / 0.05 - 1) < 0.06, std::to_string(s.amp));
        CHECK_MSG(std::fabs(fwhmOf(s.alpha, kBeta) / kFwhm - 1) < 0.05, std::to_string(fwhmOf(s.alpha, kBeta)));
        // The expected value is the amplitude over the noise, 0.05 / 0.001 = 50, with 5% allowed
        // for the noise in the field.
        CHECK_MSG(std::fabs(s.snr - 50) < 2.5 && std::fabs(s.firstSnr - 50) < 2.5, std::to_string(s.snr));
        // For the extent below, the profile has to fall to 0.05 × 0.001 = 0.00005, a thousandth of
        // the peak. With beta 3 that needs 1 + r²/alpha² above 10, so r beyond three alpha, or
        // nearly 9 px here.
        CHECK(s.ampC[0] == float(s.amp));
        // Drawn out to a twentieth of the noise: the profile is below it there.
        CHECK(s.extent > 3 && s.amp * std::pow(1 + s.extent * s.extent / (s.alpha * s.alpha), -kBeta) < 0.05 * kNoise);
        CHECK(!s.saturated && s.satRadius == 0);
    });

    runCase("two peaks on one clipped core: the brighter is kept", [] {
        struct Row {
            const char *name;
            double apart, ampA, ampB;
            Verdict wantA, wantB;
        };
        // Both cores have a radius of 4 px, so at 5 px apart they overlap (4 + 4 > 5) and at 30 px
        // they do not. On equal amplitudes the order in the list decides.
        const std::vector<Row> rows = {
            {"the second fainter", 5, 10, 8, Verdict::Star, Verdict::SameCore},
            {"the first fainter", 5, 8, 10, Verdict::SameCore, Verdict::Star},
            {"as bright: the first kept", 5, 10, 10, Verdict::Star, Verdict::SameCore},
            {"far apart: two stars", 30, 10, 8, Verdict::Star, Verdict::Star},
        };
        for (const Row &r : rows) {
            std::vector<Star> stars = {acceptedAt(20, 20, r.ampA, true, 4), acceptedAt(20 + r.apart, 20, r.ampB, true, 4)};
            // The result runs parallel to the stars, and its flag is set for the star given up,
            // not for the one kept.
            const auto merged = keepBrighterOnSharedCores(stars, kFwhm);
            CHECK_MSG(stars[0].verdict == r.wantA && stars[1].verdict == r.wantB, r.name);
            CHECK_MSG(merged[0] == (r.wantA == Verdict::SameCore) && merged[1] == (r.wantB == Verdict::SameCore), r.name);
        }
    });

    runCase("fits converged on one centre: the later is a duplicate", [] {
        struct Row {
            const char *name;
            Star a, b;
            Verdict wantB;
        };
        // Distance alone does not decide. Unclipped stars 2 px apart stay two, though that is less
        // than the 3 px PSF width, while clipped ones 4 px apart are one, as their cores of radius
        // 6 overlap. The amplitudes are equal, so the earlier star stays in each row.
        const std::vector<Row> rows = {
            {"a third of a pixel apart", acceptedAt(30, 30, 1), acceptedAt(30.3, 30.1, 1), Verdict::Duplicate},
            {"two pixels apart: a close pair", acceptedAt(30, 30, 1), acceptedAt(32, 30, 1), Verdict::Star},
            {"on one clipped core", acceptedAt(30, 30, 1, true, 6), acceptedAt(34, 30, 1, true, 6), Verdict::Duplicate},
        };
        for (const Row &r : rows) {
            std::vector<Star> stars = {r.a, r.b};
            markStarsFoundTwice(stars, kFwhm, kSide, kSide);
            CHECK_MSG(stars[0].verdict == Verdict::Star && stars[1].verdict == r.wantB, r.name);
        }
    });
    return finish();
}
