#include "noise_correlation.h"

#include "median.h"

#include <algorithm>
#include <vector>

namespace quorvel2 {

namespace {

// Below this side the binned field has too few tiles to tell.
constexpr int kLeastSide = 64;
// The fewest tiles that can be ranked; fewer are compared by their medians.
constexpr std::size_t kLeastTiles = 8;
constexpr double kLeastCorrelation = 1.0, kMostCorrelation = 4.0;

} // namespace

double noiseCorrelation(const Plane &L, const NoiseMap &noise, int tile, int threads)
{
    const int W = L.w, H = L.h;
    if (W < kLeastSide || H < kLeastSide)
        return 1.0;
    // How much 2x2 binning lowers the noise tells white noise from
    // correlated: white noise halves.
    const int bw = W / 2, bh = H / 2;
    std::vector<float> bin(std::size_t(bw) * bh);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            bin[std::size_t(y) * bw + x] =
                0.25f * (L.at(2 * x, 2 * y) + L.at(2 * x + 1, 2 * y) + L.at(2 * x, 2 * y + 1) + L.at(2 * x + 1, 2 * y + 1));
    // Tiles half as wide on the binned field cover the same sky as the map's.
    const NoiseMap nb = noiseMap(bin.data(), bw, bh, std::max(8, tile / 2), threads, QuantisationNoise{});
    // Nebula and faint stars lift the binned noise too, most where the sky
    // is busiest; the quietest tiles (the lowest fifth) show the noise itself.
    std::vector<float> ratio;
    if (nb.gw == noise.gw && nb.gh == noise.gh)
        for (std::size_t i = 0; i < nb.g.size(); ++i)
            ratio.push_back(2.f * nb.g[i] / std::max(1e-30f, noise.g[i]));
    if (ratio.size() >= kLeastTiles)
        return std::clamp(double(orderStatistic(ratio, ratio.size() / 5)), kLeastCorrelation, kMostCorrelation);
    return std::clamp(2.0 * double(medianOf(nb.g)) / std::max(1e-30, double(medianOf(noise.g))), kLeastCorrelation,
                      kMostCorrelation);
}

} // namespace quorvel2
