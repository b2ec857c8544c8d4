/*
 * Reduces an image to the mean of each square block, and keeps the first sample of each block
 * beside it. A successful start sizes the per-block buffers and resets the running range; add, in
 * the header, then accumulates samples in any order, and finish turns sums into means. Because
 * finish gives the buffers away, another start must come before more samples.
 */
#include "block_means.h"

#include "io_guards.h"

#include <algorithm>
#include <limits>

namespace quorvel2::io {

int BlockMeans::factorFor(int width, int height, int maxSide)
{
    const int side = std::max(width, height);
    const int limit = std::max(maxSide, 1);
    // Rounds up so the longer side fits: 5000 with a limit of 2048 gives 3, hence 1667.
    return side > limit ? (side + limit - 1) / limit : 1;
}

std::string BlockMeans::start(int fullWidth, int fullHeight, int channels, int step)
{
    if (fullWidth <= 0 || fullHeight <= 0 || channels <= 0 || step <= 0)
        return "bad reduction";
    m_fullWidth = fullWidth;
    m_fullHeight = fullHeight;
    m_channels = channels;
    m_decodedWidth = (fullWidth + step - 1) / step;
    m_decodedHeight = (fullHeight + step - 1) / step;
    const int blockSide = factorFor(m_decodedWidth, m_decodedHeight, m_maxSide);
    m_blockSide = std::size_t(blockSide);
    m_factor = blockSide * step;
    const int factor = m_factor;
    // Rounding up in one go matches rounding up by step and then by block side, so add's block
    // indices stay inside the plane: 1001 with step 8 and block side 3 gives 126, then 42, as does
    // 1001 by 24.
    m_width = (fullWidth + factor - 1) / factor;
    m_height = (fullHeight + factor - 1) / factor;
    m_planeSize = std::size_t(m_width) * std::size_t(m_height);
    std::string err;
    if (!tryResize(m_sums, m_planeSize * std::size_t(channels), err))
        return err;
    if (!tryResize(m_samples, m_planeSize * std::size_t(channels), err))
        return err;
    std::fill(m_samples.begin(), m_samples.end(), std::numeric_limits<float>::quiet_NaN());
    m_missing.clear();
    // An inverted range lets the first finite sample set both ends.
    m_lowest = INFINITY;
    m_highest = -INFINITY;
    return {};
}

std::string BlockMeans::finish(const Image &header, ReducedImage &out)
{
    std::string err;
    out.means = Image{};
    out.samples = Image{};
    Image shape = header.withoutSamples(m_width, m_height, m_channels);
    out.means = shape;
    out.samples = std::move(shape);
    if (!tryResize(out.means.data, m_sums.size(), err))
        return err;
    const float noData = std::numeric_limits<float>::quiet_NaN();
    for (int c = 0; c < m_channels; ++c)
        for (int ry = 0; ry < m_height; ++ry) {
            // Edge blocks may be cut short: 10 decoded rows in blocks of 4 leave 2 for the last.
            const std::size_t rows =
                std::min<std::size_t>(std::size_t(m_decodedHeight), (ry + 1) * m_blockSide) - ry * m_blockSide;
            for (int rx = 0; rx < m_width; ++rx) {
                const std::size_t cols =
                    std::min<std::size_t>(std::size_t(m_decodedWidth), (rx + 1) * m_blockSide) - rx * m_blockSide;
                const std::size_t k = std::size_t(c) * m_planeSize + std::size_t(ry) * std::size_t(m_width) + rx;
                // Presumes each decoded pixel was added exactly once per channel.
                const std::size_t count = rows * cols - (m_missing.empty() ? 0 : m_missing[k]);
                out.means.data[k] = count > 0 ? float(m_sums[k] / double(count)) : noData;
            }
        }
    // Swapping with an empty vector releases the memory, which clear would keep.
    std::vector<double>().swap(m_sums);
    std::vector<std::uint32_t>().swap(m_missing);
    out.samples.data = std::move(m_samples);
    m_samples = {};
    if (!markNoData(out.means, err) || !markNoData(out.samples, err))
        return err;
    out.fullWidth = m_fullWidth;
    out.fullHeight = m_fullHeight;
    out.factor = m_factor;
    // Still inverted when no finite sample arrived.
    const bool any = m_lowest <= m_highest;
    out.lowest = any ? double(m_lowest) : std::numeric_limits<double>::quiet_NaN();
    out.highest = any ? double(m_highest) : std::numeric_limits<double>::quiet_NaN();
    return {};
}

} // namespace quorvel2::io
