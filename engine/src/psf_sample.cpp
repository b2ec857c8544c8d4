#include "psf_sample.h"

#include <algorithm>

namespace quorvel2 {

namespace {
// Share of the peak its four neighbours hold, on average, below which the
// peak is a spike: a star of FWHM 1.1 px, centred on a pixel, puts about 0.15
// of its peak on each; a hot pixel puts only noise there.
constexpr double kSpikeShare = 0.15;
} // namespace

bool isSharpSpike(const Plane &detail, int x, int y)
{
    if (x < 1 || y < 1 || x >= detail.w - 1 || y >= detail.h - 1)
        return false;
    const double peak = detail.at(x, y);
    if (!(peak > 0))
        return false;
    const double around =
        0.25 * (detail.at(x - 1, y) + detail.at(x + 1, y) + detail.at(x, y - 1) + detail.at(x, y + 1));
    return around < kSpikeShare * peak;
}

bool narrowerThanAPixel(const Window &win, const FitResult &f)
{
    // A profile of FWHM 1.4 px centred between four pixels peaks at about
    // twice its brightest pixel; one narrower than a pixel, far higher.
    constexpr double kOvershoot = 2.5;
    if (!f.ok || !(f.amp > 0) || win.d.empty())
        return false;
    const double top = *std::max_element(win.d.begin(), win.d.end()) - f.b0;
    return top > 0 && f.amp > kOvershoot * top;
}

DensestWidth densestWidth(const std::vector<double> &widths)
{
    // Width of the range, as a factor from its narrowest member.
    constexpr double kRange = 1.3;
    std::vector<double> sorted = widths;
    std::sort(sorted.begin(), sorted.end());
    std::size_t bestI = 0, bestN = 0;
    for (std::size_t i = 0, j = 0; i < sorted.size(); ++i) {
        j = std::max(j, i);
        while (j + 1 < sorted.size() && sorted[j + 1] <= sorted[i] * kRange)
            ++j;
        if (j - i + 1 > bestN) {
            bestN = j - i + 1;
            bestI = i;
        }
    }
    if (sorted.empty())
        return {};
    return {sorted[bestI + bestN / 2], bestN};
}

} // namespace quorvel2
