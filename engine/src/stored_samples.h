// The samples of an image as read, kept while the stages run: the pixels
// the result leaves alone are these, bit for bit, and a few stages look at
// the stored values.
//
// An integer file of 8 or 16 bits has at most 65,536 levels, so each sample
// is held as its level in one or two bytes instead of a float's four, with a
// table of the float each level reads as.  A sample the table does not give
// bit for bit (the fill of pixels without data) is kept aside with its
// value.  Floating-point files, and 32-bit integers, keep their floats.
#pragma once

#include "quorvel2/image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel2 {

class StoredSamples {
public:
    StoredSamples() = default;
    // Takes the samples out of `img`, whose data is left empty.
    static StoredSamples take(Image &img, int threads);

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    std::size_t planeSize() const { return n_; }
    // Whether the samples are held as levels rather than as floats.
    bool compact() const { return !table_.empty(); }

    float at(int c, std::size_t i) const;
    // Samples [i0, i1) of channel `c`, into `out`.
    void read(int c, std::size_t i0, std::size_t i1, float *out) const;

    // The float each level reads as (compact only).
    const std::vector<float> &levelValues() const { return table_; }
    // Channel c's levels, when every sample of the file is its level in one
    // byte (or in two), none kept aside; else null.
    const std::uint8_t *byteLevels(int c) const { return bytes_.empty() || !kept_.empty() ? nullptr : bytes_[std::size_t(c)].data(); }
    const std::uint16_t *wordLevels(int c) const { return words_.empty() || !kept_.empty() ? nullptr : words_[std::size_t(c)].data(); }
    // The samples mapped to other values: one held as a level reads as
    // `levelValue[level]` (a table the size of levelValues()), any other,
    // and every sample of a file that keeps its floats, as `convert(sample)`.
    template <class Convert>
    float mappedAt(int c, std::size_t i, const float *levelValue, Convert convert) const;
    template <class Convert>
    void readMapped(int c, std::size_t i0, std::size_t i1, const float *levelValue, Convert convert, float *out) const;

    // Frees channel `c`'s levels once nothing reads it again (compact only).
    void drop(int c);
    // The floats of a file that keeps them, as they were taken (not compact).
    std::vector<float> releaseFloats();

private:
    struct Kept {
        std::size_t k; // index over all channels: c * planeSize + i
        float value;
    };

    template <class Level>
    bool encode(const std::vector<float> &data, int threads);
    // The first sample kept aside at or after index k.
    std::vector<Kept>::const_iterator keptFrom(std::size_t k) const;

    int width_ = 0, height_ = 0, channels_ = 0;
    std::size_t n_ = 0;
    std::vector<float> floats_;                      // not compact: channels * n_
    std::vector<float> table_;                       // compact: the float of each level
    std::vector<std::vector<std::uint8_t>> bytes_;   // one level a sample, per channel (8 bits)
    std::vector<std::vector<std::uint16_t>> words_;  // the same for 16 bits
    std::vector<Kept> kept_;                         // samples the table does not give, in order of k
};

template <class Convert>
float StoredSamples::mappedAt(int c, std::size_t i, const float *levelValue, Convert convert) const
{
    if (!compact())
        return convert(floats_[std::size_t(c) * n_ + i]);
    const std::size_t k = std::size_t(c) * n_ + i;
    if (!kept_.empty()) {
        const auto it = keptFrom(k);
        if (it != kept_.end() && it->k == k)
            return convert(it->value);
    }
    return levelValue[bytes_.empty() ? words_[std::size_t(c)][i] : bytes_[std::size_t(c)][i]];
}

template <class Convert>
void StoredSamples::readMapped(int c, std::size_t i0, std::size_t i1, const float *levelValue, Convert convert,
                               float *out) const
{
    if (!compact()) {
        const float *in = floats_.data() + std::size_t(c) * n_;
        for (std::size_t i = i0; i < i1; ++i)
            out[i - i0] = convert(in[i]);
        return;
    }
    if (bytes_.empty()) {
        const std::uint16_t *in = words_[std::size_t(c)].data();
        for (std::size_t i = i0; i < i1; ++i)
            out[i - i0] = levelValue[in[i]];
    } else {
        const std::uint8_t *in = bytes_[std::size_t(c)].data();
        for (std::size_t i = i0; i < i1; ++i)
            out[i - i0] = levelValue[in[i]];
    }
    const std::size_t k0 = std::size_t(c) * n_ + i0, k1 = std::size_t(c) * n_ + i1;
    for (auto it = keptFrom(k0); it != kept_.end() && it->k < k1; ++it)
        out[it->k - k0] = convert(it->value);
}

} // namespace quorvel2
