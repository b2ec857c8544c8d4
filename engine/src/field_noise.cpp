/*
 * Measures a noise map for the luminance and for each channel, all with the same tile size, then
 * sums them tile by tile for their ratio.
 */
#include "field_noise.h"

namespace quorvel2 {

FieldNoise measureFieldNoise(const WorkingPlanes &planes, const QuantisationNoise &floor, int tile, int threads)
{
    const Plane &L = planes.luminance;
    const int C = int(planes.channels.size());
    FieldNoise noise;
    noise.luminance = noiseMap(L.v.data(), L.w, L.h, tile, threads, floor);
    noise.channels.resize(C);
    // A lone channel reuses the luminance's map, and channelRatio keeps its default of 1.
    if (C == 1) {
        noise.channels[0] = noise.luminance;
        return noise;
    }
    for (int c = 0; c < C; ++c)
        noise.channels[c] = noiseMap(planes.channels[c].v.data(), L.w, L.h, tile, threads, floor);
    double sc = 0, sl = 0;
    for (std::size_t i = 0; i < noise.luminance.g.size(); ++i) {
        sl += noise.luminance.g[i];
        for (int c = 0; c < C; ++c)
            sc += noise.channels[c].g[i] / C;
    }
    // Summed noise of 3 against 2 gives 1.5.
    noise.channelRatio = sl > 0 ? sc / sl : 1.0;
    return noise;
}

} // namespace quorvel2
