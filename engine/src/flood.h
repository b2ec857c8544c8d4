// The 8-connected flood fill the engine uses to take blobs of flagged pixels
// apart: clipped cores, and the regions the inpainting fills one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel2 {

// A rectangle of pixels, its bounds included.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
    std::size_t area() const { return std::size_t(width()) * std::size_t(height()); }
    // Where pixel (x, y) lies in a box-sized buffer, row by row.
    std::size_t index(int x, int y) const { return std::size_t(y - y0) * std::size_t(width()) + std::size_t(x - x0); }
};

// Visits the 8-connected blob of pixels set in `in` (an image `w` pixels
// wide) that holds the pixel `seed`, as far as the blob lies within `box`:
// marks each of its pixels in `seen` (box-sized, see PixelBox::index) and
// calls visit(i) once on each, with i its index in the image.  A box smaller
// than the image bounds the work around a seed in a large blob.
template <class Visit>
void floodBlob(const std::uint8_t *in, int w, const PixelBox &box, std::size_t seed, std::vector<std::uint8_t> &seen,
               Visit &&visit)
{
    const auto xOf = [w](std::size_t i) { return int(i % std::size_t(w)); };
    const auto yOf = [w](std::size_t i) { return int(i / std::size_t(w)); };
    std::vector<std::size_t> stack{seed};
    seen[box.index(xOf(seed), yOf(seed))] = 1;
    while (!stack.empty()) {
        const std::size_t k = stack.back();
        stack.pop_back();
        visit(k);
        const int x = xOf(k), y = yOf(k);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < box.x0 || yy < box.y0 || xx > box.x1 || yy > box.y1)
                    continue;
                const std::size_t n = std::size_t(yy) * std::size_t(w) + std::size_t(xx);
                const std::size_t s = box.index(xx, yy);
                if (in[n] && !seen[s]) {
                    seen[s] = 1;
                    stack.push_back(n);
                }
            }
    }
}

// The same over the whole image h pixels high, for a blob of pixels set to 1
// in `flags` that marks its own: each pixel is set to 2 once visited, in the
// same order, and no buffer of marks is needed beside the flags.
template <class Visit>
void floodBlobInPlace(std::uint8_t *flags, int w, int h, std::size_t seed, Visit &&visit)
{
    std::vector<std::size_t> stack{seed};
    flags[seed] = 2;
    while (!stack.empty()) {
        const std::size_t k = stack.back();
        stack.pop_back();
        visit(k);
        const int x = int(k % std::size_t(w)), y = int(k / std::size_t(w));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                    continue;
                const std::size_t n = std::size_t(yy) * std::size_t(w) + std::size_t(xx);
                if (flags[n] == 1) {
                    flags[n] = 2;
                    stack.push_back(n);
                }
            }
    }
}

// Calls visit(j) on each of pixel i's neighbours by its sides (4-connected)
// in an image w x h: left, right, above, below.
template <class Visit>
void forEachSide(std::size_t i, int w, int h, Visit &&visit)
{
    const int x = int(i % std::size_t(w)), y = int(i / std::size_t(w));
    if (x > 0)
        visit(i - 1);
    if (x + 1 < w)
        visit(i + 1);
    if (y > 0)
        visit(i - std::size_t(w));
    if (y + 1 < h)
        visit(i + std::size_t(w));
}

} // namespace quorvel2
