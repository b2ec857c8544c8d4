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

} // namespace quorvel2
