#include "working_scale.h"

#include "data_kind.h"
#include "debug_log.h"
#include "median.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorvel2 {

namespace {

// The inverse stretch's strength is searched for between these, by halving.
constexpr double kWeakestStretch = 1e-3, kStrongestStretch = 60;
constexpr int kStretchSteps = 100;
// The largest value of a 16-bit camera's data, which 32-bit integer files often hold.
constexpr double kSixteenBitTop = 65535.0;
// Stored samples are read this many at a time, into a buffer on the stack.
constexpr std::size_t kRun = 1024;

} // namespace

SampleRange sampleRange(const Image &img, int threads)
{
    const int C = img.channels;
    const std::size_t N = img.planeSize();
    SampleRange range;
    range.channelTop.resize(std::size_t(C));
    // The range in chunks of each channel, side by side; min and max do
    // not care in which order.
    constexpr std::size_t kChunks = 64;
    std::vector<float> los(kChunks * C), his(kChunks * C);
    parallelFor(threads, los.size(), [&](std::size_t k0, std::size_t k1) {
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
    range.lo = *std::min_element(los.begin(), los.end());
    range.hi = *std::max_element(his.begin(), his.end());
    for (int c = 0; c < C; ++c)
        range.channelTop[std::size_t(c)] = *std::max_element(his.begin() + c * kChunks, his.begin() + (c + 1) * kChunks);
    return range;
}

WorkingScale workingScale(const Image &img, const SampleRange &range, const StretchParams &params,
                          const std::uint8_t *blank)
{
    double lo = range.lo, hi = range.hi;
    const auto [tlo, thi] = img.typeRange();
    // Normalise against the file's range where it has one: the darkest pixel
    // of a stretched image can sit well above zero, which must not make its
    // sky look dark.  The range of 32-bit integers says nothing of where the
    // data's full scale lies: a 16-bit camera's frames are often kept in them,
    // and are scaled as they would be in 16 bits; larger data by their own
    // range, as floating point is beyond its conventional 0 to 1.
    const bool wideIntegers = !img.isFloat && img.format == FileFormat::Fits && img.fits.bitpix == 32;
    if (img.isFloat || wideIntegers) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, img.isFloat ? 1.0 : kSixteenBitTop);
    } else {
        lo = std::min(lo, std::max(0.0, tlo));
        hi = std::max(hi, thi);
    }
    WorkingScale ws;
    ws.lo = lo;
    ws.scale = hi - lo;
    const DataKind kind = judgeDataKind({&img, lo, ws.scale, params.stretchedMedian, blank});
    // A sky clipped to black, with the light above black as dark as a
    // linear sky's, tells no strength: the stretch is taken to have put the
    // sky at a tenth of the range, where display stretches put it.
    constexpr double kDisplaySky = 0.1;
    const double med = kind.clippedSky && kind.median <= params.linearTarget ? kDisplaySky : kind.median;
    ws.stretched = kind.stretched;
    ws.why = kind.reason;
    // The benchmark of real images reads this line to show what each image was taken for.
    if (debugLogOn() || std::getenv("QUORVEL2_VERBOSE"))
        std::fprintf(stderr, "%s data: %s\n", ws.stretched ? "stretched" : "linear", kind.reason.c_str());
    if (!ws.stretched)
        return ws;
    // Inverse of an asinh-like stretch, lin = sinh(k x) / sinh(k), with k chosen
    // so the median lands at a typical linear sky level.
    double a = kWeakestStretch, b = kStrongestStretch;
    for (int i = 0; i < kStretchSteps; ++i) {
        const double m = 0.5 * (a + b);
        const double v = std::sinh(m * med) / std::sinh(m);
        (v > params.linearTarget ? a : b) = m;
    }
    ws.k = 0.5 * (a + b);
    ws.sinhK = std::sinh(ws.k);
    debugLog("stretched: median %.4f, inverse stretch k %.3f\n", med, ws.k);
    return ws;
}

QuantisationNoise WorkingScale::quantisationNoise(const Image &img) const
{
    const double quantum = img.isFloat ? 0.0 : (img.format == FileFormat::Fits ? std::fabs(img.fits.bscale) : 1.0);
    return {quantum, scale, stretched, k, sinhK};
}

void writeBack(Image &img, StoredSamples &stored, std::vector<Plane> &channels, const float *mask, float maskZero,
               const WorkingScale &scale, int threads)
{
    const std::size_t N = img.planeSize();
    const int C = img.channels;
    if (!stored.compact()) {
        img.data = stored.releaseFloats();
        for (int c = 0; c < C; ++c) {
            parallelFor(threads, N, [&](std::size_t i0, std::size_t i1) {
                for (std::size_t i = i0; i < i1; ++i)
                    if (mask[i] != maskZero)
                        img.data[c * N + i] = float(scale.fromWork(channels[c].v[i]));
            });
            channels[c] = Plane();
        }
        PlaneCache::release();
        return;
    }
    // Each channel's plane becomes the result's in place, and then moves
    // into the image, which is filled a plane at a time.
    img.data.reserve(N * std::size_t(C));
    for (int c = 0; c < C; ++c) {
        float *out = channels[c].v.data();
        parallelFor(threads, N, [&](std::size_t i0, std::size_t i1) {
            float samples[kRun];
            for (std::size_t r0 = i0; r0 < i1; r0 += kRun) {
                const std::size_t r1 = std::min(i1, r0 + kRun);
                stored.read(c, r0, r1, samples);
                for (std::size_t i = r0; i < r1; ++i)
                    out[i] = mask[i] == maskZero ? samples[i - r0] : float(scale.fromWork(out[i]));
            }
        });
        stored.drop(c);
        img.data.insert(img.data.end(), channels[c].v.begin(), channels[c].v.end());
        channels[c] = Plane();
        PlaneCache::release(); // no plane of this size is made again
    }
}

} // namespace quorvel2
