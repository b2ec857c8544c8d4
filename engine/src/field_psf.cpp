#include "field_psf.h"

#include "blur.h"
#include "clipped_cores.h"
#include "debug_log.h"
#include "linear_solve.h"
#include "median.h"
#include "moffat_fit.h"
#include "peaks.h"
#include "psf_sample.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel2 {

namespace {

// Only sources this bright (sigma, and times detect_sigma) show their shape clearly.
constexpr double kBrightSigma = 20.0, kBrightFactor = 3.0;
// The sources are peaks of the detection image smoothed this much (px).
constexpr double kSmoothSigma = 1.0;
constexpr int kPeakRadius = 3;
// A source this close (px) to the border or to another bright source is not measured.
constexpr int kEdge = 15;
constexpr int kIsolation = 12;
// How many sources are measured at the most, and the half-side of their windows (px).
constexpr std::size_t kMostSources = 400;
constexpr int kWindow = 10;
// Beta comes from this many of the brightest, the width from this many.
constexpr std::size_t kBetaSources = 60, kWidthSources = 80;
// A fitted beta at the fit's limits (1.2, 8) says only that the fit ran off.
constexpr double kLeastFittedBeta = 1.21, kMostFittedBeta = 7.99;
constexpr double kLeastBeta = 1.5, kMostBeta = 6.0;
// Widths (px) outside these are no star's.
constexpr double kLeastWidth = 0.7, kMostWidth = 15;
// Only stars whose width lies within these, relative to the field's, shape its surface.
constexpr double kSurfaceLow = 0.7, kSurfaceHigh = 1.45;
// A surface needs this many stars over the field.
constexpr std::size_t kSurfaceStars = 30;
// Fewer stars than these tell nothing of beta or of the width.
constexpr std::size_t kLeastBetaStars = 3, kLeastWidthStars = 5;

// The brightest sources of the detection image, brightest first, that
// neither sit on a clipped core nor near the border or another source.
std::vector<Peak> isolatedPeaks(const PsfInput &in)
{
    const int W = in.luminance.w, H = in.luminance.h;
    Plane F;
    gaussBlur(in.detection, F, kSmoothSigma, in.threads);
    const double g = gaussNoiseGain(kSmoothSigma);
    auto peaks = findPeaks(F, in.noise, g, std::max(kBrightSigma, in.detectSigma * kBrightFactor), kPeakRadius, in.threads);
    std::sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) {
        return a.f != b.f ? a.f > b.f : (a.y != b.y ? a.y < b.y : a.x < b.x);
    });
    // Isolation against all reasonably bright peaks.
    PointIndex iso(W, H);
    for (const auto &p : peaks)
        iso.add(p.x, p.y);
    std::vector<Peak> chosen;
    for (int i = 0; i < int(peaks.size()) && chosen.size() < kMostSources; ++i) {
        const auto &p = peaks[i];
        if (p.x < kEdge || p.y < kEdge || p.x >= W - kEdge || p.y >= H - kEdge)
            continue;
        if (nearestClippedBlob(in.clipped, p.x, p.y, kIsolation).radius > 0 || isSharpSpike(in.detection, p.x, p.y))
            continue;
        if (!iso.anyCloser(p.x, p.y, kIsolation, i))
            chosen.push_back(p);
    }
    return chosen;
}

// Beta from the brightest sources only: fainter ones cannot tell beta from width.
double fieldBeta(const PsfInput &in, const std::vector<Peak> &sources)
{
    // Where the fit of beta starts.
    constexpr double kStartAlpha = 1.5, kStartBeta = 3.0;
    const std::size_t nBright = std::min(sources.size(), kBetaSources);
    std::vector<FitResult> fits(nBright);
    parallelFor(in.threads, nBright, [&](std::size_t a, std::size_t b) {
        Window win;
        for (std::size_t i = a; i < b; ++i) {
            const auto &p = sources[i];
            cutWindow(in.luminance, in.unseen, p.x, p.y, kWindow, win);
            fits[i] = fitMoffat(win, p.x, p.y, kStartAlpha, kStartBeta, true, true, 40);
        }
    });
    std::vector<double> be;
    for (std::size_t i = 0; i < nBright; ++i)
        if (fits[i].ok && fits[i].amp > 0 && fits[i].beta > kLeastFittedBeta && fits[i].beta < kMostFittedBeta)
            be.push_back(fits[i].beta);
    const std::size_t measured = be.size();
    const double beta = measured >= kLeastBetaStars ? std::clamp(median(be), kLeastBeta, kMostBeta) : FieldPsf{}.beta;
    debugLog("psf beta %.3f from %zu\n", beta, measured);
    return beta;
}

// Where the brightest sources lie and their widths at the field's beta:
// the brightest unsaturated sources are nearly all stars; faint compact
// nebula knots can outnumber stars among the rest.
std::vector<std::array<double, 3>> brightWidths(const PsfInput &in, const std::vector<Peak> &sources, double beta)
{
    constexpr double kStartFwhm = 3.0;
    std::vector<FitResult> fits(sources.size());
    // In linear data a source narrower than a pixel is a hot pixel or a
    // cosmic ray; in stretched data the faintest stars can be cut down to
    // a pixel or two by a black point set above the sky.
    std::vector<std::uint8_t> subPixel(sources.size(), 0);
    parallelFor(in.threads, sources.size(), [&](std::size_t a, std::size_t b) {
        Window win;
        for (std::size_t i = a; i < b; ++i) {
            const auto &p = sources[i];
            cutWindow(in.luminance, in.unseen, p.x, p.y, kWindow, win);
            fits[i] = fitMoffat(win, p.x, p.y, alphaOf(kStartFwhm, beta), beta, true, false, 30);
            subPixel[i] = !in.stretched && narrowerThanAPixel(win, fits[i]);
        }
    });
    std::vector<std::size_t> order(fits.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fits[a].amp > fits[b].amp; });
    if (order.size() > kWidthSources)
        order.resize(kWidthSources);
    std::sort(order.begin(), order.end());
    std::vector<std::array<double, 3>> pts;
    for (std::size_t i : order) {
        const auto &f = fits[i];
        if (!f.ok || f.amp <= 0 || subPixel[i])
            continue;
        const double fwhm = fwhmOf(f.alpha, f.beta);
        if (fwhm < kLeastWidth || fwhm > kMostWidth)
            continue;
        pts.push_back({f.x, f.y, std::max(fwhm, kNarrowestStar)});
    }
    return pts;
}

// The widths of the sources `pts`.
std::vector<double> widthsOf(const std::vector<std::array<double, 3>> &pts)
{
    std::vector<double> w;
    for (const auto &pt : pts)
        w.push_back(pt[2]);
    return w;
}

// Field variation: a quadratic surface of the width through the stars
// `pts`, refitted without the outliers of each round.
void fitSurface(FieldPsf &psf, const std::vector<std::array<double, 3>> &pts)
{
    constexpr int kRounds = 3;
    constexpr double kRidge = 1e-9;  // keeps a field with stars along one line solvable
    constexpr double kOutlier = 3.0; // in robust sigma of the residuals
    const int W = psf.w, H = psf.h;
    std::vector<std::uint8_t> use(pts.size(), 1);
    for (int round = 0; round < kRounds; ++round) {
        double A[36] = {0}, b[6] = {0};
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (!use[i])
                continue;
            const double u = pts[i][0] / W - 0.5, v = pts[i][1] / H - 0.5;
            const double J[6] = {1, u, v, u * u, u * v, v * v};
            for (int r = 0; r < 6; ++r) {
                b[r] += J[r] * pts[i][2];
                for (int c = 0; c < 6; ++c)
                    A[r * 6 + c] += J[r] * J[c];
            }
        }
        for (int r = 0; r < 6; ++r)
            A[r * 6 + r] += kRidge;
        if (!solve(A, b, 6))
            break;
        std::copy(b, b + 6, psf.c.begin());
        psf.surface = true;
        std::vector<double> res;
        for (std::size_t i = 0; i < pts.size(); ++i)
            res.push_back(std::fabs(pts[i][2] - psf.at(pts[i][0], pts[i][1])));
        const double mad = medianOf(res) * kMadToSigma + 1e-6;
        for (std::size_t i = 0; i < pts.size(); ++i)
            use[i] = res[i] < kOutlier * mad;
    }
}

} // namespace

FieldPsf measureFieldPsf(const PsfInput &in)
{
    FieldPsf psf;
    psf.w = in.luminance.w;
    psf.h = in.luminance.h;
    const std::vector<Peak> sources = isolatedPeaks(in);
    psf.beta = fieldBeta(in, sources);
    std::vector<std::array<double, 3>> pts = brightWidths(in, sources, psf.beta);
    if (pts.size() >= kLeastWidthStars) {
        psf.fwhm = densestWidth(widthsOf(pts)).width;
        std::erase_if(pts, [&](const std::array<double, 3> &pt) {
            return !(pt[2] > kSurfaceLow * psf.fwhm && pt[2] < kSurfaceHigh * psf.fwhm);
        });
        if (pts.size() >= kSurfaceStars)
            fitSurface(psf, pts);
    } else if (!pts.empty()) {
        // A sparse frame: a few stars that agree tell the width better than
        // any default; one source alone may as well be a knot.
        const DensestWidth d = densestWidth(widthsOf(pts));
        if (2 * d.count >= pts.size() && d.count >= kFewPsfStars)
            psf.fwhm = d.width;
    }
    const int W = psf.w, H = psf.h;
    debugLog("psf fwhm %.3f, surface %s: centre %.3f, corners %.3f %.3f %.3f %.3f\n", psf.fwhm,
             psf.surface ? "yes" : "no", psf.at(W / 2, H / 2), psf.at(0, 0), psf.at(W - 1, 0), psf.at(0, H - 1),
             psf.at(W - 1, H - 1));
    return psf;
}

} // namespace quorvel2
