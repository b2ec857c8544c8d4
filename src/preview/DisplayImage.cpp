/*
 * Turns images of float samples into 8-bit pictures and shrinks finished pictures. fromImage and
 * maskFromImage take over their source and pass a row converter to convertRows, which gives
 * samples back while it goes down the image. A converter may therefore read only its own row,
 * never an earlier one. fromImage takes its levels from a LevelTable, which falls back to the
 * stretch for samples it does not hold.
 */
#include "preview/DisplayImage.h"

#include "preview/DisplayStretch.h"
#include "preview/MemoryRelease.h"

#include "quorvel2/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvel {

namespace {

// Rows converted between two hand-backs of consumed samples.
constexpr int rowsPerBlock = 64;

// Hands back the samples of rows [0, rows) of every plane, and their no-data marks.
void releaseRows(quorvel2::Image &image, int rows)
{
    // Each call starts again at row 0, so samples at the seam between two blocks are covered once
    // more by the next call.
    const std::size_t n = image.planeSize();
    const std::size_t done = std::size_t(rows) * std::size_t(image.width);
    for (int c = 0; c < image.channels; ++c)
        releaseConsumedPages(image.plane(c), image.plane(c) + done);
    if (!image.noData.empty())
        releaseConsumedPages(image.noData.data(), image.noData.data() + std::min(done, n));
}

// Runs convertRow(y, line) for every row into a new picture of the given format, handing
// the consumed samples back block by block.
template<typename ConvertRow>
QImage convertRows(quorvel2::Image &image, QImage::Format format, ConvertRow convertRow)
{
    QImage picture(image.width, image.height, format);
    if (picture.isNull()) // no memory for it
        return picture;
    for (int y0 = 0; y0 < image.height; y0 += rowsPerBlock) {
        const int y1 = std::min(image.height, y0 + rowsPerBlock);
        for (int y = y0; y < y1; ++y)
            convertRow(y, picture.scanLine(y));
        // Only after the whole block is converted, as the samples of these rows are not to be read
        // again.
        releaseRows(image, y1);
    }
    return picture;
}

bool hasData(const quorvel2::Image &image, std::size_t i)
{
    // An empty mark list means that every pixel has data; otherwise a nonzero mark means none.
    return image.noData.empty() || image.noData[i] == 0;
}

// The display level of every value an integer type of up to 16 bits holds, per channel: looked
// up rather than worked out for each of a picture's tens of millions of samples.
class LevelTable
{
public:
    // Keeps a reference to the stretch, which must outlive the table. Where the constructor
    // returns early the tables stay empty, and level works out every sample.
    LevelTable(const quorvel2::Image &image, const DisplayStretch &stretch, const std::array<int, 3> &stretchOf)
        : m_stretch(stretch), m_stretchOf(stretchOf)
    {
        // Scaled FITS samples need not be whole numbers, so a table with one entry per whole value
        // would not fit them.
        if (image.isFloat || image.bitsPerSample > 16 ||
            (image.format == quorvel2::FileFormat::Fits && image.fits.bscale != 1.0))
            return;
        const auto [low, high] = image.typeRange();
        if (high - low > 65535.0 || low != std::floor(low))
            return;
        // Entry k stands for the value low + k, so a range of 0 to 255 takes 256 entries and a
        // negative low still starts at index 0.
        m_low = float(low);
        m_span = int(high - low);
        for (int c = 0; c < std::min(image.channels, 3); ++c) {
            std::vector<std::uint8_t> &levels = m_levels[std::size_t(c)];
            levels.resize(std::size_t(m_span) + 1);
            for (int k = 0; k <= m_span; ++k)
                levels[std::size_t(k)] = stretch.level(stretchOf[std::size_t(c)], float(low + k));
        }
    }

    std::uint8_t level(int channel, float sample) const
    {
        // Only whole values of the type's range are in the table; anything else is worked out.
        const float offset = sample - m_low;
        // The range is checked before the conversion to int, which is undefined for values that do
        // not fit. NaN fails the comparison and goes to the stretch, and so does 12.5, because its
        // k of 12 does not equal the offset.
        if (offset >= 0.f && offset <= float(m_span) && !m_levels[std::size_t(channel)].empty()) {
            const int k = int(offset);
            if (float(k) == offset)
                return m_levels[std::size_t(channel)][std::size_t(k)];
        }
        return m_stretch.level(m_stretchOf[std::size_t(channel)], sample);
    }

private:
    const DisplayStretch &m_stretch;
    std::array<int, 3> m_stretchOf;
    float m_low = 0.f;
    int m_span = 0;
    std::array<std::vector<std::uint8_t>, 3> m_levels;
};

} // namespace

QImage DisplayImage::fromImage(quorvel2::Image &&source, const DisplayStretch &stretch)
{
    // Taken over so that its samples are freed on return whatever the caller does with its own.
    quorvel2::Image image = std::move(source);
    const std::size_t n = image.planeSize();
    // Any channel count other than 3 is shown as gray from the first plane.
    const int channels = image.channels == 3 ? 3 : 1;
    // An empty image or one with too few samples gives a null picture before any plane is read.
    if (n == 0 || image.data.size() < n * std::size_t(channels))
        return {};
    // A stretch with fewer channels than the image lends its last one to the rest: a single
    // channel serves all three colours.
    const int lastStretch = stretch.channelCount() - 1;
    std::array<int, 3> stretchOf{};
    for (int c = 0; c < channels; ++c)
        stretchOf[std::size_t(c)] = std::min(c, lastStretch);
    const LevelTable table(image, stretch, stretchOf);

    if (channels == 1) {
        const float *plane = image.plane(0);
        return convertRows(image, QImage::Format_Grayscale8, [&](int y, uchar *line) {
            const std::size_t row = std::size_t(y) * std::size_t(image.width);
            for (int x = 0; x < image.width; ++x) {
                const std::size_t i = row + std::size_t(x);
                line[x] = hasData(image, i) ? table.level(0, plane[i]) : 0;
            }
        });
    }
    const std::array<const float *, 3> planes{image.plane(0), image.plane(1), image.plane(2)};
    return convertRows(image, QImage::Format_RGB888, [&](int y, uchar *line) {
        const std::size_t row = std::size_t(y) * std::size_t(image.width);
        for (int x = 0; x < image.width; ++x) {
            const std::size_t i = row + std::size_t(x);
            uchar *pixel = line + 3 * x;
            if (!hasData(image, i)) {
                pixel[0] = pixel[1] = pixel[2] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                pixel[c] = table.level(c, planes[std::size_t(c)][i]);
        }
    });
}

QImage DisplayImage::maskFromImage(quorvel2::Image &&source)
{
    quorvel2::Image image = std::move(source);
    const std::size_t n = image.planeSize();
    const int channels = std::max(image.channels, 1);
    if (n == 0 || image.data.size() < n * std::size_t(channels))
        return {};
    // The engine writes the mask in its input's type: 0 (or the type's lowest level when that
    // is above 0) where nothing was taken, the type's full scale where a star was.
    const auto [typeLow, typeHigh] = image.typeRange();
    // A signed type starts at 0, not at its negative low. For a range of 0 to 65535 a sample of
    // 32768 becomes about 127.5 and is rounded to 128.
    const double zero = image.isFloat ? 0.0 : std::max(0.0, typeLow);
    const double full = image.isFloat ? 1.0 : typeHigh;
    const double scale = 255.0 / (full - zero);
    return convertRows(image, QImage::Format_Grayscale8, [&](int y, uchar *line) {
        const std::size_t row = std::size_t(y) * std::size_t(image.width);
        for (int x = 0; x < image.width; ++x) {
            const std::size_t i = row + std::size_t(x);
            double strongest = 0.0;
            if (hasData(image, i)) {
                // The strongest channel decides. Starting from 0, negative and NaN samples change
                // nothing, as a comparison with NaN is false.
                for (int c = 0; c < channels; ++c)
                    strongest = std::max(strongest, (double(image.plane(c)[i]) - zero) * scale);
            }
            // Limited before rounding, so the largest value is 255.5, which still converts to 255.
            line[x] = uchar(std::min(strongest, 255.0) + 0.5);
        }
    });
}

int DisplayImage::reductionFactor(QSize full)
{
    // Rounded up so that the copy never exceeds the limit: a side of 6000 gives factor 3 and a
    // copy of 2000, where factor 2 would leave 3000.
    const int side = std::max(full.width(), full.height());
    return side > reducedSide ? (side + reducedSide - 1) / reducedSide : 1;
}

QImage DisplayImage::reducedCopy(const QImage &full)
{
    // The sums below assume one byte per sample and 1 or 3 samples per pixel, so other formats get
    // no copy.
    const int factor = reductionFactor(full.size());
    if (factor <= 1 || (full.format() != QImage::Format_Grayscale8 && full.format() != QImage::Format_RGB888))
        return {};
    const int bytesPerPixel = full.format() == QImage::Format_RGB888 ? 3 : 1;
    // Rounded up so that leftover pixels get a column or row of their own: 6001 pixels at factor 3
    // give 2001, the last covering a single one.
    const int width = (full.width() + factor - 1) / factor;
    const int height = (full.height() + factor - 1) / factor;
    QImage reduced(width, height, full.format());
    if (reduced.isNull())
        return reduced;
    // Sums for one output row, filled from up to factor source rows and cleared for the next.
    std::vector<unsigned> sums(std::size_t(width) * std::size_t(bytesPerPixel));
    for (int ry = 0; ry < height; ++ry) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int y0 = ry * factor, y1 = std::min(full.height(), y0 + factor);
        for (int y = y0; y < y1; ++y) {
            const uchar *line = full.constScanLine(y);
            for (int x = 0; x < full.width(); ++x) {
                unsigned *sum = sums.data() + std::size_t(x / factor) * std::size_t(bytesPerPixel);
                for (int b = 0; b < bytesPerPixel; ++b)
                    sum[b] += line[x * bytesPerPixel + b];
            }
        }
        uchar *out = reduced.scanLine(ry);
        const unsigned rows = unsigned(y1 - y0);
        for (int rx = 0; rx < width; ++rx) {
            // The pixels really added up, fewer at the right and bottom edges, so edge pixels are
            // not darkened.
            const unsigned count = rows * unsigned(std::min(full.width(), (rx + 1) * factor) - rx * factor);
            for (int b = 0; b < bytesPerPixel; ++b) {
                const unsigned sum = sums[std::size_t(rx) * std::size_t(bytesPerPixel) + std::size_t(b)];
                // Adding half the count rounds to the nearest level: a sum of 10 over 4 pixels
                // gives 12 / 4 = 3.
                out[rx * bytesPerPixel + b] = uchar((sum + count / 2) / count);
            }
        }
    }
    return reduced;
}

} // namespace Quorvel
