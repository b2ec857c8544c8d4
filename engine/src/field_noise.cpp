/*
 * Maps the noise of each channel and of their luminance on the same tiles, then reduces the two to
 * one ratio.
 */
#include "field_noise.h"

namespace quorvel2 {

FieldNoise measureFieldNoise(const WorkingSamples &samples, const QuantisationNoise &floor, int tile, int threads,
                             Plane &luminance)
{
    const int C = samples.channels();
    FieldNoise noise;
    noise.channels.resize(C);
    luminance = samples.luminance(threads, [&](int c, const Plane &p) {
        noise.channels[c] = noiseMap(p.v.data(), p.w, p.h, tile, threads, floor);
    });
    const Plane &L = luminance;
    noise.luminance = noiseMap(L.v.data(), L.w, L.h, tile, threads, floor);
    if (C == 1) {
        // A single channel shares the luminance's map, and channelRatio keeps its default of 1.
        noise.channels[0] = noise.luminance;
        return noise;
    }
    double sc = 0, sl = 0;
    for (std::size_t i = 0; i < noise.luminance.g.size(); ++i) {
        sl += noise.luminance.g[i];
        for (int c = 0; c < C; ++c)
            sc += noise.channels[c].g[i] / C;
    }
    // A ratio of sums, so noisier tiles weigh more: channel sums 30, 36 and 24 average 30, and
    // over a luminance sum of 20 give 1.5.
    noise.channelRatio = sl > 0 ? sc / sl : 1.0;
    return noise;
}

} // namespace quorvel2
