#include "blend_refits.h"

#include "debug_log.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// A candidate refused beside a neighbour this bright (noise sigma, within
// its first fit's window) may have failed for the neighbour's light alone.
constexpr double kSwampedSigma = 3.0;
// A neighbour putting this much light (noise sigma) into a star's window
// is worth taking out before the star is fitted again.
constexpr double kNoticeableSigma = 0.5;
// The first fit's window, in PSF widths and px past the peak (as in star_fit.cpp).
constexpr double kFirstWindowFwhms = 1.3;
constexpr int kFirstWindowPad = 2;
// The refit's neighbourhood: wider than the first fit's window by a little
// more than a PSF's core, so that neighbours just outside it come off too.
constexpr double kRefitFwhms = 1.6, kRefitClipped = 1.5;
constexpr int kRefitPad = 4, kLeastRefit = 3, kMostRefit = 84;

// Whether a star other than `self` puts more than `level` of light
// somewhere into the box of half-side r around (px, py).  `near` is scratch.
bool otherLightIn(const CellGrid &grid, const std::vector<Star> &stars, double beta, int self, int px, int py, int r,
                  double level, std::vector<int> &near)
{
    grid.query(px - r, py - r, px + r, py + r, near);
    for (int j : near) {
        if (j == self)
            continue;
        const Star &o = stars[j];
        const double qx = std::clamp(o.x, double(px - r), double(px + r));
        const double qy = std::clamp(o.y, double(py - r), double(py + r));
        if (o.amp * starValue(o, beta, qx, qy) > level)
            return true;
    }
    return false;
}

// A worker's copies of one neighbourhood with the other stars' models
// taken out, and its scratch.
struct Neighbourhood {
    Plane luminance;
    std::vector<Plane> channels;
    // One row of the neighbourhood in double, as the neighbours come off it.
    std::vector<double> rowL, rowC[3];
    std::vector<float> read, prof;

    explicit Neighbourhood(int C) : channels(std::size_t(C)) {}
    // Takes the square of half-side R around (px, py) out of the image,
    // without the models of the stars `others`.
    void fill(const BlendRefitInput &in, const std::vector<Star> &stars, const std::vector<int> &others, int px, int py,
              int R);
};

void Neighbourhood::fill(const BlendRefitInput &in, const std::vector<Star> &stars, const std::vector<int> &others,
                         int px, int py, int R)
{
    const int W = in.fit.imageWidth, H = in.fit.imageHeight, C = in.fit.channels;
    const double beta = in.fit.psf.beta;
    const int x0 = std::max(0, px - R), y0 = std::max(0, py - R);
    const int x1 = std::min(W - 1, px + R), y1 = std::min(H - 1, py + R);
    const int lw = x1 - x0 + 1, lh = y1 - y0 + 1;
    // One profile evaluation per neighbour and pixel serves every plane.
    const auto place = [&](Plane &dst) {
        dst.w = lw;
        dst.h = lh;
        dst.ox = x0;
        dst.oy = y0;
        dst.v.resize(std::size_t(lw) * lh);
    };
    place(luminance);
    if (C > 1)
        for (int c = 0; c < C; ++c)
            place(channels[c]);
    rowL.resize(std::size_t(lw));
    for (int c = 0; c < C; ++c)
        rowC[c].resize(std::size_t(lw));
    read.resize(std::size_t(lw));
    prof.resize(std::size_t(lw));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x)
            rowL[x - x0] = in.luminance.at(x, y);
        if (C > 1)
            for (int c = 0; c < C; ++c) {
                const std::size_t row = std::size_t(y) * W;
                in.samples.readChannel(c, row + x0, row + x1 + 1, read.data());
                for (int x = x0; x <= x1; ++x)
                    rowC[c][x - x0] = read[x - x0];
            }
        for (int j : others) {
            const Star &o = stars[j];
            forStarRow(o, beta, y, x0, x1, prof.data(), [&](int x, double m) {
                rowL[x - x0] -= o.amp * m;
                if (C > 1)
                    for (int c = 0; c < C; ++c)
                        rowC[c][x - x0] -= o.ampC[c] * m;
            });
        }
        for (int x = x0; x <= x1; ++x) {
            luminance.at(x, y) = float(rowL[x - x0]);
            if (C > 1)
                for (int c = 0; c < C; ++c)
                    channels[c].at(x, y) = float(rowC[c][x - x0]);
        }
    }
}

} // namespace

void refitBlends(const BlendRefitInput &in, std::vector<Star> &stars)
{
    const StarFitSetup &fit = in.fit;
    const double beta = fit.psf.beta;
    const int C = fit.channels;
    const CellGrid grid = starGrid(stars, fit.imageWidth, fit.imageHeight);
    std::vector<Star> refined(stars.size());
    parallelFor(in.threads, in.peaks.size(), [&](std::size_t a, std::size_t b) {
        FitScratch scratch;
        Neighbourhood local(C);
        std::vector<int> nb, others;
        const ChannelWindow channels = [&](int c, int cx, int cy, int r, Window &win) {
            cutWindow(local.channels[c], fit.unseen, cx, cy, r, win);
        };
        for (std::size_t i = a; i < b; ++i) {
            const int px = in.peaks[i].x, py = in.peaks[i].y;
            refined[i] = stars[i];
            if (!stars[i].accepted() && !in.secondLook[i]) {
                // A star right beside a much brighter one can fail its first
                // fit for the neighbour's light alone: try it again with
                // the neighbour taken out.  Other refusals stand.
                // Bright light from another star inside the first fit's window.
                const int Rf = int(std::ceil(kFirstWindowFwhms * fit.psf.at(px, py))) + kFirstWindowPad;
                const bool swamped = !in.sameCore[i] && otherLightIn(grid, stars, beta, int(i), px, py, Rf,
                                                                    kSwampedSigma * fit.noise.at(px, py), nb);
                if (!swamped)
                    continue;
            }
            const int R = std::clamp(int(std::ceil(kRefitFwhms * fit.psf.at(px, py) + stars[i].satRadius * kRefitClipped)) + kRefitPad,
                                     kLeastRefit, kMostRefit);
            // Refit only when the neighbours put noticeable light into this window.
            const bool anyOther = in.secondLook[i] != 0 ||
                                  otherLightIn(grid, stars, beta, int(i), px, py, R, kNoticeableSigma * fit.noise.at(px, py), nb);
            if (!anyOther)
                continue;
            grid.query(px - R, py - R, px + R, py + R, nb);
            others.clear();
            for (int j : nb)
                if (j != int(i))
                    others.push_back(j);
            local.fill(in, stars, others, px, py, R);
            fitStar(fit, refined[i], px, py, local.luminance, channels, scratch);
        }
    });
    stars.swap(refined);
    if (debugLogOn()) {
        std::size_t acc = 0;
        for (std::size_t i = 0; i < stars.size(); ++i)
            acc += in.secondLook[i] && stars[i].accepted();
        debugLog("second look accepted %zu\n", acc);
    }
}

} // namespace quorvel2
