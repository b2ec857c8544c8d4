// The pixels of an image that hold no data: those the file marks so (NaN in a
// floating-point file), and the solid areas of exact zeros that registration
// leaves along the edges of a stacked frame.  Stars are looked for in an image
// whose blank pixels are filled with a smooth continuation of the data around
// them, with noise of the data's own level, so that the edge of a blank area
// neither looks like a source nor drags down the fits of the stars beside it.
// Afterwards every blank pixel gets its own value back.
#pragma once

#include "quorvel2/image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel2 {

class BlankArea {
public:
    // Finds the blank pixels of `img` and fills them in place, with up to
    // `threads` workers; the result does not depend on how many.
    static BlankArea fill(Image &img, int threads);

    bool empty() const { return map_.empty(); }
    // 1 for each blank pixel of the image, or empty when there are none.
    const std::vector<std::uint8_t> &map() const { return map_; }

    // Gives the blank pixels of `img` their own values back and sets the
    // mask to `maskZero` there: no star light was taken from them.
    void restore(Image &img, Image &mask, float maskZero) const;

private:
    std::vector<std::uint8_t> map_;
    std::vector<float> saved_; // the channels' values of each blank pixel, in raster order
    int channels_ = 0;
};

} // namespace quorvel2
