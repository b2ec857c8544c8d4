#include "quorvel2/starless.h"

#include "blank_area.h"
#include "blur.h"
#include "cell_grid.h"
#include "fill.h"
#include "flood.h"
#include "linear_solve.h"
#include "median.h"
#include "moffat_fit.h"
#include "noise_map.h"
#include "plane.h"
#include "quad_blind_filter.h"
#include "spikes.h"
#include "wings.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvel2 {

namespace {

// ------------------------------------------------------------------ PSF model

struct Star {
    double x = 0, y = 0;      // centre
    double alpha = 1;         // Moffat core radius
    double amp = 0;           // luminance peak
    float e1 = 0, e2 = 0;     // ellipticity (see ellR2)
    double snr = 0;           // peak / local noise
    std::array<float, 3> ampC{0, 0, 0};
    bool saturated = false;
    int satRadius = 0;
    int extent = 0;           // rendering radius
    Verdict verdict = Verdict::NoFit;
    double firstSnr = 0;      // snr of the first fit, at the PSF's width
    bool accepted() const { return verdict == Verdict::Star; }
};

// ------------------------------------------------------------------ pipeline

struct Work {
    int w = 0, h = 0, C = 1, threads = 1;
    std::vector<Plane> X;        // normalised, linear channels
    Plane L;                     // luminance
    std::vector<std::uint8_t> sat;
    NoiseMap noiseL;
    std::vector<NoiseMap> noiseC;
};

struct FieldPsf {
    double beta = 3.0;
    double fwhm = 3.0;
    // Quadratic surface of FWHM over the field, in normalised coordinates.
    std::array<double, 6> c{0, 0, 0, 0, 0, 0};
    bool surface = false;
    int w = 1, h = 1;
    double at(double x, double y) const
    {
        if (!surface)
            return fwhm;
        const double u = x / w - 0.5, v = y / h - 0.5;
        const double f = c[0] + c[1] * u + c[2] * v + c[3] * u * u + c[4] * u * v + c[5] * v * v;
        return std::clamp(f, 0.6 * fwhm, 1.6 * fwhm);
    }
};

struct Peak {
    int x, y;
    float f;
};

// Local maxima of the matched-filtered detection image above k sigma.
std::vector<Peak> findPeaks(const Plane &F, const NoiseMap &nm, double noiseGain, double k, int rad, int threads)
{
    const int w = F.w, h = F.h;
    const std::size_t bands = std::size_t((h + 31) / 32);
    std::vector<std::vector<Peak>> found(bands);
    parallelFor(threads, bands, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b)
            for (int y = int(b) * 32; y < std::min(h, int(b) * 32 + 32); ++y) {
                // The noise between two rows of the map never falls below
                // their lowest value: most pixels fail against that bound,
                // and only the rest need the noise at their own place.
                const double floorY = nm.rowFloor(y);
                for (int x = 0; x < w; ++x) {
                    const float v = F.at(x, y);
                    if (v <= k * noiseGain * floorY)
                        continue;
                    // Most pixels above that bound lose to a neighbour: that
                    // test is cheaper than the noise at their own place.
                    bool best = true;
                    for (int dy = -rad; dy <= rad && best; ++dy)
                        for (int dx = -rad; dx <= rad; ++dx) {
                            if (!dx && !dy)
                                continue;
                            const int xx = x + dx, yy = y + dy;
                            if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                                continue;
                            const float o = F.at(xx, yy);
                            // Ties go to the first pixel in raster order, so a flat top gives one peak.
                            if (o > v || (o == v && (dy < 0 || (dy == 0 && dx < 0)))) {
                                best = false;
                                break;
                            }
                        }
                    if (best && v > k * noiseGain * nm.at(x, y))
                        found[b].push_back({x, y, v});
                }
            }
    });
    std::vector<Peak> all;
    for (auto &f : found)
        all.insert(all.end(), f.begin(), f.end());
    return all;
}

// How round F's top is at (x, y), not on the outermost pixels: the ratio of
// the Hessian's shallower to its steeper curvature, 1 for a round peak, near
// 0 along a ridge, and -1 when F does not curve down both ways.
double roundness(const Plane &F, int x, int y)
{
    const double c0 = F.at(x, y);
    const double fxx = F.at(x + 1, y) + F.at(x - 1, y) - 2 * c0;
    const double fyy = F.at(x, y + 1) + F.at(x, y - 1) - 2 * c0;
    const double fxy = 0.25 * (F.at(x + 1, y + 1) - F.at(x + 1, y - 1) - F.at(x - 1, y + 1) + F.at(x - 1, y - 1));
    const double half = 0.5 * (fxx + fyy);
    const double disc = std::sqrt(std::max(0.0, 0.25 * (fxx - fyy) * (fxx - fyy) + fxy * fxy));
    const double steep = half - disc, shallow = half + disc;
    return steep < 0 && shallow < 0 ? shallow / steep : -1.0;
}

// The clipped blob nearest to (x, y): its area-equivalent radius, and its
// centre as the median of its pixel coordinates, so thin clipped spikes (and
// a blob cut by the image edge) do not drag the centre away from the core.
int saturatedRadius(const Work &wk, int x, int y, int searchR, double &cx, double &cy)
{
    int sx = -1, sy = -1;
    double best = 1e30;
    for (int yy = std::max(0, y - searchR); yy <= std::min(wk.h - 1, y + searchR); ++yy)
        for (int xx = std::max(0, x - searchR); xx <= std::min(wk.w - 1, x + searchR); ++xx)
            if (wk.sat[std::size_t(yy) * wk.w + xx]) {
                const double d = double(xx - x) * (xx - x) + double(yy - y) * (yy - y);
                if (d < best) {
                    best = d;
                    sx = xx;
                    sy = yy;
                }
            }
    if (sx < 0)
        return 0;
    // A blob larger than this around the nearest clipped pixel is not one star's core.
    constexpr int kMaxReach = 120;
    const PixelBox box{std::max(0, sx - kMaxReach), std::max(0, sy - kMaxReach), std::min(wk.w - 1, sx + kMaxReach),
                       std::min(wk.h - 1, sy + kMaxReach)};
    std::vector<int> xs, ys;
    std::vector<std::uint8_t> seen(box.area(), 0);
    floodBlob(wk.sat.data(), wk.w, box, std::size_t(sy) * wk.w + sx, seen, [&](std::size_t k) {
        xs.push_back(int(k % std::size_t(wk.w)));
        ys.push_back(int(k / std::size_t(wk.w)));
    });
    const std::size_t count = xs.size();
    cx = median(xs);
    cy = median(ys);
    return int(std::ceil(std::sqrt(double(count) / M_PI)));
}

// The clipped blobs that are the cores of stars taken: for each clipped star,
// every blob of clipped pixels (8-connected) that reaches within two PSF
// widths of its own, as a second peak on a clipped core counts as the same
// star.
std::vector<std::uint8_t> clippedCores(const Work &wk, const std::vector<Star> &stars, double fwhm)
{
    std::vector<std::uint8_t> core(wk.sat.size(), 0);
    const PixelBox image{0, 0, wk.w - 1, wk.h - 1};
    for (const Star &s : stars) {
        if (!s.accepted() || !s.saturated)
            continue;
        const double reach = s.satRadius + 2 * fwhm + 2;
        const int cx = int(std::lround(s.x)), cy = int(std::lround(s.y)), r = int(std::ceil(reach));
        for (int y = std::max(0, cy - r); y <= std::min(wk.h - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(wk.w - 1, cx + r); ++x) {
                const std::size_t k = std::size_t(y) * wk.w + x;
                if (wk.sat[k] && !core[k] && std::hypot(x - s.x, y - s.y) <= reach)
                    floodBlob(wk.sat.data(), wk.w, image, k, core, [](std::size_t) {});
            }
    }
    return core;
}

// Index of the stars taken (verdict star) by the reach of their light, for
// neighbour look-ups; other candidates are left out.
CellGrid starGrid(const std::vector<Star> &stars, int w, int h)
{
    CellGrid grid(w, h);
    for (int i = 0; i < int(stars.size()); ++i)
        if (stars[i].accepted())
            grid.add(i, stars[i].x, stars[i].y, stars[i].extent);
    return grid;
}

// Peaks of the quadratic-blind filter of `L` above k times its noise, round,
// away from the border by the filter's reach and from every peak in `known`.
std::vector<Peak> quadBlindPeaks(const Plane &L, const std::vector<Peak> &known, double sPsf, const NoiseMap &nm,
                                 double corr, double k, int rad, int threads)
{
    // Noise blurs a faint star's top: its roundness scatters well below 1.
    constexpr double kRoundness = 0.5;
    const int W = L.w, H = L.h;
    const int R = std::max(3, int(std::ceil(4.0 * sPsf)));
    if (W <= 2 * R + 2 || H <= 2 * R + 2)
        return {};
    const QuadBlindFilter filter(sPsf, R);
    Plane Q;
    filter.apply(L, Q, threads);
    const auto found = findPeaks(Q, nm, filter.gain() * corr, k, rad, threads);
    const double near = std::max(2.0, 1.4 * sPsf);
    PointIndex knownAt(W, H);
    for (const Peak &pk : known)
        knownAt.add(pk.x, pk.y);
    std::vector<Peak> out;
    for (const Peak &pk : found)
        if (pk.x >= R && pk.y >= R && pk.x < W - R && pk.y < H - R && !knownAt.anyWithin(pk.x, pk.y, near) &&
            roundness(Q, pk.x, pk.y) >= kRoundness)
            out.push_back(pk);
    return out;
}

// Whether a profile without wings (a Moffat of high beta, nearly a Gaussian)
// explains the source in `win` clearly better than the PSF's own profile,
// both with free width over the same background, a plane or, with `curved`,
// a quadratic.  A star follows the PSF; a compact knot of nebula a little
// wider than it has no such wings.
bool lacksWings(const Window &win, const FitResult &f, double beta, double sigma, double margin, bool curved)
{
    constexpr double kSmoothBeta = 20.0;
    constexpr double kClearly = 9.0; // chi-square margin, in noise units: three sigma
    const double fw = fwhmOf(f.alpha, beta);
    const FitResult psf = fitMoffat(win, f.x, f.y, f.alpha, beta, true, false, 10, margin, curved);
    const FitResult smooth = fitMoffat(win, f.x, f.y, alphaOf(fw, kSmoothBeta), kSmoothBeta, true, false, 10, margin, curved);
    return psf.ok && smooth.ok && (psf.chi2 - smooth.chi2) / (sigma * sigma) > kClearly;
}

// A clipped area is a star's core when the light around it falls off as the
// star's profile does.  Clipped nebula (a bright core past full scale) falls
// off far more slowly: with the profile fitted to it, more light is left over
// just outside the clipped area than the profile itself puts there.  The
// ring is judged in sectors, and the typical sector decides, so a bright
// neighbour on one side does not make a clipped star look like nebula.
bool clippedLikeStar(const Window &win, const FitResult &f, double beta, int satRadius, double fw, double margin)
{
    constexpr double kLeftOver = 1.0; // left-over light, as a share of the profile's, that no star leaves
    constexpr int kSectors = 8;
    const double r0 = satRadius, r1 = satRadius + 2.0 * fw;
    // The profile refitted over a plane, in the part of the window the ring needs.
    Window ring;
    ring.x0 = std::max(win.x0, int(std::floor(f.x - r1)) - 1);
    ring.y0 = std::max(win.y0, int(std::floor(f.y - r1)) - 1);
    ring.w = std::min(win.x0 + win.w, int(std::ceil(f.x + r1)) + 2) - ring.x0;
    ring.h = std::min(win.y0 + win.h, int(std::ceil(f.y + r1)) + 2) - ring.y0;
    if (ring.w < 3 || ring.h < 3)
        return false;
    ring.d.resize(std::size_t(ring.w) * ring.h);
    ring.wt.resize(ring.d.size());
    for (int j = 0; j < ring.h; ++j)
        for (int i = 0; i < ring.w; ++i) {
            const std::size_t from = std::size_t(ring.y0 - win.y0 + j) * win.w + (ring.x0 - win.x0 + i);
            ring.d[std::size_t(j) * ring.w + i] = win.d[from];
            ring.wt[std::size_t(j) * ring.w + i] = win.wt[from];
        }
    const FitResult g = fitMoffat(ring, f.x, f.y, f.alpha, beta, false, false, 10, margin);
    if (!g.ok || !(g.amp > 0))
        return false;
    // fitMoffat measures the plane from the window's centre.
    const double ox = ring.x0 + 0.5 * ring.w, oy = ring.y0 + 0.5 * ring.h;
    std::array<double, kSectors> left{}, light{};
    for (int j = 0; j < ring.h; ++j)
        for (int i = 0; i < ring.w; ++i) {
            const std::size_t l = std::size_t(j) * ring.w + i;
            const double px = ring.x0 + i, py = ring.y0 + j;
            const double r2 = ellR2(px - g.x, py - g.y, g.e1, g.e2);
            if (ring.wt[l] <= 0 || r2 < r0 * r0 || r2 > r1 * r1)
                continue;
            const double turn = std::atan2(py - g.y, px - g.x) / (2 * M_PI) + 0.5;
            const int k = std::min(kSectors - 1, int(turn * kSectors));
            const double m = g.amp * moffat(r2, g.alpha, beta);
            const double bg = g.b0 + g.bx * (px - ox) + g.by * (py - oy);
            left[k] += std::fabs(ring.d[l] - bg - m);
            light[k] += m;
        }
    std::vector<double> ratios;
    for (int k = 0; k < kSectors; ++k)
        if (light[k] > 0)
            ratios.push_back(left[k] / light[k]);
    if (ratios.empty())
        return false;
    return lowerMedian(ratios) <= kLeftOver;
}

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
int starRow(const Star &s, double beta, int y, int lo, int hi, float *out, int &x0)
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

// Radius beyond which the star's light stays below a fraction of the noise.
int extentFor(double amp, double alpha, double beta, double sigma, double fraction)
{
    const double ratio = amp / std::max(sigma * fraction, 1e-12);
    if (ratio <= 1)
        return int(std::ceil(alpha)) + 1;
    const double r = alpha * std::sqrt(std::max(0.0, std::pow(ratio, 1.0 / beta) - 1.0));
    return std::clamp(int(std::ceil(r)) + 1, 2, 300);
}

} // namespace

const char *verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Star: return "star";
    case Verdict::NoFit: return "no-fit";
    case Verdict::Drifted: return "drifted";
    case Verdict::NoCentre: return "no-centre";
    case Verdict::FaintOnBorder: return "faint-on-border";
    case Verdict::TooWide: return "too-wide";
    case Verdict::PoorFit: return "poor-fit";
    case Verdict::NoWings: return "no-wings";
    case Verdict::SameCore: return "same-core";
    case Verdict::Duplicate: return "duplicate";
    }
    return "unknown";
}

namespace {

int workerCount(const Params &P)
{
    return P.threads > 0 ? P.threads : int(std::max(1u, std::thread::hardware_concurrency()));
}

// How many pixels of a plane hold exactly `value`.
std::size_t countOf(const float *p, std::size_t n, float value, int threads)
{
    constexpr std::size_t kChunks = 64;
    std::vector<std::size_t> counts(kChunks, 0);
    parallelFor(threads, kChunks, [&](std::size_t c0, std::size_t c1) {
        for (std::size_t c = c0; c < c1; ++c) {
            std::size_t k = 0;
            for (std::size_t i = n * c / kChunks; i < n * (c + 1) / kChunks; ++i)
                k += p[i] == value;
            counts[c] = k;
        }
    });
    return std::accumulate(counts.begin(), counts.end(), std::size_t(0));
}

// The mask's value where no star light was taken.
double maskZeroOf(const Image &img)
{
    return img.isFloat ? 0.0 : std::max(0.0, img.typeRange().first);
}

// `blank` marks the pixels that hold no data (filled in `img`), or is empty:
// the fits give them no weight.
std::string removeFromFilled(Image &img, Image &mask, const std::vector<std::uint8_t> &blank, const Params &P,
                             const std::function<void(double)> &progress, RemovalStats *stats)
{
    // Stage timings on stderr, for profiling.
    const bool debug = std::getenv("QUORVEL2_DEBUG") != nullptr;
    const auto tStart = std::chrono::steady_clock::now();
    auto report = [&](double f) {
        if (debug) {
            const auto t = std::chrono::steady_clock::now();
            std::fprintf(stderr, "[%.0f%% at %.2f s]\n", f * 100, std::chrono::duration<double>(t - tStart).count());
        }
        if (progress)
            progress(std::clamp(f, 0.0, 1.0));
    };
    Work wk;
    wk.w = img.width;
    wk.h = img.height;
    wk.C = img.channels;
    const int W = wk.w, H = wk.h, C = wk.C;
    const std::size_t N = std::size_t(W) * H;
    wk.threads = workerCount(P);
    const int T = wk.threads;
    if (C != 1 && C != 3)
        return "unsupported channel count";
    if (img.data.size() != N * C)
        return "inconsistent image buffers";
    report(0.0);

    // --- scale and stretch -------------------------------------------------
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    std::vector<float> channelTop(static_cast<std::size_t>(C)); // each channel's largest value
    {
        // The range in chunks of each channel, side by side; min and max do
        // not care in which order.
        constexpr std::size_t kChunks = 64;
        std::vector<float> los(kChunks * C), his(kChunks * C);
        parallelFor(T, los.size(), [&](std::size_t k0, std::size_t k1) {
            for (std::size_t k = k0; k < k1; ++k) {
                const float *p = img.plane(int(k / kChunks));
                const std::size_t c = k % kChunks;
                float a = std::numeric_limits<float>::max(), b = -a;
                for (std::size_t i = N * c / kChunks; i < N * (c + 1) / kChunks; ++i) {
                    a = std::min(a, p[i]);
                    b = std::max(b, p[i]);
                }
                los[k] = a;
                his[k] = b;
            }
        });
        lo = *std::min_element(los.begin(), los.end());
        hi = *std::max_element(his.begin(), his.end());
        for (int c = 0; c < C; ++c)
            channelTop[std::size_t(c)] = *std::max_element(his.begin() + c * kChunks, his.begin() + (c + 1) * kChunks);
    }
    mask = Image();
    mask.format = img.format;
    mask.width = W;
    mask.height = H;
    mask.channels = 1;
    mask.bitsPerSample = img.bitsPerSample;
    mask.isFloat = img.isFloat;
    mask.isSigned = img.isSigned;
    mask.tiff = img.tiff;
    mask.png = img.png;
    mask.jpeg = img.jpeg;
    mask.fits = img.fits;
    mask.fits.blank.reset(); // every pixel of the mask holds a value
    mask.tiff.photometric = 1;
    mask.tiff.icc.clear();
    mask.png.icc.clear();
    mask.data.assign(N, 0.f);
    const auto [tlo, thi] = img.typeRange();
    const double maskFull = img.isFloat ? 1.0 : thi;
    const double maskZero = maskZeroOf(img);
    std::fill(mask.data.begin(), mask.data.end(), float(maskZero));
    if (!(hi > lo)) {
        report(1.0);
        return {}; // a flat image has no stars
    }
    // Normalise against the file's range where it has one: the darkest pixel
    // of a stretched image can sit well above zero, which must not make its
    // sky look dark.  The range of 32-bit integers says nothing of where the
    // data's full scale lies: a 16-bit camera's frames are often kept in them,
    // and are scaled as they would be in 16 bits; larger data by their own
    // range, as floating point is beyond its conventional 0 to 1.
    const bool wideIntegers = !img.isFloat && img.format == FileFormat::Fits && img.fits.bitpix == 32;
    if (img.isFloat || wideIntegers) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, img.isFloat ? 1.0 : 65535.0);
    } else {
        lo = std::min(lo, std::max(0.0, tlo));
        hi = std::max(hi, thi);
    }
    const double scale = hi - lo;
    // Median of the normalised luminance decides linear or stretched data.
    std::vector<float> sample;
    sample.reserve(N / 7 + 1);
    for (std::size_t i = 0; i < N; i += 7) {
        double s = 0;
        for (int c = 0; c < C; ++c)
            s += img.data[c * N + i];
        sample.push_back(float((s / C - lo) / scale));
    }
    const double med = median(sample);
    sample = {};
    const bool stretched = med > P.stretchedMedian;
    // Inverse of an asinh-like stretch, lin = sinh(k x) / sinh(k), with k chosen
    // so the median lands at a typical linear sky level.  Exactly invertible.
    double k = 0;
    if (stretched) {
        double a = 1e-3, b = 60;
        for (int i = 0; i < 100; ++i) {
            const double m = 0.5 * (a + b);
            const double v = std::sinh(m * med) / std::sinh(m);
            (v > P.linearTarget ? a : b) = m;
        }
        k = 0.5 * (a + b);
        if (debug)
            std::fprintf(stderr, "stretched: median %.4f, inverse stretch k %.3f\n", med, k);
    }
    const double sinhK = stretched ? std::sinh(k) : 1.0;
    auto toWork = [&](double v) {
        const double x = (v - lo) / scale;
        return stretched ? std::sinh(k * x) / sinhK : x;
    };
    auto fromWork = [&](double x) {
        const double y = stretched ? std::asinh(x * sinhK) / k : x;
        return lo + y * scale;
    };

    wk.X.resize(C);
    for (int c = 0; c < C; ++c) {
        wk.X[c] = Plane(W, H);
        parallelFor(T, N, [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i)
                wk.X[c].v[i] = float(toWork(img.data[c * N + i]));
        });
    }
    wk.L = Plane(W, H);
    parallelFor(T, N, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            float s = 0;
            for (int c = 0; c < C; ++c)
                s += wk.X[c].v[i];
            wk.L.v[i] = s / float(C);
        }
    });
    // Saturation: pixels near where a channel clips.  That is the top of the
    // data range; or, in a channel that stops short of it (a 12- or 14-bit
    // camera's data in a 16-bit file, a channel scaled after it clipped), the
    // channel's own maximum when several pixels hold exactly that value: a
    // clipped core is flat, while the peak of an unclipped star is a single
    // pixel.  Not in 8-bit data, whose coarse steps tie by chance.
    wk.sat.assign(N, 0);
    std::vector<double> satLevel(std::size_t(C), lo + P.saturationFraction * scale);
    if (img.bitsPerSample > 8)
        for (int c = 0; c < C; ++c) {
            constexpr std::size_t kFlatTop = 3;
            const float top = channelTop[std::size_t(c)];
            if (top < satLevel[std::size_t(c)] && countOf(img.plane(c), N, top, T) >= kFlatTop)
                satLevel[std::size_t(c)] = lo + P.saturationFraction * (top - lo);
        }
    parallelFor(T, N, [&](std::size_t i0, std::size_t i1) {
        for (int c = 0; c < C; ++c)
            for (std::size_t i = i0; i < i1; ++i)
                if (img.data[c * N + i] >= satLevel[std::size_t(c)])
                    wk.sat[i] = 1;
    });
    const std::size_t satCount = std::size_t(std::count(wk.sat.begin(), wk.sat.end(), std::uint8_t(1)));
    // A lone maximum in unclipped float data is a star peak, not a clipped core.
    const bool clipped = satCount >= 3;
    if (!clipped)
        std::fill(wk.sat.begin(), wk.sat.end(), 0);
    // What no fit may draw on: clipped pixels, and pixels without data.
    const std::uint8_t *noData = blank.empty() ? nullptr : blank.data();
    std::vector<std::uint8_t> satOrBlank;
    const std::uint8_t *unseen = wk.sat.data();
    if (noData) {
        satOrBlank = wk.sat;
        for (std::size_t i = 0; i < N; ++i)
            satOrBlank[i] |= noData[i];
        unseen = satOrBlank.data();
    }
    report(0.05);

    // --- noise --------------------------------------------------------------
    // Quantisation step of integer data, mapped into working units at a given level.
    const double quantum = img.isFloat ? 0.0 : (img.format == FileFormat::Fits ? std::fabs(img.fits.bscale) : 1.0);
    const QuantisationNoise floorAt{quantum, scale, stretched, k, sinhK};
    wk.noiseL = noiseMap(wk.L.v.data(), W, H, P.noiseTile, T, floorAt);
    wk.noiseC.resize(C);
    double meanNoiseScale = 1.0;
    if (C > 1) {
        for (int c = 0; c < C; ++c)
            wk.noiseC[c] = noiseMap(wk.X[c].v.data(), W, H, P.noiseTile, T, floorAt);
        // Per-channel noise relative to luminance noise, used for the mask level.
        double sc = 0, sl = 0;
        for (std::size_t i = 0; i < wk.noiseL.g.size(); ++i) {
            sl += wk.noiseL.g[i];
            for (int c = 0; c < C; ++c)
                sc += wk.noiseC[c].g[i] / C;
        }
        meanNoiseScale = sl > 0 ? sc / sl : 1.0;
    } else {
        wk.noiseC[0] = wk.noiseL;
    }
    report(0.12);

    // --- detection image ----------------------------------------------------
    // The smooth must not contain star light, or a faint star next to a bright
    // one sits in a hole: clip the luminance at the smooth plus a little noise
    // and smooth again, twice.
    auto detectionImage = [&](const Plane &src, Plane &out, double scale) {
        boxBlur3(src, out, scale, T);
        Plane clipped(W, H); // reused: a fresh plane of this size costs its page faults again
        const std::vector<NoiseMap::Span> cols = wk.noiseL.columns(W);
        for (int round = 0; round < 2; ++round) {
            parallelFor(T, std::size_t(H), [&](std::size_t y0, std::size_t y1) {
                std::vector<float> noise;
                for (std::size_t y = y0; y < y1; ++y) {
                    wk.noiseL.row(int(y), cols, noise);
                    for (int x = 0; x < W; ++x) {
                        const std::size_t i = y * W + x;
                        clipped.v[i] = std::min(src.v[i], out.v[i] + 2.0f * noise[x]);
                    }
                }
            });
            boxBlur3(clipped, out, scale, T);
        }
        parallelFor(T, N, [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i)
                out.v[i] = src.v[i] - out.v[i];
        });
    };
    Plane D;
    detectionImage(wk.L, D, P.backgroundScale);
    report(0.2);

    // Window extraction around a point from a plane, with the unseen pixels ignored.
    auto makeWindow = [&](const Plane &pl, int cx, int cy, int r, Window &win) {
        cx = std::clamp(cx, pl.ox, pl.ox + pl.w - 1);
        cy = std::clamp(cy, pl.oy, pl.oy + pl.h - 1);
        win.x0 = std::max(pl.ox, cx - r);
        win.y0 = std::max(pl.oy, cy - r);
        const int x1 = std::min(pl.ox + pl.w - 1, cx + r), y1 = std::min(pl.oy + pl.h - 1, cy + r);
        win.w = x1 - win.x0 + 1;
        win.h = y1 - win.y0 + 1;
        win.d.resize(std::size_t(win.w) * win.h);
        win.wt.resize(win.d.size());
        for (int j = 0; j < win.h; ++j)
            for (int i = 0; i < win.w; ++i) {
                const std::size_t k2 = std::size_t(win.y0 + j) * W + win.x0 + i;
                win.d[j * win.w + i] = pl.at(win.x0 + i, win.y0 + j);
                win.wt[j * win.w + i] = unseen[k2] ? 0.f : 1.f;
            }
    };

    // --- PSF from bright isolated stars -------------------------------------
    FieldPsf psf;
    psf.w = W;
    psf.h = H;
    {
        Plane F;
        gaussBlur(D, F, 1.0, T);
        const double g = gaussNoiseGain(1.0);
        auto peaks = findPeaks(F, wk.noiseL, g, std::max(20.0, P.detectSigma * 3), 3, T);
        std::sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) {
            return a.f != b.f ? a.f > b.f : (a.y != b.y ? a.y < b.y : a.x < b.x);
        });
        // Isolation against all reasonably bright peaks.
        PointIndex iso(W, H);
        for (const auto &p : peaks)
            iso.add(p.x, p.y);
        std::vector<int> chosen;
        for (int i = 0; i < int(peaks.size()) && chosen.size() < 400; ++i) {
            const auto &p = peaks[i];
            if (p.x < 15 || p.y < 15 || p.x >= W - 15 || p.y >= H - 15)
                continue;
            double sx, sy;
            if (saturatedRadius(wk, p.x, p.y, 12, sx, sy) > 0)
                continue;
            if (!iso.anyCloser(p.x, p.y, 12, i))
                chosen.push_back(i);
        }
        // Beta from the brightest stars only: fainter ones cannot tell beta from width.
        const std::size_t nBright = std::min<std::size_t>(chosen.size(), 60);
        std::vector<FitResult> fits(chosen.size());
        parallelFor(T, nBright, [&](std::size_t a, std::size_t b) {
            Window win;
            for (std::size_t i = a; i < b; ++i) {
                const auto &p = peaks[chosen[i]];
                makeWindow(wk.L, p.x, p.y, 10, win);
                fits[i] = fitMoffat(win, p.x, p.y, 1.5, 3.0, true, true, 40);
            }
        });
        std::vector<double> be;
        for (std::size_t i = 0; i < nBright; ++i)
            if (fits[i].ok && fits[i].amp > 0 && fits[i].beta > 1.21 && fits[i].beta < 7.99)
                be.push_back(fits[i].beta);
        if (be.size() >= 3)
            psf.beta = std::clamp(median(be), 1.5, 6.0);
        if (debug)
            std::fprintf(stderr, "psf beta %.3f from %zu\n", psf.beta, be.size());
        parallelFor(T, chosen.size(), [&](std::size_t a, std::size_t b) {
            Window win;
            for (std::size_t i = a; i < b; ++i) {
                const auto &p = peaks[chosen[i]];
                makeWindow(wk.L, p.x, p.y, 10, win);
                fits[i] = fitMoffat(win, p.x, p.y, alphaOf(3.0, psf.beta), psf.beta, true, false, 30);
            }
        });
        // The brightest unsaturated sources are nearly all stars; faint compact
        // nebula knots can outnumber stars among the rest.
        std::vector<std::size_t> order(fits.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return fits[a].amp > fits[b].amp;
        });
        if (order.size() > 80)
            order.resize(80);
        std::sort(order.begin(), order.end());
        std::vector<double> fw;
        std::vector<std::array<double, 3>> pts;
        for (std::size_t i : order) {
            const auto &f = fits[i];
            if (!f.ok || f.amp <= 0)
                continue;
            const double fwhm = fwhmOf(f.alpha, f.beta);
            if (fwhm < 0.7 || fwhm > 15)
                continue;
            fw.push_back(fwhm);
            pts.push_back({f.x, f.y, fwhm});
        }
        if (fw.size() >= 5) {
            // Stars crowd around one width while knots and nebula spread over
            // larger ones: take the densest 30 % wide bin, not the median.
            std::vector<double> sorted = fw;
            std::sort(sorted.begin(), sorted.end());
            std::size_t bestI = 0, bestN = 0;
            for (std::size_t i = 0, j = 0; i < sorted.size(); ++i) {
                j = std::max(j, i);
                while (j + 1 < sorted.size() && sorted[j + 1] <= sorted[i] * 1.3)
                    ++j;
                if (j - i + 1 > bestN) {
                    bestN = j - i + 1;
                    bestI = i;
                }
            }
            psf.fwhm = sorted[bestI + bestN / 2];
            std::vector<std::array<double, 3>> keep;
            for (const auto &pt : pts)
                if (pt[2] > 0.7 * psf.fwhm && pt[2] < 1.45 * psf.fwhm)
                    keep.push_back(pt);
            pts.swap(keep);
            // Field variation: robust quadratic surface when enough stars are spread over the field.
            if (pts.size() >= 30) {
                std::vector<std::uint8_t> use(pts.size(), 1);
                for (int round = 0; round < 3; ++round) {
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
                        A[r * 6 + r] += 1e-9;
                    if (!solve(A, b, 6))
                        break;
                    std::copy(b, b + 6, psf.c.begin());
                    psf.surface = true;
                    std::vector<double> res;
                    for (std::size_t i = 0; i < pts.size(); ++i)
                        res.push_back(std::fabs(pts[i][2] - psf.at(pts[i][0], pts[i][1])));
                    const double mad = medianOf(res) * kMadToSigma + 1e-6;
                    for (std::size_t i = 0; i < pts.size(); ++i)
                        use[i] = res[i] < 3 * mad;
                }
            }
        }
    }
    if (debug)
        std::fprintf(stderr, "psf fwhm %.3f, surface %s: centre %.3f, corners %.3f %.3f %.3f %.3f\n", psf.fwhm,
                     psf.surface ? "yes" : "no", psf.at(W / 2, H / 2), psf.at(0, 0), psf.at(W - 1, 0), psf.at(0, H - 1),
                     psf.at(W - 1, H - 1));
    report(0.3);

    // A peak among pixels without data is what their fill makes of the data
    // beside it, unless data lies within a PSF width: then it is a star cut
    // by the border, and its light on that data is taken off like any other.
    auto fillMade = [&, reach = std::max(1, int(std::ceil(psf.fwhm)))](const Peak &p) {
        if (!noData[std::size_t(p.y) * W + p.x])
            return false;
        for (int y = std::max(0, p.y - reach); y <= std::min(H - 1, p.y + reach); ++y)
            for (int x = std::max(0, p.x - reach); x <= std::min(W - 1, p.x + reach); ++x)
                if (!noData[std::size_t(y) * W + x] && (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) <= reach * reach)
                    return false;
        return true;
    };

    // --- candidates -----------------------------------------------------------
    // Wide stars need a wider smooth, or it takes their own light away.
    const double detectScale = std::max(P.backgroundScale, 2.5 * psf.fwhm);
    if (detectScale > 1.1 * P.backgroundScale)
        detectionImage(wk.L, D, detectScale);
    const double sPsf = std::max(0.6, psf.fwhm / 2.3548);
    std::vector<Peak> peaks;
    double corr = 1.0;
    {
        Plane F;
        gaussBlur(D, F, sPsf, T);
        // Smoothing shrinks white noise by the kernel's gain, but shrinks
        // correlated noise (JPEG, resampled or drizzled data) much less.  How
        // much 2x2 binning lowers the noise tells the two apart.
        if (W >= 64 && H >= 64) {
            const int bw = W / 2, bh = H / 2;
            std::vector<float> bin(std::size_t(bw) * bh);
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x)
                    bin[std::size_t(y) * bw + x] = 0.25f * (wk.L.at(2 * x, 2 * y) + wk.L.at(2 * x + 1, 2 * y) +
                                                            wk.L.at(2 * x, 2 * y + 1) + wk.L.at(2 * x + 1, 2 * y + 1));
            const NoiseMap nb = noiseMap(bin.data(), bw, bh, std::max(8, P.noiseTile / 2), T, QuantisationNoise{});
            // Nebula and faint stars lift the binned noise too, most where
            // the sky is busiest; the quietest tiles show the noise itself.
            std::vector<float> ratio;
            if (nb.gw == wk.noiseL.gw && nb.gh == wk.noiseL.gh)
                for (std::size_t i = 0; i < nb.g.size(); ++i)
                    ratio.push_back(2.f * nb.g[i] / std::max(1e-30f, wk.noiseL.g[i]));
            if (ratio.size() >= 8) {
                corr = std::clamp(double(orderStatistic(ratio, ratio.size() / 5)), 1.0, 4.0);
            } else {
                corr = std::clamp(2.0 * double(medianOf(nb.g)) / std::max(1e-30, double(medianOf(wk.noiseL.g))), 1.0, 4.0);
            }
        }
        if (debug)
            std::fprintf(stderr, "noise correlation %.3f\n", corr);
        const int peakRad = std::max(1, int(std::lround(psf.fwhm * 0.5)));
        peaks = findPeaks(F, wk.noiseL, gaussNoiseGain(sPsf) * corr, P.detectSigma, peakRad, T);
        {
            // A star on the flank of bright nebula sits on a slope of F and
            // makes no peak there; the quadratic-blind filter sees no slope.
            // Its noise gain is higher, and the fits below refuse most of
            // what nebula makes of it, so its threshold sits a little above.
            constexpr double kFlankFactor = 1.5; // threshold, relative to detect_sigma
            const auto more = quadBlindPeaks(wk.L, peaks, sPsf, wk.noiseL, corr, P.detectSigma * kFlankFactor, peakRad, T);
            peaks.insert(peaks.end(), more.begin(), more.end());
            if (debug)
                std::fprintf(stderr, "flank peaks: %zu new\n", more.size());
        }
        if (noData)
            std::erase_if(peaks, fillMade);
    }
    D = Plane();
    report(0.38);

    // --- fitting ------------------------------------------------------------
    std::vector<Star> stars(peaks.size());
    const double beta = psf.beta;
    // Faint sources a little wider than the PSF get the wing test below.
    constexpr double kKnotTestSigma = 30, kKnotTestWidth = 1.05;
    // Sources this bright that fit too wide or off their peak get a look at their core alone.
    constexpr double kCoreLookSigma = 8;
    // A free width below this share of the PSF's is the background's doing, not the star's.
    constexpr double kNarrowRatio = 0.85;
    auto fitStar = [&](Star &s, int px, int py, const std::vector<Plane> &src, const Plane &lum, Window &win,
                       std::vector<Window> &cw) {
        const double sigma = std::max(1e-12, double(wk.noiseL.at(px, py)));
        const double fwLocal = psf.at(px, py);
        const double alphaLocal = alphaOf(fwLocal, beta);
        // How far a fit may move from the peak before it counts as another source's.
        const double driftLimit = std::max(1.5, 0.7 * fwLocal);
        double cx = px, cy = py;
        const int satR = saturatedRadius(wk, px, py, int(std::ceil(fwLocal * 2)) + 2, cx, cy);
        s.saturated = satR > 0;
        s.satRadius = satR;
        const int R = std::clamp(int(std::ceil(1.3 * fwLocal + s.satRadius * 1.5)) + 2, 3, 80);
        makeWindow(lum, int(std::lround(cx)), int(std::lround(cy)), R, win);
        double pkv = 0;
        for (std::size_t i = 0; i < win.d.size(); ++i)
            pkv = std::max(pkv, double(win.d[i]));
        const bool freeW = !s.saturated;
        // A window cut by the image border may hold a star centred on or just
        // past the border's last pixels; a clipped one may sit further out.
        const bool atBorder = win.x0 == 0 || win.y0 == 0 || win.x0 + win.w == W || win.y0 + win.h == H;
        const double margin = !atBorder ? 0.0 : s.saturated ? s.satRadius + fwLocal : 0.5 * fwLocal;
        FitResult f = fitMoffat(win, cx, cy, alphaLocal, beta, false, false, 5, margin);
        s.snr = f.amp / sigma;
        // Faint sources get their width fitted too: compact nebula structure passes
        // any test made at the PSF's own width, and is told apart only by its size.
        const double snrFirst = s.snr;
        s.firstSnr = snrFirst;
        if (freeW && snrFirst > 3) {
            FitResult g = fitMoffat(win, f.x, f.y, f.alpha, beta, true, false, 8, margin);
            if (g.ok)
                f = g;
            // No star is narrower than the PSF.  One that fits so beside a
            // ridge of nebula has a plane under it that rises into the ridge
            // and cuts its wings off.  Over a curved background, at the
            // PSF's own width, it comes out whole.
            if (f.ok && f.amp > 0 && fwhmOf(f.alpha, beta) < kNarrowRatio * fwLocal) {
                const FitResult h = fitMoffat(win, f.x, f.y, alphaLocal, beta, false, false, 8, margin, true);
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
        auto wideRadius = [&](const FitResult &fr) {
            return std::min(std::max(R, extentFor(fr.amp, fr.alpha, beta, sigma, 1.0)),
                            int(std::ceil(4.0 * fwLocal + 1.5 * s.satRadius)) + 2);
        };
        if (f.ok && f.amp > 0 && f.amp / sigma > 50) {
            const int Rw = wideRadius(f);
            if (Rw > R + 1) {
                Window big;
                makeWindow(lum, int(std::lround(cx)), int(std::lround(cy)), Rw, big);
                FitResult g = fitMoffat(big, f.x, f.y, f.alpha, beta, freeW, false, 10, margin, true);
                if (g.ok && g.amp > 0)
                    f = g;
            }
        }
        // Bright stars show the elongation of the field's PSF; a round model
        // would leave a ring of plus and minus around each of them.  Not in
        // stretched data: there the inverse stretch is only a guess, and the
        // extra freedom follows what it leaves of the profile instead.
        if (!stretched && f.ok && f.amp > 0 && f.amp / sigma > P.ellipseSigma) {
            Window ew;
            makeWindow(lum, int(std::lround(cx)), int(std::lround(cy)), wideRadius(f), ew);
            FitResult g = fitMoffat(ew, f.x, f.y, f.alpha, beta, freeW, false, 10, margin, true, true);
            if (g.ok && g.amp > 0)
                f = g;
        }
        s.verdict = Verdict::NoFit;
        auto reject = [&](Verdict v) { s.verdict = v; };
        // The star's position, width and brightness from a fit.
        auto take = [&](const FitResult &fr) {
            s.x = fr.x;
            s.y = fr.y;
            s.alpha = fr.alpha;
            s.amp = fr.amp;
            s.snr = fr.amp / sigma;
        };
        // A star beside a steep filament or on a small bump of nebula: the
        // window's plane, or even its curve, cannot follow that structure,
        // and the fit takes it up as width or runs off to it.  The core
        // alone, in a window about as wide as the PSF, shows a star's own
        // width there; nebula structure still fits wide.  The detection
        // image's peak of such a star lies off its centre, toward the slope,
        // so the core may lie as far from that peak as any fit may move.
        // Takes the core's fit into `fr` when it is a star's.
        auto coreLook = [&](FitResult &fr) {
            if (s.saturated || snrFirst < kCoreLookSigma)
                return false;
            Window core;
            makeWindow(lum, int(std::lround(cx)), int(std::lround(cy)), std::max(3, int(std::ceil(0.8 * fwLocal))), core);
            const FitResult g = fitMoffat(core, cx, cy, alphaLocal, beta, false, false, 5);
            if (!g.ok)
                return false;
            // So few pixels leave the width loose: it tells a star from
            // nebula, and the fit at the PSF's own width is the star's model.
            const FitResult h = fitMoffat(core, g.x, g.y, alphaLocal, beta, true, false, 8);
            const double hw = h.ok ? fwhmOf(h.alpha, beta) : 0;
            if (!h.ok || h.amp < kCoreLookSigma * sigma || std::hypot(h.x - cx, h.y - cy) > driftLimit ||
                hw < 0.7 * fwLocal || hw > P.extendedRatio * fwLocal || h.coreRms > P.fitMaxChi * sigma + 0.12 * h.amp)
                return false;
            fr = g;
            take(g);
            s.e1 = s.e2 = 0;
            return true;
        };
        if (!f.ok || f.amp <= 0)
            return reject(Verdict::NoFit);
        take(f);
        s.e1 = float(f.e1);
        s.e2 = float(f.e2);
        if (std::hypot(f.x - cx, f.y - cy) > driftLimit + s.satRadius && !coreLook(f))
            return reject(Verdict::Drifted); // drifted to another source
        const double fw = fwhmOf(f.alpha, beta);
        // Pinned to the limit of where the centre may go: no centred source
        // there.  On a side at the image border that limit lies past it.
        if (!s.saturated) {
            auto past = [&](bool border) { return border ? margin : 0.0; };
            if (f.x <= win.x0 + 0.01 - past(win.x0 == 0) || f.y <= win.y0 + 0.01 - past(win.y0 == 0) ||
                f.x >= win.x0 + win.w - 1.01 + past(win.x0 + win.w == W) ||
                f.y >= win.y0 + win.h - 1.01 + past(win.y0 + win.h == H))
                return reject(Verdict::NoCentre);
            // The smooth under the detection image is least sure at the
            // border, and a faint source on the last row or column is more
            // often that than a star: only a clear one counts there.
            const bool onBorder = f.x <= 0 || f.y <= 0 || f.x >= W - 1 || f.y >= H - 1;
            if (onBorder && f.amp < 3.0 * P.detectSigma * sigma)
                return reject(Verdict::FaintOnBorder);
        }
        // A faint star's fitted width scatters widely: allow it a little more
        // room, not so much that faint nebula structure passes as stars.
        const double widthLimit = P.extendedRatio * (snrFirst > 6 ? 1.0 : 1.2);
        if (!s.saturated && fw > widthLimit * fwLocal && fw < 2.2 * fwLocal && f.amp >= 3.0 * P.detectSigma * sigma) {
            // A star on a nebula ridge or bump looks wide against a plane.
            // Against a curved background, in a window wide enough that the
            // curve cannot take a compact knot's own shape, it shows its true
            // width.  When stars are as wide as the smallest knots, a knot
            // passes that too, but its light falls off without the PSF's
            // wings.  Sources more than twice too wide are nebula whatever
            // the background.
            Window cwin;
            const int Rq = std::max(R, int(std::ceil(2.5 * fwLocal)) + 2);
            makeWindow(lum, int(std::lround(cx)), int(std::lround(cy)), Rq, cwin);
            FitResult g = fitMoffat(cwin, cx, cy, alphaLocal, beta, true, false, 8, 0.0, true);
            if (!g.ok || g.amp <= 0 || std::hypot(g.x - cx, g.y - cy) > driftLimit ||
                fwhmOf(g.alpha, beta) > widthLimit * fwLocal || g.amp < 3.0 * P.detectSigma * sigma ||
                lacksWings(cwin, g, beta, sigma, 0.0, true)) {
                if (!coreLook(g))
                    return reject(Verdict::TooWide); // wider than the PSF: nebula knot or galaxy, not a star
            }
            f = g;
            take(f);
        }
        if (!s.saturated && fwhmOf(f.alpha, beta) > widthLimit * fwLocal && !coreLook(f))
            return reject(Verdict::TooWide); // wider than the PSF: nebula knot or galaxy, not a star
        if (!s.saturated && f.coreRms > P.fitMaxChi * sigma + 0.12 * f.amp)
            return reject(Verdict::PoorFit); // the star model does not explain it
        if (!s.saturated && f.amp < kKnotTestSigma * sigma && fwhmOf(f.alpha, beta) > kKnotTestWidth * fwLocal &&
            lacksWings(win, f, beta, sigma, margin, false))
            return reject(Verdict::NoWings); // a compact knot of nebula: its light falls off without the PSF's wings
        if (s.saturated && !clippedLikeStar(win, f, beta, s.satRadius, fwLocal, margin))
            return reject(Verdict::TooWide); // clipped nebula, not a star's core
        if (s.saturated)
            s.amp = std::max(s.amp, pkv - f.b0);
        s.verdict = Verdict::Star;
        // A star fitted over a plane has its brightness, in luminance and in
        // each channel, measured again close in: the fitted shape over a
        // plane, in a window one FWHM to each side.  The fit's window is
        // wider, and nebula bends across it more than a plane follows, which
        // biases the brightness.  A star fitted over a curve keeps the fit's
        // brightness: on a bump of nebula a plane close in would still cut
        // into the bump.  A clipped star's core carries no weight, and its
        // brightness comes from the fit's wider window.
        const bool fromCore = !s.saturated && !f.curved;
        const int ax = int(std::lround(fromCore ? f.x : cx)), ay = int(std::lround(fromCore ? f.y : cy));
        const int Ra = fromCore ? std::max(3, int(std::ceil(fwLocal))) : R;
        std::vector<float> prof;
        // The fitted shape over `w`; every plane's window at one place has the same pixels.
        auto shapeOver = [&](const Window &w) {
            prof.resize(w.d.size());
            for (int j = 0; j < w.h; ++j)
                for (int i = 0; i < w.w; ++i) {
                    const double dx = w.x0 + i - f.x, dy = w.y0 + j - f.y;
                    prof[std::size_t(j) * w.w + i] = float(moffat(ellR2(dx, dy, f.e1, f.e2), f.alpha, beta));
                }
        };
        if (fromCore) {
            Window core;
            makeWindow(lum, ax, ay, Ra, core);
            shapeOver(core);
            const double a = fitAmplitude(core, prof);
            if (a > 0) {
                f.amp = a;
                s.amp = a;
                s.snr = a / sigma;
            }
        }
        if (C == 1) {
            s.ampC[0] = float(f.amp);
        } else {
            for (int c = 0; c < C; ++c) {
                makeWindow(src[c], ax, ay, Ra, cw[c]);
                if (c == 0 && !fromCore)
                    shapeOver(cw[0]);
                s.ampC[c] = float(std::max(0.0, fitAmplitude(cw[c], prof)));
            }
        }
        // Along its long axis an elongated star reaches further.
        const double stretch = 1.0 / std::sqrt(std::max(0.5, 1.0 - std::hypot(f.e1, f.e2)));
        s.extent = int(std::ceil(extentFor(s.amp, s.alpha, beta, sigma, 0.05) * stretch));
    };

    // Pass 1: every candidate on its own.
    parallelFor(T, peaks.size(), [&](std::size_t a, std::size_t b) {
        Window win;
        std::vector<Window> cw(C);
        for (std::size_t i = a; i < b; ++i)
            fitStar(stars[i], peaks[i].x, peaks[i].y, wk.X, wk.L, win, cw);
    });
    std::vector<std::uint8_t> merged(stars.size(), 0);
    // Two peaks on one clipped core (a spike or a bleed can make a second)
    // would each be fitted with the other taken out, and both come out far
    // too faint: keep the brighter one only, before the refits.
    {
        std::vector<int> sat;
        for (int i = 0; i < int(stars.size()); ++i)
            if (stars[i].accepted() && stars[i].saturated)
                sat.push_back(i);
        for (int i : sat)
            for (int j : sat) {
                if (i == j || !stars[i].accepted() || !stars[j].accepted())
                    continue;
                const double d = std::hypot(stars[i].x - stars[j].x, stars[i].y - stars[j].y);
                if (d >= stars[i].satRadius + stars[j].satRadius + psf.fwhm)
                    continue;
                const bool dropI = stars[i].amp < stars[j].amp || (stars[i].amp == stars[j].amp && i > j);
                stars[dropI ? i : j].verdict = Verdict::SameCore;
                merged[dropI ? i : j] = 1;
            }
    }
    report(0.55);

    // Faint stars on the wings of brighter ones make no peak of their own:
    // look again in what pass 1 leaves behind.
    std::vector<std::uint8_t> fresh(stars.size(), 0);
    {
        const CellGrid grid = starGrid(stars, W, H);
        Plane resid(W, H);
        parallelFor(T, std::size_t(H), [&](std::size_t y0, std::size_t y1) {
            std::vector<int> nb;
            std::vector<double> m(std::size_t(CellGrid::kCell));
            std::vector<float> prof(std::size_t(CellGrid::kCell));
            for (std::size_t y = y0; y < y1; ++y)
                for (int gx = 0; gx < grid.columns(); ++gx) {
                    const int x0 = gx * CellGrid::kCell, x1 = std::min(W, x0 + CellGrid::kCell) - 1;
                    grid.query(x0, int(y), x1, int(y), nb);
                    std::fill(m.begin(), m.begin() + (x1 - x0 + 1), 0.0);
                    for (int j : nb) {
                        int sx0 = 0;
                        const int n = starRow(stars[j], beta, int(y), x0, x1, prof.data(), sx0);
                        for (int i = 0; i < n; ++i)
                            m[sx0 + i - x0] += stars[j].amp * double(prof[i]);
                    }
                    for (int x = x0; x <= x1; ++x)
                        resid.at(x, int(y)) = float(wk.L.at(x, int(y)) - m[x - x0]);
                }
        });
        Plane D2, F2;
        detectionImage(resid, D2, detectScale);
        resid = Plane();
        gaussBlur(D2, F2, sPsf, T);
        D2 = Plane();
        auto more = findPeaks(F2, wk.noiseL, gaussNoiseGain(sPsf) * corr, P.detectSigma * P.secondLookFactor,
                              std::max(1, int(std::lround(psf.fwhm * 0.5))), T);
        if (noData)
            std::erase_if(more, fillMade);
        // Only peaks away from every first-look candidate are new: the others
        // were fitted already (and a rejected knot stays rejected).
        std::vector<std::array<double, 2>> seen(peaks.size());
        CellGrid seenGrid(W, H);
        for (std::size_t j = 0; j < peaks.size(); ++j) {
            seen[j] = {stars[j].accepted() ? stars[j].x : peaks[j].x, stars[j].accepted() ? stars[j].y : peaks[j].y};
            seenGrid.add(int(j), seen[j][0], seen[j][1], 3);
        }
        std::vector<int> nb;
        const double near = std::max(1.5, 0.6 * psf.fwhm);
        for (const Peak &pk : more) {
            seenGrid.query(pk.x - 3, pk.y - 3, pk.x + 3, pk.y + 3, nb);
            bool known = false;
            for (int j : nb)
                known |= std::hypot(seen[j][0] - pk.x, seen[j][1] - pk.y) < near;
            if (known)
                continue;
            peaks.push_back(pk);
            stars.emplace_back();
            fresh.push_back(1);
        }
        if (debug)
            std::fprintf(stderr, "second look: %zu peaks, %zu new\n", more.size(),
                         std::size_t(std::count(fresh.begin(), fresh.end(), std::uint8_t(1))));
    }
    report(0.6);

    // Pass 2: refit with the neighbours of pass 1 taken out, so blended stars
    // do not bias each other's fits; new candidates are fitted this way too.
    {
        const CellGrid grid = starGrid(stars, W, H);
        std::vector<Star> refined(stars.size());
        // Whether a star other than `self` puts more than `level` of light
        // somewhere into the box of half-side r around (px, py).  `near` is scratch.
        auto otherLightIn = [&](int self, int px, int py, int r, double level, std::vector<int> &near) {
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
        };
        parallelFor(T, peaks.size(), [&](std::size_t a, std::size_t b) {
            Window win;
            std::vector<Window> cw(C);
            std::vector<int> nb;
            std::vector<Plane> local(C);
            Plane localL;
            std::vector<int> others;
            // One row of the neighbourhood in double, as the neighbours come off it.
            std::vector<double> rowL, rowC[3];
            std::vector<float> prof;
            for (std::size_t i = a; i < b; ++i) {
                const int px = peaks[i].x, py = peaks[i].y;
                if (!stars[i].accepted() && !fresh[i]) {
                    // A star right beside a much brighter one can fail its first
                    // fit for the neighbour's light alone: try it again with
                    // the neighbour taken out.  Other refusals stand.
                    // Bright light from another star inside the first fit's window.
                    const int Rf = int(std::ceil(1.3 * psf.at(px, py))) + 2;
                    const bool swamped = !merged[i] && otherLightIn(int(i), px, py, Rf, 3.0 * wk.noiseL.at(px, py), nb);
                    if (!swamped) {
                        refined[i] = stars[i];
                        continue;
                    }
                }
                const int R = std::clamp(int(std::ceil(1.6 * psf.at(px, py) + stars[i].satRadius * 1.5)) + 4, 3, 84);
                // Refit only when the neighbours put noticeable light into this window.
                const bool anyOther = fresh[i] != 0 || otherLightIn(int(i), px, py, R, 0.5 * wk.noiseL.at(px, py), nb);
                if (!anyOther) {
                    refined[i] = stars[i];
                    continue;
                }
                grid.query(px - R, py - R, px + R, py + R, nb);
                // Local copies of the neighbourhood with the other stars' models removed.
                const int x0 = std::max(0, px - R), y0 = std::max(0, py - R);
                const int x1 = std::min(W - 1, px + R), y1 = std::min(H - 1, py + R);
                const int lw = x1 - x0 + 1, lh = y1 - y0 + 1;
                // One profile evaluation per neighbour and pixel serves every plane.
                auto shape = [&](Plane &dst) {
                    dst.w = lw;
                    dst.h = lh;
                    dst.ox = x0;
                    dst.oy = y0;
                    dst.v.resize(std::size_t(lw) * lh);
                };
                shape(localL);
                if (C > 1)
                    for (int c = 0; c < C; ++c)
                        shape(local[c]);
                others.clear();
                for (int j : nb)
                    if (j != int(i))
                        others.push_back(j);
                rowL.resize(std::size_t(lw));
                for (int c = 0; c < C; ++c)
                    rowC[c].resize(std::size_t(lw));
                prof.resize(std::size_t(lw));
                for (int y = y0; y <= y1; ++y) {
                    for (int x = x0; x <= x1; ++x) {
                        rowL[x - x0] = wk.L.at(x, y);
                        if (C > 1)
                            for (int c = 0; c < C; ++c)
                                rowC[c][x - x0] = wk.X[c].at(x, y);
                    }
                    for (int j : others) {
                        const Star &o = stars[j];
                        int sx0 = 0;
                        const int n = starRow(o, beta, y, x0, x1, prof.data(), sx0);
                        for (int i = 0; i < n; ++i) {
                            const double m = prof[i];
                            if (m <= 0)
                                continue;
                            rowL[sx0 + i - x0] -= o.amp * m;
                            if (C > 1)
                                for (int c = 0; c < C; ++c)
                                    rowC[c][sx0 + i - x0] -= o.ampC[c] * m;
                        }
                    }
                    for (int x = x0; x <= x1; ++x) {
                        localL.at(x, y) = float(rowL[x - x0]);
                        if (C > 1)
                            for (int c = 0; c < C; ++c)
                                local[c].at(x, y) = float(rowC[c][x - x0]);
                    }
                }
                Star s = stars[i];
                fitStar(s, px, py, C > 1 ? local : std::vector<Plane>{}, localL, win, cw);
                refined[i] = s;
            }
        });
        stars.swap(refined);
        if (debug) {
            std::size_t acc = 0;
            for (std::size_t i = 0; i < stars.size(); ++i)
                acc += fresh[i] && stars[i].accepted();
            std::fprintf(stderr, "second look accepted %zu\n", acc);
        }
    }
    report(0.72);
    // Duplicate detections of one star converge on the same centre: keep the first.
    {
        const CellGrid grid = starGrid(stars, W, H);
        std::vector<int> nb;
        for (int i = 0; i < int(stars.size()); ++i) {
            Star &s = stars[i];
            if (!s.accepted())
                continue;
            // Two peaks on one clipped core (its spikes or bleed can make a
            // second) are one star too.
            const int reach = 2 + (s.saturated ? s.satRadius : 0);
            grid.query(int(s.x) - reach, int(s.y) - reach, int(s.x) + reach, int(s.y) + reach, nb);
            for (int j : nb) {
                if (j >= i || !stars[j].accepted())
                    continue;
                const double d = std::hypot(stars[j].x - s.x, stars[j].y - s.y);
                const bool sameCore = s.saturated && stars[j].saturated && d < std::max(s.satRadius, stars[j].satRadius);
                if (d < 0.5 * psf.fwhm || sameCore) {
                    s.verdict = Verdict::Duplicate;
                    break;
                }
            }
        }
    }

    if (stats && stats->candidateLog) {
        auto &log = *stats->candidateLog;
        log.clear();
        log.reserve(stars.size());
        for (std::size_t i = 0; i < stars.size(); ++i) {
            const Star &s = stars[i];
            Candidate c;
            c.peakX = peaks[i].x;
            c.peakY = peaks[i].y;
            c.secondLook = fresh[i] != 0;
            c.verdict = s.verdict;
            if (s.verdict != Verdict::NoFit) {
                c.x = s.x;
                c.y = s.y;
                c.snr = s.snr;
                c.widthRatio = fwhmOf(s.alpha, beta) / psf.at(peaks[i].x, peaks[i].y);
            }
            c.firstSnr = s.firstSnr;
            log.push_back(c);
        }
    }

    // --- subtraction ----------------------------------------------------------
    const CellGrid grid = starGrid(stars, W, H);
    Plane model(W, H); // luminance of the removed star light
    const int band = 32;
    parallelFor(T, std::size_t((H + band - 1) / band), [&](std::size_t b0, std::size_t b1) {
        std::vector<int> nb;
        std::vector<float> prof(std::size_t(CellGrid::kCell));
        for (std::size_t b = b0; b < b1; ++b) {
            const int y0 = int(b) * band, y1 = std::min(H, y0 + band) - 1;
            for (int gx = 0; gx < grid.columns(); ++gx) {
                const int x0 = gx * CellGrid::kCell, x1 = std::min(W, x0 + CellGrid::kCell) - 1;
                grid.query(x0, y0, x1, y1, nb);
                for (int j : nb) {
                    const Star &s = stars[j];
                    const int sy0 = std::max(y0, int(std::floor(s.y - s.extent))), sy1 = std::min(y1, int(std::ceil(s.y + s.extent)));
                    for (int y = sy0; y <= sy1; ++y) {
                        int sx0 = 0;
                        const int n = starRow(s, beta, y, x0, x1, prof.data(), sx0);
                        for (int i = 0; i < n; ++i) {
                            const double m = prof[i];
                            if (m <= 0)
                                continue;
                            const int x = sx0 + i;
                            model.at(x, y) += float(s.amp * m);
                            for (int c = 0; c < C; ++c)
                                wk.X[c].at(x, y) -= float((C == 1 ? s.amp : s.ampC[c]) * m);
                        }
                    }
                }
            }
        }
    });
    report(0.78);

    // Total luminance flux of a fitted star's Moffat core.
    auto fluxOf = [&, core = M_PI / std::max(0.2, beta - 1.0)](const Star &s) { return s.amp * s.alpha * s.alpha * core; };
    // Radius inside which a star's fitted core, or its clipped area, says
    // nothing about the light around it.
    auto innerOf = [&](const Star &s) { return s.saturated ? s.satRadius + 2.0 * psf.fwhm : 0.0; };
    // The luminance with every model taken off so far.
    auto residual = [&]() {
        Plane r(W, H);
        parallelFor(T, N, [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i)
                r.v[i] = wk.L.v[i] - model.v[i];
        });
        return r;
    };

    // --- wings and halos --------------------------------------------------------
    // What the cores leave around bright stars has one shape for the whole
    // frame: measure it from the bright stars together and take it off every
    // star in proportion to its flux.
    {
        std::vector<WingSource> src;
        std::vector<int> idx;
        for (int i = 0; i < int(stars.size()); ++i) {
            const Star &s = stars[i];
            if (!s.accepted())
                continue;
            WingSource ws;
            ws.x = s.x;
            ws.y = s.y;
            ws.flux = fluxOf(s);
            ws.inner = innerOf(s);
            src.push_back(ws);
            idx.push_back(i);
        }
        Plane resid = residual();
        const WingProfile wings = fitWings(resid.v.data(), unseen, W, H, src, psf.fwhm, {P.haloFraction, P.haloWidth}, T);
        resid = Plane();
        if (debug) {
            std::fprintf(stderr, "wings:");
            for (std::size_t j = 0; j < wings.coef.size(); ++j)
                std::fprintf(stderr, " %.3g@%.1f", wings.coef[j], wings.sigma[j]);
            std::fprintf(stderr, " (broad %.4f, nebula alone %.4f; halo %.4f, nebula alone %.4f)\n", wings.broadFound,
                         wings.broadNull, wings.haloFound, wings.haloNull);
        }
        struct Reach {
            int star;
            double flux, r;
        };
        std::vector<Reach> reach;
        if (!wings.empty())
            for (std::size_t k = 0; k < src.size(); ++k) {
                const double sig = wk.noiseL.at(src[k].x, src[k].y);
                const double r = wings.reach(src[k].flux, 0.02 * sig);
                if (r > 0)
                    reach.push_back({idx[k], src[k].flux, r});
            }
        parallelFor(T, std::size_t((H + band - 1) / band), [&](std::size_t b0, std::size_t b1) {
            for (std::size_t b = b0; b < b1; ++b) {
                const int y0 = int(b) * band, y1 = std::min(H, y0 + band) - 1;
                for (const Reach &rc : reach) {
                    const Star &s = stars[rc.star];
                    const int sy0 = std::max(y0, int(std::floor(s.y - rc.r))), sy1 = std::min(y1, int(std::ceil(s.y + rc.r)));
                    const int sx0 = std::max(0, int(std::floor(s.x - rc.r))), sx1 = std::min(W - 1, int(std::ceil(s.x + rc.r)));
                    for (int y = sy0; y <= sy1; ++y)
                        for (int x = sx0; x <= sx1; ++x) {
                            const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                            if (r2 > rc.r * rc.r)
                                continue;
                            const double v = rc.flux * wings.at(r2);
                            model.at(x, y) += float(v);
                            for (int c = 0; c < C; ++c)
                                wk.X[c].at(x, y) -= float(C == 1 ? v : v * s.ampC[c] / s.amp);
                        }
                }
            }
        });
    }
    report(0.79);
    // --- diffraction spikes -------------------------------------------------------
    {
        Plane resid = residual();
        std::vector<SpikeSource> src;
        std::vector<int> idx;
        for (int i = 0; i < int(stars.size()); ++i) {
            const Star &s = stars[i];
            const double sigma = wk.noiseL.at(s.x, s.y);
            if (!s.accepted() || (!s.saturated && s.amp < 100 * sigma))
                continue;
            SpikeSource ss;
            ss.x = s.x;
            ss.y = s.y;
            ss.brightness = fluxOf(s);
            ss.inner = innerOf(s);
            ss.noise = sigma;
            src.push_back(ss);
            idx.push_back(i);
        }
        const SpikeReport spikes = findSpikes(resid.v.data(), unseen, W, H, src, psf.fwhm,
                                              [&](int x, int y, int k, double v) {
                                                  const Star &s = stars[idx[k]];
                                                  model.at(x, y) += float(v);
                                                  for (int c = 0; c < C; ++c)
                                                      wk.X[c].at(x, y) -= float(C == 1 ? v : v * s.ampC[c] / s.amp);
                                              });
        if (debug) {
            std::fprintf(stderr, "spikes: %zu directions (", spikes.angles.size());
            for (double a : spikes.angles)
                std::fprintf(stderr, " %.2f deg", a * 180 / M_PI);
            std::fprintf(stderr, " ), width %.2f px, taken off %d stars\n", spikes.width, spikes.stars);
        }
    }
    report(0.8);

    // --- inpainting of cores that subtraction cannot handle --------------------
    // Clipped areas are filled where they are a star's core; clipped nebula
    // stays as it is.
    const std::vector<std::uint8_t> cores = clippedCores(wk, stars, psf.fwhm);
    std::vector<std::uint8_t> fill = cores;
    for (const Star &s : stars) {
        if (!s.accepted())
            continue;
        const double sigma = std::max(1e-12, double(wk.noiseL.at(s.x, s.y)));
        const bool bright = s.amp / sigma > P.inpaintSigma;
        if (!bright && !s.saturated)
            continue;
        const int r = extentFor(s.amp, s.alpha, beta, sigma, P.inpaintLevel) + (s.saturated ? s.satRadius / 2 + 1 : 0);
        const int rr = std::max(r, s.satRadius + int(std::ceil(psf.fwhm)));
        for (int y = std::max(0, int(s.y) - rr); y <= std::min(H - 1, int(s.y) + rr); ++y)
            for (int x = std::max(0, int(s.x) - rr); x <= std::min(W - 1, int(s.x) + rr); ++x)
                if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= double(rr) * rr)
                    fill[std::size_t(y) * W + x] = 1;
    }
    // Grow clipped cores a little: the pixels around them are unreliable too.
    {
        const int g = std::max(1, int(std::lround(psf.fwhm * 0.5)));
        std::vector<std::uint8_t> grown = fill;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (cores[std::size_t(y) * W + x])
                    for (int dy = -g; dy <= g; ++dy)
                        for (int dx = -g; dx <= g; ++dx) {
                            const int xx = x + dx, yy = y + dy;
                            if (xx >= 0 && yy >= 0 && xx < W && yy < H)
                                grown[std::size_t(yy) * W + xx] = 1;
                        }
        fill.swap(grown);
    }
    report(0.85);

    // Connected regions, each filled in its own window.
    struct Region {
        int x0, y0, x1, y1;
        std::vector<std::uint32_t> px;
    };
    std::vector<Region> regions;
    {
        std::vector<std::uint8_t> seen(N, 0);
        for (std::size_t i = 0; i < N; ++i) {
            if (!fill[i] || seen[i])
                continue;
            Region r{W, H, -1, -1, {}};
            floodBlob(fill.data(), W, PixelBox{0, 0, W - 1, H - 1}, i, seen, [&](std::size_t k2) {
                r.px.push_back(std::uint32_t(k2));
                const int x = int(k2 % W), y = int(k2 / W);
                r.x0 = std::min(r.x0, x);
                r.x1 = std::max(r.x1, x);
                r.y0 = std::min(r.y0, y);
                r.y1 = std::max(r.y1, y);
            });
            regions.push_back(std::move(r));
        }
    }
    parallelFor(T, regions.size(), [&](std::size_t a, std::size_t b) {
        for (std::size_t ri = a; ri < b; ++ri) {
            const Region &r = regions[ri];
            const int m = std::max(8, std::max(r.x1 - r.x0, r.y1 - r.y0));
            const int x0 = std::max(0, r.x0 - m), y0 = std::max(0, r.y0 - m);
            const int x1 = std::min(W - 1, r.x1 + m), y1 = std::min(H - 1, r.y1 + m);
            const int ww = x1 - x0 + 1, hh = y1 - y0 + 1;
            for (int c = 0; c < C; ++c) {
                std::vector<float> v(std::size_t(ww) * hh), wt(v.size());
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const std::size_t k2 = std::size_t(y) * W + x;
                        const std::size_t l = std::size_t(y - y0) * ww + (x - x0);
                        v[l] = wk.X[c].v[k2];
                        wt[l] = fill[k2] || unseen[k2] ? 0.f : 1.f;
                    }
                pushPull(v, wt, ww, hh);
                for (std::uint32_t k2 : r.px) {
                    const int x = int(k2 % W), y = int(k2 / W);
                    const double n = wk.noiseC[c].at(x, y);
                    wk.X[c].v[k2] = float(v[std::size_t(y - y0) * ww + (x - x0)] + n * hashNoise(x, y, c));
                }
            }
        }
    });
    report(0.9);

    // --- mask -----------------------------------------------------------------
    const double t0 = P.maskThreshold, t1 = std::max(P.maskFull, P.maskThreshold + 1e-6);
    parallelFor(T, N, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            double m = 0;
            if (fill[i]) {
                m = 1;
            } else if (model.v[i] > 0.f) { // the threshold is positive: nothing removed, nothing masked
                const int x = int(i % W), y = int(i / W);
                const double s = model.v[i] / std::max(1e-12, wk.noiseL.at(x, y) * meanNoiseScale);
                if (s > t0)
                    m = std::clamp((s - t0) / (t1 - t0), 0.0, 1.0);
            }
            if (m > 0) {
                // Never let a masked pixel round down to zero.
                double v = maskZero + m * (maskFull - maskZero);
                if (!img.isFloat)
                    v = std::max(v, maskZero + 1.0);
                mask.data[i] = float(v);
            }
        }
    });

    // --- back to the file's scale, touching only changed pixels ----------------
    for (int c = 0; c < C; ++c) {
        parallelFor(T, N, [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) {
                if (model.v[i] == 0.f && !fill[i])
                    continue;
                img.data[c * N + i] = float(fromWork(wk.X[c].v[i]));
            }
        });
    }
    int nStars = 0;
    for (const auto &s : stars)
        nStars += s.accepted();
    if (stats) {
        stats->stretched = stretched;
        stats->candidates = int(peaks.size());
        stats->stars = nStars;
        stats->psfFwhm = psf.fwhm;
        stats->psfBeta = psf.beta;
        stats->threads = T;
    }
    report(1.0);
    return {};
}

} // namespace

std::string removeStars(Image &img, Image &mask, const Params &P, const std::function<void(double)> &progress,
                        RemovalStats *stats)
{
    const BlankArea blank = BlankArea::fill(img, workerCount(P));
    std::string err = removeFromFilled(img, mask, blank.map(), P, progress, stats);
    if (!blank.empty())
        blank.restore(img, mask, float(maskZeroOf(img)));
    return err;
}

} // namespace quorvel2
