// A flag for every pixel of the image: the clipped pixels, those to fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel2 {

struct PixelMap {
    int w = 0, h = 0;
    std::vector<std::uint8_t> v; // row by row, 1 where set

    PixelMap() = default;
    PixelMap(int width, int height) : w(width), h(height), v(std::size_t(width) * std::size_t(height), 0) {}
    bool at(int x, int y) const { return v[std::size_t(y) * std::size_t(w) + std::size_t(x)] != 0; }
};

} // namespace quorvel2
