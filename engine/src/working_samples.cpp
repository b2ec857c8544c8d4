/*
 * Turns stored samples into working values on demand, with the mended pixels laid over them.
 * Whole-plane reads go through readChannel(), which channel(), channelPlanes() and luminance()
 * build on, while the header's per-pixel readers test a bit per pixel instead. Both paths must
 * give the same values. mend() replaces state that every read uses, without a lock, so it must not
 * overlap with reads.
 */
#include "working_samples.h"

#include <algorithm>

namespace quorvel2 {

WorkingSamples::WorkingSamples(const StoredSamples &stored, const WorkingScale &scale) : stored_(stored), scale_(scale)
{
    const std::vector<float> &levels = stored.levelValues();
    levelWork_.resize(levels.size());
    for (std::size_t j = 0; j < levels.size(); ++j)
        levelWork_[j] = work(levels[j]);
    // The pointer arrays hold three entries, hence the second bound.
    for (int c = 0; c < stored.channels() && c < 3; ++c) {
        words_[std::size_t(c)] = stored.wordLevels(c);
        bytes_[std::size_t(c)] = stored.byteLevels(c);
    }
}

void WorkingSamples::readChannel(int c, std::size_t i0, std::size_t i1, float *out) const
{
    stored_.readMapped(c, i0, i1, levelWork_.data(), [this](float v) { return work(v); }, out);
    const auto first = std::lower_bound(spots_.begin(), spots_.end(), std::uint32_t(i0));
    // Values lie spot by spot: with 3 channels, channel 1 of the third spot is at 2 * 3 + 1 = 7.
    for (auto it = first; it != spots_.end() && *it < i1; ++it)
        out[*it - i0] = spotValues_[std::size_t(it - spots_.begin()) * std::size_t(channels()) + std::size_t(c)];
}

Plane WorkingSamples::channel(int c, int threads) const
{
    Plane p = Plane::unfilled(width(), height());
    float *out = p.v.data();
    parallelFor(threads, planeSize(), [&](std::size_t i0, std::size_t i1) { readChannel(c, i0, i1, out + i0); });
    return p;
}

std::vector<Plane> WorkingSamples::channelPlanes(int threads) const
{
    std::vector<Plane> planes(static_cast<std::size_t>(channels()));
    for (int c = 0; c < channels(); ++c)
        planes[std::size_t(c)] = channel(c, threads);
    return planes;
}

Plane WorkingSamples::luminance(int threads, const std::function<void(int, const Plane &)> &seeChannel) const
{
    // The sum starts from 0 as luminanceAt()'s does: the same float
    // operations in the same order, pixel by pixel.
    const int C = channels();
    Plane sum = channel(0, threads);
    if (C == 1) {
        parallelFor(threads, planeSize(), [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i)
                sum.v[i] = (0.f + sum.v[i]) / float(C);
        });
        return sum;
    }
    // Must come before the loop, which turns `sum` from channel 0 into the running total.
    if (seeChannel)
        seeChannel(0, sum);
    for (int c = 1; c < C; ++c) {
        const Plane p = channel(c, threads);
        if (seeChannel)
            seeChannel(c, p);
        const bool first = c == 1, last = c == C - 1;
        parallelFor(threads, planeSize(), [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) {
                // Adding 0.f is not idle: it turns -0 into +0, as luminanceAt()'s sum does.
                float s = first ? 0.f + sum.v[i] : sum.v[i];
                s += p.v[i];
                sum.v[i] = last ? s / float(C) : s;
            }
        });
    }
    return sum;
}

void WorkingSamples::mend(std::vector<std::uint32_t> spots, std::vector<float> values)
{
    spots_ = std::move(spots);
    spotValues_ = std::move(values);
    spotBits_.clear();
    if (spots_.empty())
        return;
    // Rounded up to whole words: 65 pixels take 2. Pixel 70 is bit 6 of word 1.
    spotBits_.assign((planeSize() + 63) / 64, 0);
    for (std::uint32_t k : spots_)
        spotBits_[k >> 6] |= std::uint64_t(1) << (k & 63);
}

const float *WorkingSamples::mendedAt(std::size_t i) const
{
    // The search does not check for a match, so `i` must be a mended pixel; spotAt() tests its bit
    // first.
    const auto it = std::lower_bound(spots_.begin(), spots_.end(), std::uint32_t(i));
    return &spotValues_[std::size_t(it - spots_.begin()) * std::size_t(channels())];
}

} // namespace quorvel2
