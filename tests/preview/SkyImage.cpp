/*
 * Builds small images whose samples follow from their position alone, so the same arguments give
 * the same image each time. make() sets the header fields from the stored kind and fills the
 * planes, removeData() then knocks out chosen pixels, and write() saves the result. Removal has to
 * come before writing if the file is to show it.
 */
#include "SkyImage.h"

#include <QFile>

#include <cmath>
#include <limits>

namespace Quorvel::Testing {

double StoredKind::fullScale() const
{
    if (isFloat)
        return 1.0;
    // Signed 16-bit FITS ends at 32767. With the BZERO offset the same 16 bits reach 65535, so
    // that kind falls through to the last line.
    if (format == quorvel2::FileFormat::Fits && bits == 16 && !unsignedFits)
        return 32767.0;
    if (bits == 8)
        return 255.0;
    return 65535.0;
}

quorvel2::Image SkyImage::make(const StoredKind &kind, int channels, double sky, double noiseStep, int width,
                               int height)
{
    quorvel2::Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.format = kind.format;
    image.bitsPerSample = kind.bits;
    image.isFloat = kind.isFloat;
    if (kind.format == quorvel2::FileFormat::Fits) {
        image.fits.bitpix = kind.isFloat ? -kind.bits : kind.bits;
        image.isSigned = !kind.isFloat && kind.bits >= 16;
        image.fits.hasScaleCards = kind.unsignedFits;
        image.fits.bzero = kind.unsignedFits ? 32768.0 : 0.0;
    }
    const double full = kind.fullScale();
    image.data.assign(image.planeSize() * std::size_t(channels), 0.f);
    for (int c = 0; c < channels; ++c) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Runs from -5 to 5 and differs between neighbours and channels: at (1, 0) in
                // channel 0 it is 7 % 11 - 5 = 2.
                const int noise = (x * 7 + y * 13 + c * 5) % 11 - 5;
                double level = sky * (1.0 + 0.3 * c) + noise * noiseStep;
                const int dx = std::abs(x - starCentre.x()), dy = std::abs(y - starCentre.y());
                if (dx == 0 && dy == 0)
                    level += 0.5;
                else if (dx <= 1 && dy <= 1)
                    level += 0.15;
                // Set after the star and noise so that nothing shifts it from exactly full scale.
                // Images under 3 pixels wide or high have no such pixel.
                if (x == width - 3 && y == height - 3)
                    level = 1.0;
                double value = level * full;
                if (!kind.isFloat)
                    value = std::round(value);
                image.plane(c)[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(value);
            }
        }
    }
    return image;
}

void SkyImage::removeData(quorvel2::Image &image, const QList<QPoint> &pixels)
{
    // Floating point marks them NaN; integer FITS with its BLANK value, here the type's lowest.
    const bool blank = !image.isFloat;
    if (blank)
        image.fits.blank = image.fits.bitpix == 8 ? 0 : (image.fits.bitpix == 16 ? -32768 : -2147483647LL - 1);
    // Starts from a clean mask, so marks from an earlier call are lost and one call must name all
    // the pixels.
    image.noData.assign(image.planeSize(), 0);
    for (const QPoint &p : pixels) {
        const std::size_t i = std::size_t(p.y()) * std::size_t(image.width) + std::size_t(p.x());
        image.noData[i] = 1;
        for (int c = 0; c < image.channels; ++c)
            image.plane(c)[i] = blank ? 0.f : std::numeric_limits<float>::quiet_NaN();
    }
}

QString SkyImage::write(const quorvel2::Image &image, const QString &path)
{
    return QString::fromStdString(quorvel2::writeImage(image, QFile::encodeName(path).toStdString(), image.format));
}

} // namespace Quorvel::Testing
