#include "inpainting.h"

#include "clipped_cores.h"
#include "fill.h"
#include "flood.h"
#include "neighbour_light.h"
#include "texture_fill.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// The window a region is filled in reaches past it by its own size, and at
// least this far: the fill's coarsest levels need sky around it.
constexpr int kLeastMargin = 8;
// Clipped cores grow by this many PSF widths: the pixels around them are unreliable too.
constexpr double kGrowFwhms = 0.5;
// A star this bright (peak over noise) whose model leaves its core rough,
// by this many times the noise and this share of its peak, has its core
// filled like the brightest ones.
constexpr double kRoughFrom = 20, kRoughSigma = 5, kRoughShare = 0.05;
// So does one whose model misses the shape of its core: what it leaves
// there strays this many times more than just outside, and by this share
// of its peak.
constexpr double kMisfitRatio = 3, kMisfitShare = 0.02;

// One connected region of pixels to fill.
struct Region {
    int x0, y0, x1, y1;
    std::vector<std::uint32_t> px;
};

// The regions of the pixels set to 1 in `fill`, which are set to 2 on the way.
std::vector<Region> regionsOf(std::vector<std::uint8_t> &fill, int W, int H)
{
    std::vector<Region> regions;
    for (std::size_t i = 0; i < fill.size(); ++i) {
        if (fill[i] != 1)
            continue;
        Region r{W, H, -1, -1, {}};
        floodBlobInPlace(fill.data(), W, H, i, [&](std::size_t k) {
            r.px.push_back(std::uint32_t(k));
            const int x = int(k % W), y = int(k / W);
            r.x0 = std::min(r.x0, x);
            r.x1 = std::max(r.x1, x);
            r.y0 = std::min(r.y0, y);
            r.y1 = std::max(r.y1, y);
        });
        regions.push_back(std::move(r));
    }
    return regions;
}

// What the models taken so far left of the luminance at (x, y).
double leftAt(const InpaintAreaInput &in, int x, int y)
{
    return double(in.luminance[std::size_t(y) * in.taken.w + x]) - double(in.taken.at(x, y));
}

// How rough the light a star's model left in its core is, from pixel to
// pixel: the 5-point Laplacian of what is left, within about half a PSF
// width of its centre, as the noise it would take (white noise of sigma 1
// gives a Laplacian of sigma sqrt 20).  Smooth structure under the star, a
// bump or a filament of nebula, barely reaches it.
double coreRoughness(const InpaintAreaInput &in, const Star &s)
{
    const double rc = std::max(1.5, 0.6 * in.fwhm);
    const int W = in.taken.w, H = in.taken.h;
    const auto left = [&](int x, int y) { return leftAt(in, x, y); };
    double ss = 0;
    int n = 0;
    const int R = int(std::ceil(rc));
    for (int y = std::max(1, int(s.y) - R); y <= std::min(H - 2, int(s.y) + R); ++y)
        for (int x = std::max(1, int(s.x) - R); x <= std::min(W - 2, int(s.x) + R); ++x) {
            if (std::hypot(x - s.x, y - s.y) > rc)
                continue;
            const double lap = left(x - 1, y) + left(x + 1, y) + left(x, y - 1) + left(x, y + 1) - 4 * left(x, y);
            ss += lap * lap;
            ++n;
        }
    return n ? std::sqrt(ss / n / 20.0) : 0.0;
}

// How far what a star's model left strays from its own mean, over the
// ring from r0 to r1 around the star's centre, where there are data.
// Smooth light under the star moves the mean, not the spread.
double spreadLeft(const InpaintAreaInput &in, const Star &s, double r0, double r1)
{
    const int W = in.taken.w, H = in.taken.h;
    double sum = 0, ss = 0;
    int n = 0;
    const int R = int(std::ceil(r1));
    for (int y = std::max(0, int(s.y) - R); y <= std::min(H - 1, int(s.y) + R); ++y)
        for (int x = std::max(0, int(s.x) - R); x <= std::min(W - 1, int(s.x) + R); ++x) {
            const double d = std::hypot(x - s.x, y - s.y);
            if (d < r0 || d > r1 || in.unseen.at(x, y))
                continue;
            const double v = leftAt(in, x, y);
            sum += v;
            ss += v * v;
            ++n;
        }
    return n > 1 ? std::sqrt(std::max(0.0, ss / n - (sum / n) * (sum / n))) : 0.0;
}

// How a star's model misses its core, if it does.
enum class CoreMiss { None, Rough, Misshapen };

// A star whose model leaves its core rough or misshapen: in linear data
// every star has the PSF's smooth profile, and one the model misses by so
// much, beyond its noise, holds structure of its own there: rough from
// pixel to pixel (an undersampled or damaged core), or of another shape
// (a wide or lopsided star the profile cannot follow).  Structure of the
// sky around, nebula or a neighbour, strays as much just outside the core
// as in it.
CoreMiss coreMiss(const InpaintAreaInput &in, const Star &s, double sigma)
{
    if (in.stretched || s.amp < kRoughFrom * sigma)
        return CoreMiss::None;
    const double rough = coreRoughness(in, s);
    if (rough > kRoughSigma * sigma && rough > kRoughShare * s.amp)
        return CoreMiss::Rough;
    const double rc = std::max(1.5, in.fwhm);
    const double core = spreadLeft(in, s, 0.0, rc), around = std::max(sigma, spreadLeft(in, s, 1.5 * rc, 2.5 * rc));
    return core > kMisfitRatio * around && core > kMisfitShare * s.amp ? CoreMiss::Misshapen : CoreMiss::None;
}

// Grows the clipped cores (set to 1 in `fill`) by g pixels each way; the
// pixels they grow into are set to 2, so that they are not taken for cores.
void growCores(std::vector<std::uint8_t> &fill, int W, int H, int g)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (fill[std::size_t(y) * W + x] == 1)
                for (int dy = -g; dy <= g; ++dy)
                    for (int dx = -g; dx <= g; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx >= 0 && yy >= 0 && xx < W && yy < H && !fill[std::size_t(yy) * W + xx])
                            fill[std::size_t(yy) * W + xx] = 2;
                    }
}

} // namespace

std::vector<std::uint8_t> inpaintArea(const InpaintAreaInput &in)
{
    // One buffer of flags holds it all: the clipped cores, grown, then the
    // discs of the stars whose cores are filled.
    const int W = in.clipped.w, H = in.clipped.h;
    std::vector<std::uint8_t> fill = clippedCores(in.clipped, in.stars, in.fwhm);
    growCores(fill, W, H, std::max(1, int(std::lround(in.fwhm * kGrowFwhms))));
    for (const Star &s : in.stars) {
        if (!s.accepted())
            continue;
        const double sigma = std::max(1e-12, double(in.noise.at(s.x, s.y)));
        const bool bright = s.amp / sigma > in.inpaintSigma;
        const CoreMiss miss = bright || s.saturated ? CoreMiss::None : coreMiss(in, s, sigma);
        if (!bright && !s.saturated && miss == CoreMiss::None)
            continue;
        // A clipped star's disc reaches half its clipped radius further, and
        // always a PSF width past the clipped core.  A misshapen one's
        // reaches where its model is no longer many times the noise: the
        // model misses it there too.
        const double level = miss == CoreMiss::Misshapen ? std::min(in.inpaintLevel, kRoughSigma) : in.inpaintLevel;
        const int r = extentFor(s.amp, s.alpha, in.beta, sigma, level) + (s.saturated ? s.satRadius / 2 + 1 : 0);
        const int rr = std::max(r, s.satRadius + int(std::ceil(in.fwhm)));
        for (int y = std::max(0, int(s.y) - rr); y <= std::min(H - 1, int(s.y) + rr); ++y)
            for (int x = std::max(0, int(s.x) - rr); x <= std::min(W - 1, int(s.x) + rr); ++x)
                if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= double(rr) * rr)
                    fill[std::size_t(y) * W + x] = 1;
    }
    for (std::uint8_t &f : fill)
        f = f != 0;
    return fill;
}

void inpaint(std::vector<std::uint8_t> fill, UnseenPixels unseen, const std::vector<NoiseMap> &noise,
             std::vector<Plane> &channels, int threads)
{
    const int W = channels.front().w, H = channels.front().h, C = int(channels.size());
    const std::vector<Region> regions = regionsOf(fill, W, H);
    // Pixels that lend no texture, and have no weight in the fill: the
    // filled ones and those without data.  They take the flags' place.
    std::vector<std::uint8_t> &unlent = fill;
    for (std::size_t i = 0; i < unlent.size(); ++i)
        unlent[i] |= unseen.flags[i];
    parallelFor(threads, regions.size(), [&](std::size_t a, std::size_t b) {
        for (std::size_t ri = a; ri < b; ++ri) {
            const Region &r = regions[ri];
            const TextureDonor donor = findDonor(unlent.data(), W, H, r.x0, r.y0, r.x1, r.y1);
            const int m = std::max(kLeastMargin, std::max(r.x1 - r.x0, r.y1 - r.y0));
            const int x0 = std::max(0, r.x0 - m), y0 = std::max(0, r.y0 - m);
            const int x1 = std::min(W - 1, r.x1 + m), y1 = std::min(H - 1, r.y1 + m);
            const int ww = x1 - x0 + 1, hh = y1 - y0 + 1;
            const NeighbourLight beside = neighbourLight(channels, noise, unlent.data(), {x0, y0, x1, y1}, {r.x0, r.y0, r.x1, r.y1});
            for (int c = 0; c < C; ++c) {
                const float *besideLight = beside.found() ? beside.light[std::size_t(c)].data() : nullptr;
                std::vector<float> v(std::size_t(ww) * hh), wt(v.size());
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const std::size_t k = std::size_t(y) * W + x;
                        const std::size_t l = std::size_t(y - y0) * ww + (x - x0);
                        // What is filled (here or by another worker) has no
                        // weight, and is not read; nor has a neighbour's
                        // core.  The fill is made of the sky without the
                        // neighbours' light, which is added back after.
                        const bool left = unlent[k] || (besideLight && beside.core[l]);
                        v[l] = left ? 0.f : channels[c].v[k] - (besideLight ? besideLight[l] : 0.f);
                        wt[l] = left ? 0.f : 1.f;
                    }
                pushPull(v, wt, ww, hh);
                if (besideLight)
                    for (std::size_t l = 0; l < v.size(); ++l)
                        v[l] += besideLight[l];
                for (std::uint32_t k : r.px) {
                    const int x = int(k % W), y = int(k / W);
                    const double n = noise[c].at(x, y);
                    const double t = donor.found ? borrowedTexture(channels[c], unlent.data(), x + donor.dx, y + donor.dy,
                                                                   kTextureLimit * n)
                                                 : std::nan("");
                    channels[c].v[k] = float(v[std::size_t(y - y0) * ww + (x - x0)] + (std::isnan(t) ? n * hashNoise(x, y, c) : t));
                }
            }
        }
    });
}

} // namespace quorvel2
