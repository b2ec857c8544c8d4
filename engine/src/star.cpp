#include "star.h"

namespace quorvel2 {

namespace {

// No star is drawn smaller than this, and none larger: beyond it the light
// of even the brightest is far below the noise.
constexpr int kLeastExtent = 2, kMostExtent = 300;
// The flux integral of a Moffat profile diverges as beta falls to 1; fits
// keep beta above 1.2, and this bounds the factor there.
constexpr double kLeastBetaExcess = 0.2;
// A clipped core's fit says nothing about the light this many PSF widths past it.
constexpr double kInnerFwhms = 2.0;

} // namespace

CellGrid starGrid(const std::vector<Star> &stars, int w, int h)
{
    CellGrid grid(w, h);
    for (int i = 0; i < int(stars.size()); ++i)
        if (stars[i].accepted())
            grid.add(i, stars[i].x, stars[i].y, stars[i].extent);
    return grid;
}

int extentFor(double amp, double alpha, double beta, double sigma, double fraction)
{
    const double ratio = amp / std::max(sigma * fraction, 1e-12);
    if (ratio <= 1)
        return int(std::ceil(alpha)) + 1;
    const double r = alpha * std::sqrt(std::max(0.0, std::pow(ratio, 1.0 / beta) - 1.0));
    return std::clamp(int(std::ceil(r)) + 1, kLeastExtent, kMostExtent);
}

double coreFlux(const Star &s, double beta)
{
    const double core = M_PI / std::max(kLeastBetaExcess, beta - 1.0);
    return s.amp * s.alpha * s.alpha * core;
}

double innerRadius(const Star &s, double fwhm)
{
    return s.saturated ? s.satRadius + kInnerFwhms * fwhm : 0.0;
}

} // namespace quorvel2
