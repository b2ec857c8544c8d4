#include "noise_map.h"

#include "median.h"
#include "plane.h"

#include <cmath>

namespace quorvel2 {

namespace {

// A tile with fewer samples than this has no noise of its own: it takes its neighbours'.
constexpr std::size_t kMinSamples = 16;
// The 5-point Laplacian of white noise of sigma 1 has sigma sqrt(20).
const double kLaplacianGain = std::sqrt(20.0);
// No noise is believed below this, in working units (full scale 1): even
// synthetic data carry rounding.
constexpr float kLeastNoise = 1e-7f;
// The noise of a plane without any usable tile: far below any real data's.
constexpr float kNoNoise = 1e-6f;

} // namespace

double QuantisationNoise::at(float level) const
{
    if (quantum <= 0)
        return 0.0;
    // The step maps into working units by the stretch's slope at the level.
    double deriv = 1.0 / scale;
    if (stretched) {
        const double x = std::asinh(std::max(0.0, double(level)) * sinhK) / k;
        deriv = k * std::cosh(k * x) / sinhK / scale;
    }
    // A uniform rounding error of one step has the standard deviation step / sqrt(12).
    return quantum * deriv / std::sqrt(12.0);
}

// Noise from the median absolute deviation of a Laplacian in tiles: smooth
// structure (nebula, gradients) barely reaches the Laplacian, so it is not
// mistaken for noise.  Stored coarse and interpolated.
NoiseMap noiseMap(const float *p, int w, int h, int tile, int threads, const QuantisationNoise &floor)
{
    NoiseMap m;
    m.tile = tile;
    m.gw = std::max(1, (w + tile - 1) / tile);
    m.gh = std::max(1, (h + tile - 1) / tile);
    m.g.assign(std::size_t(m.gw) * m.gh, 0.f);
    // Each tile's own measure, or -1 where it has none.
    std::vector<float> raw(m.g.size(), -1.f);
    // Every other pixel each way is plenty for a median and four times cheaper.
    const int step = tile >= 16 ? 2 : 1;
    parallelFor(threads, m.g.size(), [&](std::size_t i0, std::size_t i1) {
        std::vector<float> vals;
        for (std::size_t i = i0; i < i1; ++i) {
            const int tx = int(i % m.gw), ty = int(i / m.gw);
            vals.clear();
            for (int y = std::max(1, ty * tile); y < std::min(h - 1, (ty + 1) * tile); y += step)
                for (int x = std::max(1, tx * tile); x < std::min(w - 1, (tx + 1) * tile); x += step) {
                    const std::size_t k = std::size_t(y) * w + x;
                    vals.push_back(p[k - 1] + p[k + 1] + p[k - w] + p[k + w] - 4.f * p[k]);
                }
            if (vals.size() < kMinSamples)
                continue;
            const float level = p[std::size_t(std::min(h - 1, ty * tile + tile / 2)) * w + std::min(w - 1, tx * tile + tile / 2)];
            const float med = median(vals);
            for (auto &v : vals)
                v = std::fabs(v - med);
            raw[i] = std::max(float(kMadToSigma * median(vals) / kLaplacianGain), float(floor.at(level)));
        }
    });
    // A 3x3 median of tiles keeps a single star-crowded tile from inflating its neighbourhood.
    std::vector<float> valid;
    for (float v : raw)
        if (v > 0)
            valid.push_back(v);
    const float fallback = valid.empty() ? kNoNoise : std::max(median(valid), kLeastNoise);
    for (int ty = 0; ty < m.gh; ++ty)
        for (int tx = 0; tx < m.gw; ++tx) {
            std::vector<float> nb;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = tx + dx, y = ty + dy;
                    if (x >= 0 && y >= 0 && x < m.gw && y < m.gh && raw[y * m.gw + x] > 0)
                        nb.push_back(raw[y * m.gw + x]);
                }
            const float v = nb.empty() ? fallback : median(nb);
            m.g[ty * m.gw + tx] = std::max(v, kLeastNoise);
        }
    return m;
}

} // namespace quorvel2
