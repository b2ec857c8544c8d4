#include "detection_image.h"

#include "blur.h"

#include <algorithm>

namespace quorvel2 {

namespace {

// Star light clipped out of the smooth, this many times over.
constexpr int kClipRounds = 2;
// How far above the smooth, in noise sigma, the clip lies: the noise stays, star light goes.
constexpr float kClipSigma = 2.0f;

} // namespace

void detectionImage(const Plane &src, const NoiseMap &noise, double scale, int threads, Plane &out)
{
    const int W = src.w, H = src.h;
    const std::size_t N = std::size_t(W) * H;
    // The smooth must not contain star light, or a faint star next to a bright
    // one sits in a hole: clip the luminance at the smooth plus a little noise
    // and smooth again, twice.
    boxBlur3(src, out, scale, threads);
    const std::vector<NoiseMap::Span> cols = noise.columns(W);
    for (int round = 0; round < kClipRounds; ++round) {
        // The clipped luminance takes the smooth's place, each pixel read before it is written.
        parallelFor(threads, std::size_t(H), [&](std::size_t y0, std::size_t y1) {
            std::vector<float> sigma;
            for (std::size_t y = y0; y < y1; ++y) {
                noise.row(int(y), cols, sigma);
                for (int x = 0; x < W; ++x) {
                    const std::size_t i = y * W + x;
                    out.v[i] = std::min(src.v[i], out.v[i] + kClipSigma * sigma[x]);
                }
            }
        });
        boxBlur3(out, out, scale, threads);
    }
    parallelFor(threads, N, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            out.v[i] = src.v[i] - out.v[i];
    });
}

} // namespace quorvel2
