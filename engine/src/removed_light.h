// The star light taken off the image: the working channels it is taken from,
// and the luminance of everything taken, which the halo and spike fits, the
// mask and the write-back read.
#pragma once

#include "pixels.h"
#include "plane.h"
#include "star.h"

#include <vector>

namespace quorvel2 {

class RemovedLight {
public:
    // Takes light off `channels`, which must outlive this.
    explicit RemovedLight(std::vector<Plane> &channels)
        : channels_(channels), model_(channels.front().w, channels.front().h)
    {
    }
    RemovedLight(const RemovedLight &) = delete;
    RemovedLight &operator=(const RemovedLight &) = delete;

    // Takes off star s's core at (x, y), where its unit profile is m: in
    // each channel by the star's brightness there.
    void takeCore(int x, int y, const Star &s, double m)
    {
        const int C = int(channels_.size());
        model_.at(x, y) += float(s.amp * m);
        for (int c = 0; c < C; ++c)
            channels_[c].at(x, y) -= float((C == 1 ? s.amp : s.ampC[c]) * m);
    }
    // Takes off luminance light v at (x, y) that belongs to star s (its
    // wings, halo or spikes), in the star's colour.
    void takeShared(int x, int y, const Star &s, double v)
    {
        const int C = int(channels_.size());
        model_.at(x, y) += float(v);
        for (int c = 0; c < C; ++c)
            channels_[c].at(x, y) -= float(C == 1 ? v : v * s.ampC[c] / s.amp);
    }

    // Takes off light at (x, y) that is no star's fitted profile, so many
    // units in each channel (a halo measured around a filled star).
    void takeLight(int x, int y, const double *perChannel)
    {
        const int C = int(channels_.size());
        double sum = 0;
        for (int c = 0; c < C; ++c) {
            channels_[c].at(x, y) -= float(perChannel[c]);
            sum += perChannel[c];
        }
        model_.at(x, y) += float(sum / C);
    }

    // The channels the light comes off, as they stand.
    const std::vector<Plane> &channels() const { return channels_; }
    // The luminance of the light taken, 0 where none was.
    const Plane &model() const { return model_; }
    // Gives up the model once no light comes off again.
    Plane releaseModel() { return std::move(model_); }
    // The luminance `lum` with the light taken so far taken off, read as it
    // stands when it is read.
    Pixels residual(const Pixels &lum) const { return lum.less(model_.v.data()); }

private:
    std::vector<Plane> &channels_;
    Plane model_;
};

} // namespace quorvel2
