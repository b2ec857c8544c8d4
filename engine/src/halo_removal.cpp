#include "halo_removal.h"

#include "debug_log.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// A star's wings are drawn out to where they fall below this share of the noise.
constexpr double kReachFraction = 0.02;

// How far one star's wings reach, and how bright they are.
struct Reach {
    // Index into in.stars, not into the shorter list of accepted sources.
    int star;
    double flux, r;
};

void logWings(const WingProfile &wings)
{
    if (!debugLogOn())
        return;
    debugLog("wings:");
    for (std::size_t j = 0; j < wings.coef.size(); ++j)
        debugLog(" %.3g@%.1f", wings.coef[j], wings.sigma[j]);
    debugLog(" (broad %.4f, nebula alone %.4f; halo %.4f, nebula alone %.4f)\n", wings.broadFound, wings.broadNull,
             wings.haloFound, wings.haloNull);
}

} // namespace

void removeWingsAndHalos(const TakenStars &in, const HaloPrior &prior, RemovedLight &light)
{
    const int W = in.samples.width(), H = in.samples.height();
    std::vector<WingSource> src;
    std::vector<int> idx;
    for (int i = 0; i < int(in.stars.size()); ++i) {
        const Star &s = in.stars[i];
        if (!s.accepted())
            continue;
        WingSource ws;
        ws.x = s.x;
        ws.y = s.y;
        ws.flux = coreFlux(s, in.beta);
        ws.inner = innerRadius(s, in.fwhm);
        src.push_back(ws);
        idx.push_back(i);
    }
    // The wings are fitted before any of their light comes off.
    const WingProfile wings = fitWings(light.residual(in.luminance), in.unseen.flags, W, H, src, in.fwhm, prior, in.threads);
    logWings(wings);
    std::vector<Reach> reach;
    if (!wings.empty())
        for (std::size_t k = 0; k < src.size(); ++k) {
            const double sig = in.noise.at(src[k].x, src[k].y);
            const double r = wings.reach(src[k].flux, kReachFraction * sig);
            if (r > 0)
                reach.push_back({idx[k], src[k].flux, r});
        }
    // Bands of rows, each a worker's; every pixel takes its stars in order.
    constexpr int kBand = 32;
    parallelFor(in.threads, std::size_t((H + kBand - 1) / kBand), [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            const int y0 = int(b) * kBand, y1 = std::min(H, y0 + kBand) - 1;
            for (const Reach &rc : reach) {
                const Star &s = in.stars[rc.star];
                const int sy0 = std::max(y0, int(std::floor(s.y - rc.r))), sy1 = std::min(y1, int(std::ceil(s.y + rc.r)));
                const int sx0 = std::max(0, int(std::floor(s.x - rc.r))), sx1 = std::min(W - 1, int(std::ceil(s.x + rc.r)));
                for (int y = sy0; y <= sy1; ++y)
                    for (int x = sx0; x <= sx1; ++x) {
                        const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                        if (r2 > rc.r * rc.r)
                            continue;
                        light.takeShared(x, y, s, rc.flux * wings.at(r2));
                    }
            }
        }
    });
}

} // namespace quorvel2
