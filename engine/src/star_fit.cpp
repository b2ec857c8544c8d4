#include "star_fit.h"

#include "clipped_cores.h"
#include "profile_checks.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// A fit may move this far from its peak, in px and in PSF widths, before it
// counts as another source's.
constexpr double kLeastDrift = 1.5, kDriftFwhms = 0.7;
// Sources this bright (sigma, first fit) get their width fitted too.
constexpr double kFreeWidthSigma = 3;
// A free width below this share of the PSF's is the background's doing, not the star's.
constexpr double kNarrowRatio = 0.85;
// Sources this bright (sigma) reach past the first window and are fitted again over their reach.
constexpr double kWideFitSigma = 50;
// Sources this bright that fit too wide or off their peak get a look at their core alone.
constexpr double kCoreLookSigma = 8;
// The core rms a star's fit may leave grows with its brightness: the
// profile is a model, and the brightest stars show where it is one.
constexpr double kCoreRmsShare = 0.12;
// The width tests: a faint star (first fit below this sigma) is allowed
// this much more room, and sources wider than this many PSF widths are
// nebula whatever the background.
constexpr double kFaintWidthSigma = 6, kFaintWidthRoom = 1.2, kMostWidthRatio = 2.2;
// A source must be this many times detect_sigma bright to be judged where the
// smooth under the detection image is unsure (the border, a curved background).
constexpr double kClearFactor = 3.0;
// Faint sources a little wider than the PSF get the wing test.
constexpr double kKnotTestSigma = 30, kKnotTestWidth = 1.05;
// Where the star is drawn to: a twentieth of the noise.
constexpr double kExtentFraction = 0.05;
// The first fit's window reaches this many PSF widths and clipped radii past
// the peak, and a little more, within these bounds (px).
constexpr double kWindowFwhms = 1.3, kWindowClipped = 1.5;
constexpr int kWindowPad = 2, kLeastWindow = 3, kMostWindow = 80;
// A star may be centred this many PSF widths past the image's border (a
// clipped one its clipped radius and a width more).
constexpr double kPastBorderFwhms = 1.5;
// The wide refit reaches where the star fades to the noise, but no further
// than this many PSF widths (and clipped radii) from the peak.
constexpr double kWideFwhms = 4.0;
// The core look's window: this many PSF widths to each side, at least 3 px.
constexpr double kCoreWindowFwhms = 0.8;
// No star's core fits narrower than this share of the PSF's width.
constexpr double kNarrowestCore = 0.7;
// The curved background's window is this many PSF widths wide each way, so
// that the curve cannot take a compact knot's own shape.
constexpr double kCurveWindowFwhms = 2.5;
// How close (px) to the limit of where the centre may go a fit counts as pinned there.
constexpr double kPinned = 0.01;
// Iterations of the fits: a first placing, a refinement, a full fit.
constexpr int kPlacingIters = 5, kRefineIters = 8, kFullIters = 10;

// What is known of a candidate's place before its fits.
struct Place {
    double sigma;      // the luminance noise there
    double fwLocal;    // the PSF's FWHM there
    double alphaLocal; // and its Moffat alpha
    double driftLimit; // how far a fit may move from the peak before it counts as another source's
    double cx, cy;     // where the fits start: the peak, or the centre of the clipped blob it sits on
    int R;             // half-side of the first fit's window
    double margin;     // how far the centre may leave a window cut by the image border
    double peakValue;  // the first window's largest value
    double snrFirst;   // brightness of the first fit at the PSF's width, in sigma
    double clear;      // the brightness that counts as clear, where a faint source is doubtful
    int ix() const { return int(std::lround(cx)); }
    int iy() const { return int(std::lround(cy)); }
};

// How far a fit moved from where the candidate peaked.  A star centred past
// the image's border peaks on the border pixel nearest its centre, so the
// distance is taken from the centre brought back onto the image.
double driftOf(const StarFitSetup &in, const Place &p, double x, double y)
{
    return std::hypot(std::clamp(x, 0.0, in.imageWidth - 1.0) - p.cx, std::clamp(y, 0.0, in.imageHeight - 1.0) - p.cy);
}

double poorFitLimit(const StarFitSetup &in, double sigma, double amp)
{
    return in.fitMaxChi * sigma + kCoreRmsShare * amp;
}

// The place of the candidate that peaked at (px, py), and the first fit's window around it.
Place placeOf(const StarFitSetup &in, Star &s, int px, int py, const Plane &lum, Window &win)
{
    Place p;
    p.sigma = std::max(1e-12, double(in.noise.at(px, py)));
    p.fwLocal = in.psf.at(px, py);
    p.alphaLocal = alphaOf(p.fwLocal, in.psf.beta);
    p.driftLimit = std::max(kLeastDrift, kDriftFwhms * p.fwLocal);
    p.cx = px;
    p.cy = py;
    const ClippedBlob blob = nearestClippedBlob(in.clipped, px, py, int(std::ceil(p.fwLocal * 2)) + 2);
    if (blob.radius > 0) {
        p.cx = blob.cx;
        p.cy = blob.cy;
    }
    s.saturated = blob.radius > 0;
    s.satRadius = blob.radius;
    p.R = std::clamp(int(std::ceil(kWindowFwhms * p.fwLocal + s.satRadius * kWindowClipped)) + kWindowPad, kLeastWindow,
                     kMostWindow);
    cutWindow(lum, in.unseen, p.ix(), p.iy(), p.R, win);
    p.peakValue = 0;
    for (std::size_t i = 0; i < win.d.size(); ++i)
        p.peakValue = std::max(p.peakValue, double(win.d[i]));
    // A window cut by the image border may hold a star centred on or just
    // past the border's last pixels; a clipped one may sit further out.
    const bool atBorder =
        win.x0 == 0 || win.y0 == 0 || win.x0 + win.w == in.imageWidth || win.y0 + win.h == in.imageHeight;
    p.margin = !atBorder ? 0.0 : s.saturated ? s.satRadius + p.fwLocal : kPastBorderFwhms * p.fwLocal;
    p.snrFirst = 0;
    p.clear = kClearFactor * in.detectSigma * p.sigma;
    return p;
}

// The profile fitted to the candidate: at the PSF's width first, then with
// the freedom its brightness can support.  Sets the first fit's brightness.
FitResult shapeFit(const StarFitSetup &in, Place &p, Star &s, const Plane &lum, const Window &win)
{
    const double beta = in.psf.beta;
    const bool freeW = !s.saturated;
    FitResult f = fitMoffat(win, p.cx, p.cy, p.alphaLocal, beta, false, false, kPlacingIters, p.margin);
    s.snr = f.amp / p.sigma;
    // Faint sources get their width fitted too: compact nebula structure passes
    // any test made at the PSF's own width, and is told apart only by its size.
    p.snrFirst = s.snr;
    s.firstSnr = p.snrFirst;
    // A placing that ran off to another source is that source's: more
    // freedom does not bring it back, and the drift test refuses it anyway.
    if (driftOf(in, p, f.x, f.y) > p.driftLimit + s.satRadius)
        return f;
    if (freeW && p.snrFirst > kFreeWidthSigma) {
        FitResult g = fitMoffat(win, f.x, f.y, f.alpha, beta, true, false, kRefineIters, p.margin);
        if (g.ok)
            f = g;
        // No star is narrower than the PSF.  One that fits so beside a
        // ridge of nebula has a plane under it that rises into the ridge
        // and cuts its wings off.  Over a curved background, at the
        // PSF's own width, it comes out whole.
        if (f.ok && f.amp > 0 && fwhmOf(f.alpha, beta) < kNarrowRatio * p.fwLocal) {
            const FitResult h = fitMoffat(win, f.x, f.y, p.alphaLocal, beta, false, false, kRefineIters, p.margin, true);
            if (h.ok && h.amp > 0)
                f = h;
        }
    }
    // A bright star's wings reach past the small window; fitted there, the
    // plane would swallow them and leave a pedestal behind.  Refit over
    // the radius where the star fades into the noise, within a few
    // widths, and over a curved background: nebula bends across so wide
    // a window, and under a plane the profile would take the curve up as
    // width.
    const auto wideRadius = [&](const FitResult &fr) {
        return std::min(std::max(p.R, extentFor(fr.amp, fr.alpha, beta, p.sigma, 1.0)),
                        int(std::ceil(kWideFwhms * p.fwLocal + kWindowClipped * s.satRadius)) + kWindowPad);
    };
    if (f.ok && f.amp > 0 && f.amp / p.sigma > kWideFitSigma) {
        const int Rw = wideRadius(f);
        if (Rw > p.R + 1) {
            Window big;
            cutWindow(lum, in.unseen, p.ix(), p.iy(), Rw, big);
            FitResult g = fitMoffat(big, f.x, f.y, f.alpha, beta, freeW, false, kFullIters, p.margin, true);
            if (g.ok && g.amp > 0)
                f = g;
        }
    }
    // Bright stars show the elongation of the field's PSF; a round model
    // would leave a ring of plus and minus around each of them.  Not in
    // stretched data: there the inverse stretch is only a guess, and the
    // extra freedom follows what it leaves of the profile instead.
    if (!in.stretched && f.ok && f.amp > 0 && f.amp / p.sigma > in.ellipseSigma) {
        Window ew;
        cutWindow(lum, in.unseen, p.ix(), p.iy(), wideRadius(f), ew);
        FitResult g = fitMoffat(ew, f.x, f.y, f.alpha, beta, freeW, false, kFullIters, p.margin, true, true);
        if (g.ok && g.amp > 0)
            f = g;
    }
    return f;
}

// The star's position, width and brightness from a fit.
void take(Star &s, const FitResult &fr, double sigma)
{
    s.x = fr.x;
    s.y = fr.y;
    s.alpha = fr.alpha;
    s.amp = fr.amp;
    s.snr = fr.amp / sigma;
}

// A star beside a steep filament or on a small bump of nebula: the
// window's plane, or even its curve, cannot follow that structure,
// and the fit takes it up as width or runs off to it.  The core
// alone, in a window about as wide as the PSF, shows a star's own
// width there; nebula structure still fits wide.  The detection
// image's peak of such a star lies off its centre, toward the slope,
// so the core may lie as far from that peak as any fit may move.
// Takes the core's fit into `fr` and `s` when it is a star's.
bool coreLook(const StarFitSetup &in, const Place &p, Star &s, const Plane &lum, FitResult &fr)
{
    if (s.saturated || p.snrFirst < kCoreLookSigma)
        return false;
    const double beta = in.psf.beta;
    Window core;
    cutWindow(lum, in.unseen, p.ix(), p.iy(), std::max(3, int(std::ceil(kCoreWindowFwhms * p.fwLocal))), core);
    const FitResult g = fitMoffat(core, p.cx, p.cy, p.alphaLocal, beta, false, false, kPlacingIters);
    if (!g.ok)
        return false;
    // So few pixels leave the width loose: it tells a star from
    // nebula, and the fit at the PSF's own width is the star's model.
    const FitResult h = fitMoffat(core, g.x, g.y, p.alphaLocal, beta, true, false, kRefineIters);
    const double hw = h.ok ? fwhmOf(h.alpha, beta) : 0;
    if (!h.ok || h.amp < kCoreLookSigma * p.sigma || driftOf(in, p, h.x, h.y) > p.driftLimit ||
        hw < kNarrowestCore * p.fwLocal || hw > in.extendedRatio * p.fwLocal || h.coreRms > poorFitLimit(in, p.sigma, h.amp))
        return false;
    fr = g;
    take(s, g, p.sigma);
    s.e1 = s.e2 = 0;
    return true;
}

// Whether the fit is pinned to the limit of where the centre may go: no
// centred source there.  On a side at the image border that limit lies past it.
bool pinned(const StarFitSetup &in, const Place &p, const FitResult &f, const Window &win)
{
    const auto past = [&](bool border) { return border ? p.margin : 0.0; };
    return f.x <= win.x0 + kPinned - past(win.x0 == 0) || f.y <= win.y0 + kPinned - past(win.y0 == 0) ||
           f.x >= win.x0 + win.w - (1 + kPinned) + past(win.x0 + win.w == in.imageWidth) ||
           f.y >= win.y0 + win.h - (1 + kPinned) + past(win.y0 + win.h == in.imageHeight);
}

// A star on a nebula ridge or bump looks wide against a plane.  Against a
// curved background, in a window wide enough that the curve cannot take a
// compact knot's own shape, it shows its true width.  When stars are as
// wide as the smallest knots, a knot passes that too, but its light falls
// off without the PSF's wings.  Takes the curved fit (or the core's) into
// `f` and `s`; false when the source is too wide all the same.
bool widthOverCurve(const StarFitSetup &in, const Place &p, Star &s, const Plane &lum, double widthLimit, FitResult &f)
{
    const double beta = in.psf.beta;
    Window cwin;
    const int Rq = std::max(p.R, int(std::ceil(kCurveWindowFwhms * p.fwLocal)) + kWindowPad);
    cutWindow(lum, in.unseen, p.ix(), p.iy(), Rq, cwin);
    FitResult g = fitMoffat(cwin, p.cx, p.cy, p.alphaLocal, beta, true, false, kRefineIters, 0.0, true);
    if (!g.ok || g.amp <= 0 || driftOf(in, p, g.x, g.y) > p.driftLimit ||
        fwhmOf(g.alpha, beta) > widthLimit * p.fwLocal || g.amp < p.clear || lacksWings(cwin, g, beta, p.sigma, 0.0, true)) {
        if (!coreLook(in, p, s, lum, g))
            return false;
    }
    f = g;
    take(s, f, p.sigma);
    return true;
}

// The verdict on the fitted candidate; `f` and `s` take what the tests refit.
Verdict judge(const StarFitSetup &in, const Place &p, Star &s, FitResult &f, const Plane &lum, const Window &win)
{
    const double beta = in.psf.beta, sigma = p.sigma, fwLocal = p.fwLocal;
    if (!f.ok || f.amp <= 0)
        return Verdict::NoFit;
    take(s, f, sigma);
    s.e1 = float(f.e1);
    s.e2 = float(f.e2);
    if (driftOf(in, p, f.x, f.y) > p.driftLimit + s.satRadius && !coreLook(in, p, s, lum, f))
        return Verdict::Drifted; // drifted to another source
    const double fw = fwhmOf(f.alpha, beta);
    if (!s.saturated) {
        if (pinned(in, p, f, win))
            return Verdict::NoCentre;
        // The smooth under the detection image is least sure at the
        // border, and a faint source on the last row or column is more
        // often that than a star: only a clear one counts there.
        const bool onBorder = f.x <= 0 || f.y <= 0 || f.x >= in.imageWidth - 1 || f.y >= in.imageHeight - 1;
        if (onBorder && f.amp < p.clear)
            return Verdict::FaintOnBorder;
        // Of a star centred past the border only a flank shows.  A fit
        // there narrower than any star is a step or a slope of the
        // border's own light, taken up by a bright peak beyond it.
        const bool pastBorder = f.x < 0 || f.y < 0 || f.x > in.imageWidth - 1 || f.y > in.imageHeight - 1;
        if (pastBorder && fw < kNarrowestCore * fwLocal)
            return Verdict::NoCentre;
    }
    // A faint star's fitted width scatters widely: allow it a little more
    // room, not so much that faint nebula structure passes as stars.
    const double widthLimit = in.extendedRatio * (p.snrFirst > kFaintWidthSigma ? 1.0 : kFaintWidthRoom);
    if (!s.saturated && fw > widthLimit * fwLocal && fw < kMostWidthRatio * fwLocal && f.amp >= p.clear &&
        !widthOverCurve(in, p, s, lum, widthLimit, f))
        return Verdict::TooWide; // wider than the PSF: nebula knot or galaxy, not a star
    if (!s.saturated && fwhmOf(f.alpha, beta) > widthLimit * fwLocal && !coreLook(in, p, s, lum, f))
        return Verdict::TooWide; // wider than the PSF: nebula knot or galaxy, not a star
    if (!s.saturated && f.coreRms > poorFitLimit(in, sigma, f.amp))
        return Verdict::PoorFit; // the star model does not explain it
    if (!s.saturated && f.amp < kKnotTestSigma * sigma && fwhmOf(f.alpha, beta) > kKnotTestWidth * fwLocal &&
        lacksWings(win, f, beta, sigma, p.margin, false))
        return Verdict::NoWings; // a compact knot of nebula: its light falls off without the PSF's wings
    if (s.saturated && !clippedLikeStar(win, f, beta, s.satRadius, fwLocal, p.margin))
        return Verdict::TooWide; // clipped nebula, not a star's core
    if (s.saturated)
        s.amp = std::max(s.amp, p.peakValue - f.b0);
    return Verdict::Star;
}

// A star fitted over a plane has its brightness, in luminance and in each
// channel, measured again close in: the fitted shape over a plane, in a
// window one FWHM to each side.  The fit's window is wider, and nebula
// bends across it more than a plane follows, which biases the brightness.
// A star fitted over a curve keeps the fit's brightness: on a bump of
// nebula a plane close in would still cut into the bump.  A clipped star's
// core carries no weight, and its brightness comes from the fit's wider
// window.
void measureBrightness(const StarFitSetup &in, const Place &p, Star &s, FitResult &f, const Plane &lum,
                       const ChannelWindow &channels, FitScratch &scratch)
{
    const double beta = in.psf.beta;
    const bool fromCore = !s.saturated && !f.curved;
    const int ax = int(std::lround(fromCore ? f.x : p.cx)), ay = int(std::lround(fromCore ? f.y : p.cy));
    const int Ra = fromCore ? std::max(3, int(std::ceil(p.fwLocal))) : p.R;
    std::vector<float> prof;
    // The fitted shape over `w`; every plane's window at one place has the same pixels.
    const auto shapeOver = [&](const Window &w) {
        prof.resize(w.d.size());
        for (int j = 0; j < w.h; ++j)
            for (int i = 0; i < w.w; ++i) {
                const double dx = w.x0 + i - f.x, dy = w.y0 + j - f.y;
                prof[std::size_t(j) * w.w + i] = float(moffat(ellR2(dx, dy, f.e1, f.e2), f.alpha, beta));
            }
    };
    if (fromCore) {
        Window core;
        cutWindow(lum, in.unseen, ax, ay, Ra, core);
        shapeOver(core);
        const double a = fitAmplitude(core, prof);
        if (a > 0) {
            f.amp = a;
            s.amp = a;
            s.snr = a / p.sigma;
        }
    }
    if (in.channels == 1) {
        s.ampC[0] = float(f.amp);
        return;
    }
    std::vector<Window> &cw = scratch.channelWindows;
    cw.resize(std::size_t(in.channels));
    for (int c = 0; c < in.channels; ++c) {
        channels(c, ax, ay, Ra, cw[c]);
        if (c == 0 && !fromCore)
            shapeOver(cw[0]);
        s.ampC[c] = float(std::max(0.0, fitAmplitude(cw[c], prof)));
    }
}

} // namespace

void fitStar(const StarFitSetup &setup, Star &s, int px, int py, const Plane &lum, const ChannelWindow &channels,
             FitScratch &scratch)
{
    Place p = placeOf(setup, s, px, py, lum, scratch.win);
    FitResult f = shapeFit(setup, p, s, lum, scratch.win);
    s.verdict = judge(setup, p, s, f, lum, scratch.win);
    if (!s.accepted())
        return;
    measureBrightness(setup, p, s, f, lum, channels, scratch);
    // Along its long axis an elongated star reaches further.
    const double stretch = 1.0 / std::sqrt(std::max(0.5, 1.0 - std::hypot(f.e1, f.e2)));
    s.extent = int(std::ceil(extentFor(s.amp, s.alpha, setup.psf.beta, p.sigma, kExtentFraction) * stretch));
}

std::vector<Star> fitCandidates(const StarFitSetup &setup, const std::vector<Peak> &peaks, const Plane &lum,
                                const WorkingSamples &samples, int threads)
{
    const ChannelWindow channels = [&](int c, int cx, int cy, int r, Window &win) {
        cutWindow(samples, c, setup.unseen, cx, cy, r, win);
    };
    std::vector<Star> stars(peaks.size());
    parallelFor(threads, peaks.size(), [&](std::size_t a, std::size_t b) {
        FitScratch scratch;
        for (std::size_t i = a; i < b; ++i)
            fitStar(setup, stars[i], peaks[i].x, peaks[i].y, lum, channels, scratch);
    });
    return stars;
}

} // namespace quorvel2
