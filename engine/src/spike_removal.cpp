#include "spike_removal.h"

#include "debug_log.h"
#include "spikes.h"

#include <cmath>

namespace quorvel2 {

namespace {

// Only stars this bright (peak, noise sigma), or clipped, show spikes worth looking for.
constexpr double kSpikeSigma = 100;

void logSpikes(const SpikeReport &spikes)
{
    if (!debugLogOn())
        return;
    debugLog("spikes: %zu directions (", spikes.angles.size());
    for (double a : spikes.angles)
        debugLog(" %.2f deg", a * 180 / M_PI);
    debugLog(" ), width %.2f px, taken off %d stars\n", spikes.width, spikes.stars);
}

} // namespace

void removeSpikes(const TakenStars &in, RemovedLight &light)
{
    std::vector<SpikeSource> src;
    std::vector<int> idx;
    for (int i = 0; i < int(in.stars.size()); ++i) {
        const Star &s = in.stars[i];
        const double sigma = in.noise.at(s.x, s.y);
        if (!s.accepted() || (!s.saturated && s.amp < kSpikeSigma * sigma))
            continue;
        SpikeSource ss;
        ss.x = s.x;
        ss.y = s.y;
        ss.brightness = coreFlux(s, in.beta);
        ss.inner = innerRadius(s, in.fwhm);
        ss.noise = sigma;
        src.push_back(ss);
        idx.push_back(i);
    }
    // Every ray is measured before any comes off (see findSpikes), so the
    // residual read as it stands is the one from before the spikes.
    const SpikeReport spikes = findSpikes(light.residual(in.luminance), in.unseen.flags, in.samples.width(),
                                          in.samples.height(), src, in.fwhm,
                                          [&](int x, int y, int k, double v) { light.takeShared(x, y, in.stars[idx[k]], v); }, in.threads);
    logSpikes(spikes);
}

} // namespace quorvel2
