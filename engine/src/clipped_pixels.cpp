#include "clipped_pixels.h"

#include <algorithm>
#include <numeric>

namespace quorvel2 {

namespace {

// A channel's maximum held exactly by this many pixels is a flat, clipped top.
constexpr std::size_t kFlatTop = 3;
// Fewer clipped pixels than this are the peak of an unclipped star in float
// data, which a single pixel holds, not a clipped core.
constexpr std::size_t kLeastClipped = 3;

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

} // namespace

PixelMap clippedPixels(const Image &img, const SampleRange &range, const WorkingScale &scale, const ClipParams &params,
                       int threads)
{
    const int C = img.channels;
    const std::size_t N = img.planeSize();
    const double lo = scale.lo;
    PixelMap sat(img.width, img.height);
    // Saturation: pixels near where a channel clips.  That is the top of the
    // data range; or, in a channel that stops short of it (a 12- or 14-bit
    // camera's data in a 16-bit file, a channel scaled after it clipped), the
    // channel's own maximum when several pixels hold exactly that value: a
    // clipped core is flat, while the peak of an unclipped star is a single
    // pixel.  Not in 8-bit data, whose coarse steps tie by chance.
    std::vector<double> satLevel(std::size_t(C), lo + params.saturationFraction * scale.scale);
    if (img.bitsPerSample > 8)
        for (int c = 0; c < C; ++c) {
            const float top = range.channelTop[std::size_t(c)];
            if (top < satLevel[std::size_t(c)] && countOf(img.plane(c), N, top, threads) >= kFlatTop)
                satLevel[std::size_t(c)] = lo + params.saturationFraction * (top - lo);
        }
    parallelFor(threads, N, [&](std::size_t i0, std::size_t i1) {
        for (int c = 0; c < C; ++c)
            for (std::size_t i = i0; i < i1; ++i)
                if (img.data[c * N + i] >= satLevel[std::size_t(c)])
                    sat.v[i] = 1;
    });
    const std::size_t count = std::size_t(std::count(sat.v.begin(), sat.v.end(), std::uint8_t(1)));
    if (count < kLeastClipped)
        std::fill(sat.v.begin(), sat.v.end(), 0);
    return sat;
}

} // namespace quorvel2
