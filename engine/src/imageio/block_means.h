// Block means of an image fed sample by sample, in whatever order a decoder
// produces them (rows, strips, tiles, planes).
#pragma once

#include "quorvel2/reduced_image.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel2::io {

class BlockMeans {
public:
    explicit BlockMeans(int maxSide) : m_maxSide(maxSide > 0 ? maxSide : 1) {}

    // Smallest factor that brings both sides to maxSide or below.
    static int factorFor(int width, int height, int maxSide);
    int maxSide() const { return m_maxSide; }

    // The image is fullWidth x fullHeight; the decoder hands over a pixel every
    // `step` full pixels (1, or a JPEG decoder's own reduction), each already
    // the mean of its step x step block.  The factor is then a multiple of step.
    std::string start(int fullWidth, int fullHeight, int channels, int step = 1);

    // Colour sample c of the decoded pixel (x, y).  A sample that is not
    // finite holds no data.
    void add(int c, std::size_t x, std::size_t y, float v)
    {
        const std::size_t i = (y / m_blockSide) * std::size_t(m_width) + x / m_blockSide;
        const std::size_t k = std::size_t(c) * m_planeSize + i;
        const bool first = x % m_blockSide == 0 && y % m_blockSide == 0;
        if (first)
            m_samples[k] = v;
        if (!std::isfinite(v)) {
            if (m_missing.empty())
                m_missing.assign(m_sums.size(), 0);
            ++m_missing[k];
            return;
        }
        m_sums[k] += v;
        if (v < m_lowest)
            m_lowest = v;
        if (v > m_highest)
            m_highest = v;
    }

    // Moves the result into out; header holds the file's header fields at full
    // size.  Returns why it cannot.
    std::string finish(const Image &header, ReducedImage &out);

private:
    int m_maxSide;
    int m_fullWidth = 0, m_fullHeight = 0;
    int m_decodedWidth = 0, m_decodedHeight = 0;
    int m_width = 0, m_height = 0, m_channels = 0;
    int m_factor = 1;
    std::size_t m_blockSide = 1;  // in decoded pixels
    std::size_t m_planeSize = 0;
    std::vector<double> m_sums;
    std::vector<std::uint32_t> m_missing; // per channel and block; empty while every sample is finite
    std::vector<float> m_samples;
    float m_lowest = INFINITY, m_highest = -INFINITY;
};

} // namespace quorvel2::io
