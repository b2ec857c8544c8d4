// The image in working units, worked out from the stored samples wherever
// a stage reads it: each channel, and their mean, the luminance.  Until the
// stars are taken off, the channels are what the stored samples give
// through the working scale, so no plane of them is kept before then.
//
// A file held as levels has the working value of each level in a table.
// The sharp spots, mended before the stars are looked for, are kept here
// too, a few pixels with their mended value in every channel.
#pragma once

#include "plane.h"
#include "stored_samples.h"
#include "working_scale.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel2 {

class WorkingSamples {
public:
    // Reads `stored` through `scale`; both must outlive this.
    WorkingSamples(const StoredSamples &stored, const WorkingScale &scale);
    WorkingSamples(const WorkingSamples &) = delete;
    WorkingSamples &operator=(const WorkingSamples &) = delete;

    int width() const { return stored_.width(); }
    int height() const { return stored_.height(); }
    int channels() const { return stored_.channels(); }
    std::size_t planeSize() const { return stored_.planeSize(); }

    float channelAt(int c, std::size_t i) const
    {
        const float *spot = spotAt(i);
        return spot ? spot[c] : storedAt(c, i);
    }
    // The channels' mean, summed as the luminance plane is.
    float luminanceAt(std::size_t i) const
    {
        const float *spot = spotAt(i);
        const int C = channels();
        float s = 0;
        if (spot) {
            for (int c = 0; c < C; ++c)
                s += spot[c];
        } else if (words_[0]) {
            for (int c = 0; c < C; ++c)
                s += levelWork_[words_[std::size_t(c)][i]];
        } else if (bytes_[0]) {
            for (int c = 0; c < C; ++c)
                s += levelWork_[bytes_[std::size_t(c)][i]];
        } else {
            for (int c = 0; c < C; ++c)
                s += storedAt(c, i);
        }
        return s / float(C);
    }
    // Samples [i0, i1) of channel `c`, into `out`.
    void readChannel(int c, std::size_t i0, std::size_t i1, float *out) const;

    // Channel `c` as a plane.
    Plane channel(int c, int threads) const;
    std::vector<Plane> channelPlanes(int threads) const;
    // The luminance as a plane, summed from channel planes made one at a
    // time; in colour each is shown to `seeChannel` before it goes.
    Plane luminance(int threads, const std::function<void(int, const Plane &)> &seeChannel = {}) const;

    // Gives the pixels `spots` (sorted, without repeats) their mended
    // values: `values` holds every channel's value of the first, then of
    // the second, and so on.
    void mend(std::vector<std::uint32_t> spots, std::vector<float> values);

private:
    float storedAt(int c, std::size_t i) const
    {
        return stored_.mappedAt(c, i, levelWork_.data(), [this](float v) { return work(v); });
    }
    float work(float sample) const { return float(scale_.toWork(sample)); }
    // The mended values of pixel i in every channel, or null when it is no spot.
    const float *spotAt(std::size_t i) const
    {
        if (spotBits_.empty() || !((spotBits_[i >> 6] >> (i & 63)) & 1))
            return nullptr;
        return mendedAt(i);
    }
    const float *mendedAt(std::size_t i) const;

    const StoredSamples &stored_;
    const WorkingScale &scale_;
    std::vector<float> levelWork_;        // the working value of each level (compact only)
    // Each channel's levels, where every sample is one: the luminance of a
    // pixel read without the general path's tests.
    std::array<const std::uint16_t *, 3> words_{};
    std::array<const std::uint8_t *, 3> bytes_{};
    std::vector<std::uint32_t> spots_;    // the mended pixels, sorted
    std::vector<float> spotValues_;       // their values, channels() each
    std::vector<std::uint64_t> spotBits_; // a bit for each pixel: whether it is one of them
};

} // namespace quorvel2
