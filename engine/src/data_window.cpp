/*
 * Marks the pixels a fit must ignore and copies square windows of samples for it, with weight 0 on
 * marked pixels and 1 elsewhere. Flags and window origins are both in image coordinates, so one
 * set of flags serves a partial plane and the whole image alike.
 */
#include "data_window.h"

#include <algorithm>

namespace quorvel2 {

UnseenPixels unseenPixels(const PixelMap &clipped, const std::vector<std::uint8_t> &blank,
                          std::vector<std::uint8_t> &storage)
{
    // The result only points into `clipped` or `storage`, so whichever holds the flags must
    // outlive it, unchanged.
    if (blank.empty())
        return {clipped.v.data(), clipped.w};
    storage = clipped.v;
    for (std::size_t i = 0; i < storage.size(); ++i)
        storage[i] |= blank[i];
    return {storage.data(), clipped.w};
}

void cutWindow(const Plane &pl, const UnseenPixels &unseen, int cx, int cy, int r, Window &win)
{
    // A centre outside the plane moves to its nearest edge, so the window is never empty: with ox
    // 50, w 100, cx 40 and r 10, cx becomes 50 and the window spans 50 to 60, 11 wide.
    cx = std::clamp(cx, pl.ox, pl.ox + pl.w - 1);
    cy = std::clamp(cy, pl.oy, pl.oy + pl.h - 1);
    win.x0 = std::max(pl.ox, cx - r);
    win.y0 = std::max(pl.oy, cy - r);
    const int x1 = std::min(pl.ox + pl.w - 1, cx + r), y1 = std::min(pl.oy + pl.h - 1, cy + r);
    win.w = x1 - win.x0 + 1;
    win.h = y1 - win.y0 + 1;
    win.d.resize(std::size_t(win.w) * win.h);
    win.wt.resize(win.d.size());
    for (int j = 0; j < win.h; ++j)
        for (int i = 0; i < win.w; ++i) {
            win.d[j * win.w + i] = pl.at(win.x0 + i, win.y0 + j);
            win.wt[j * win.w + i] = unseen.at(win.x0 + i, win.y0 + j) ? 0.f : 1.f;
        }
}

void cutWindow(const WorkingSamples &samples, int c, const UnseenPixels &unseen, int cx, int cy, int r, Window &win)
{
    const int W = samples.width(), H = samples.height();
    cx = std::clamp(cx, 0, W - 1);
    cy = std::clamp(cy, 0, H - 1);
    win.x0 = std::max(0, cx - r);
    win.y0 = std::max(0, cy - r);
    const int x1 = std::min(W - 1, cx + r), y1 = std::min(H - 1, cy + r);
    win.w = x1 - win.x0 + 1;
    win.h = y1 - win.y0 + 1;
    win.d.resize(std::size_t(win.w) * win.h);
    win.wt.resize(win.d.size());
    for (int j = 0; j < win.h; ++j) {
        // Index of the row's first pixel in the whole image; the end passed to readChannel is
        // exclusive.
        const std::size_t row = std::size_t(win.y0 + j) * W + win.x0;
        samples.readChannel(c, row, row + win.w, &win.d[std::size_t(j) * win.w]);
        for (int i = 0; i < win.w; ++i)
            win.wt[j * win.w + i] = unseen.at(win.x0 + i, win.y0 + j) ? 0.f : 1.f;
    }
}

} // namespace quorvel2
