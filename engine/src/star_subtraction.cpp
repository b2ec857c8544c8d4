/*
 * Walks the image in tiles, one band of rows by one grid column, and passes the light of the stars
 * reaching each tile to RemovedLight row by row.
 */
#include "star_subtraction.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

void subtractStars(const std::vector<Star> &stars, double beta, RemovedLight &light, int threads)
{
    const int W = light.model().w, H = light.model().h;
    const CellGrid grid = starGrid(stars, W, H);
    // Bands of rows, each a worker's; every pixel takes its stars in the
    // order of their index, whatever the split.
    constexpr int kBand = 32;
    // The band count rounds up: 70 rows make 3 bands, the last holding rows 64 to 69. Bands share
    // no rows, so two workers never update the same pixel.
    parallelFor(threads, std::size_t((H + kBand - 1) / kBand), [&](std::size_t b0, std::size_t b1) {
        std::vector<int> nb;
        std::vector<float> prof(std::size_t(CellGrid::kCell));
        for (std::size_t b = b0; b < b1; ++b) {
            const int y0 = int(b) * kBand, y1 = std::min(H, y0 + kBand) - 1;
            for (int gx = 0; gx < grid.columns(); ++gx) {
                const int x0 = gx * CellGrid::kCell, x1 = std::min(W, x0 + CellGrid::kCell) - 1;
                grid.query(x0, y0, x1, y1, nb);
                for (int j : nb) {
                    const Star &s = stars[j];
                    // Clipping to the band splits a star without overlap: at y 30 with extent 5,
                    // band 0 takes rows 25 to 31 and band 1 rows 32 to 35.
                    const int sy0 = std::max(y0, int(std::floor(s.y - s.extent)));
                    const int sy1 = std::min(y1, int(std::ceil(s.y + s.extent)));
                    for (int y = sy0; y <= sy1; ++y)
                        forStarRow(s, beta, y, x0, x1, prof.data(), [&](int x, double m) { light.takeCore(x, y, s, m); });
                }
            }
        }
    });
}

} // namespace quorvel2
