#include "first_look.h"

#include "debug_log.h"
#include "detection_image.h"
#include "flank_peaks.h"
#include "gaussian.h"
#include "noise_correlation.h"

#include <algorithm>
#include <cmath>

namespace quorvel2 {

namespace {

// A star's own light stays out of the smooth taken off when that smooth is
// this many FWHMs wide.
constexpr double kSmoothFwhms = 2.5;
// The detection image is made again only when that is clearly wider.
constexpr double kRedoScale = 1.1;
// The matched filter is never narrower than this (px, sigma): the noise
// would pass it untouched.
constexpr double kLeastFilterSigma = 0.6;
// Flank peaks have a higher noise gain, and the fits refuse most of what
// nebula makes of them, so their threshold sits a little above.
constexpr double kFlankFactor = 1.5; // relative to detect_sigma

} // namespace

FirstLook firstLook(const FirstLookInput &in, Plane detection)
{
    FirstLook look;
    DetectionSetup &setup = look.setup;
    // Wide stars need a wider smooth, or it takes their own light away.
    setup.backgroundScale = std::max(in.backgroundScale, kSmoothFwhms * in.fwhm);
    if (setup.backgroundScale > kRedoScale * in.backgroundScale)
        detectionImage(in.luminance, in.noise, setup.backgroundScale, in.threads, detection);
    setup.filterSigma = std::max(kLeastFilterSigma, in.fwhm / kFwhmPerSigma);
    setup.correlation = noiseCorrelation(in.luminance, in.noise, in.noiseTile, in.threads);
    debugLog("noise correlation %.3f\n", setup.correlation);
    // A peak outshines its neighbours within half a FWHM.
    constexpr double kPeakFwhms = 0.5;
    setup.peakRadius = std::max(1, int(std::lround(in.fwhm * kPeakFwhms)));
    look.peaks = matchedPeaks(std::move(detection), in.noise, setup, in.detectSigma, in.threads);
    const auto flank =
        flankPeaks(in.luminance, look.peaks, in.noise, setup, in.detectSigma * kFlankFactor, in.threads);
    look.peaks.insert(look.peaks.end(), flank.begin(), flank.end());
    debugLog("flank peaks: %zu new\n", flank.size());
    dropFillMade(look.peaks, in.blank, in.luminance.w, in.luminance.h, in.fwhm);
    return look;
}

void dropFillMade(std::vector<Peak> &peaks, const std::vector<std::uint8_t> &blank, int w, int h, double fwhm)
{
    if (blank.empty())
        return;
    const int reach = std::max(1, int(std::ceil(fwhm)));
    std::erase_if(peaks, [&](const Peak &p) {
        if (!blank[std::size_t(p.y) * w + p.x])
            return false;
        for (int y = std::max(0, p.y - reach); y <= std::min(h - 1, p.y + reach); ++y)
            for (int x = std::max(0, p.x - reach); x <= std::min(w - 1, p.x + reach); ++x)
                if (!blank[std::size_t(y) * w + x] && (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) <= reach * reach)
                    return false;
        return true;
    });
}

} // namespace quorvel2
