#include "spike_removal.h"

#include "debug_log.h"
#include "median.h"
#include "moffat_fit.h"
#include "spikes.h"

#include <cmath>

namespace quorvel2 {

namespace {

// Only stars this bright (peak, noise sigma), or clipped, show spikes worth looking for.
constexpr double kSpikeSigma = 100;

// When no direction is found the line is still printed, with 0 directions, zero width and 0 stars.
void logSpikes(const SpikeReport &spikes)
{
    if (!debugLogOn())
        return;
    debugLog("spikes: %zu directions (", spikes.angles.size());
    for (double a : spikes.angles)
        debugLog(" %.2f deg", a * 180 / M_PI);
    debugLog(" ), width %.2f px, taken off %d stars\n", spikes.width, spikes.stars);
}

struct Sources {
    std::vector<SpikeSource> src;
    std::vector<int> star; // the star each source is
};

SpikeSource spikeSource(const TakenStars &in, const Star &s, double sigma, double inner)
{
    SpikeSource ss;
    ss.x = s.x;
    ss.y = s.y;
    ss.brightness = coreFlux(s, in.beta);
    ss.inner = inner;
    ss.noise = sigma;
    return ss;
}

// The stars taken that are bright enough for spikes.
Sources takenSources(const TakenStars &in)
{
    Sources out;
    for (int i = 0; i < int(in.stars.size()); ++i) {
        const Star &s = in.stars[i];
        const double sigma = in.noise.at(s.x, s.y);
        if (!s.accepted() || (!s.saturated && s.amp < kSpikeSigma * sigma))
            continue;
        out.src.push_back(spikeSource(in, s, sigma, innerRadius(s, in.fwhm)));
        out.star.push_back(i);
    }
    return out;
}

// The bright star-like sources no profile described, as a stretch widens
// the brightest stars past the PSF.  Their light is read past the width the
// fit gave them, for rays as wide as their cores: `width` takes the sources'
// median FWHM, the field's at the least.
Sources refusedSources(const TakenStars &in, double &width)
{
    Sources out;
    std::vector<double> widths;
    for (int i = 0; i < int(in.stars.size()); ++i) {
        const Star &s = in.stars[i];
        // Without a centre of its own, its spikes would be another's.
        if (!refusedStarLike(s.verdict) || !fitCentred(s.verdict) || !(s.amp > 0) || (!s.saturated && s.firstSnr < kSpikeSigma))
            continue;
        const double fw = fwhmOf(s.alpha, in.beta);
        out.src.push_back(spikeSource(in, s, in.noise.at(s.x, s.y), std::max(innerRadius(s, in.fwhm), fw)));
        out.star.push_back(i);
        widths.push_back(fw);
    }
    width = std::max(in.fwhm, widths.empty() ? 0.0 : medianOrNaN(widths));
    return out;
}

// Looks for spikes among `from` as `search` says, takes off the rays found,
// and marks in `rayed` the stars that showed them; gives the directions.
std::vector<double> spikesAmong(const TakenStars &in, const Sources &from, double fwhm, const SpikeSearch &search, RemovedLight &light,
                             std::vector<std::uint8_t> &rayed)
{
    // Every ray is measured before any comes off (see findSpikes), so the
    // residual read as it stands is the one from before the spikes.
    const SpikeReport spikes = findSpikes(light.residual(in.luminance), in.unseen.flags, in.samples.width(),
                                          in.samples.height(), from.src, fwhm,
                                          [&](int x, int y, int k, double v) { light.takeShared(x, y, in.stars[from.star[k]], v); }, in.threads, search);
    logSpikes(spikes);
    for (int k : spikes.rayed)
        rayed[std::size_t(from.star[k])] = 1;
    for (int k : spikes.crossed)
        rayed[std::size_t(from.star[k])] = 1;
    return spikes.angles;
}

} // namespace

std::vector<std::uint8_t> removeSpikes(const TakenStars &in, bool stretched, RemovedLight &light)
{
    std::vector<std::uint8_t> rayed(in.stars.size(), 0);
    const std::vector<double> angles = spikesAmong(in, takenSources(in), in.fwhm, {}, light, rayed);
    if (stretched) {
        // The stars taken know the directions best; where they show none,
        // the refused sources find their own.  Which of them are stars the
        // footprints decide, that fill them: their rays are not taken here.
        double width = 0;
        const Sources refused = refusedSources(in, width);
        spikesAmong(in, refused, width, {angles, true}, light, rayed);
    }
    return rayed;
}

} // namespace quorvel2
