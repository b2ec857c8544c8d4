#pragma once

#include "quorvel2/image.h"

#include <QList>
#include <QMetaType>
#include <QPoint>
#include <QString>

namespace Quorvel::Testing {

// How a test image is stored: format, depth and, for FITS, BITPIX and BZERO.
struct StoredKind
{
    quorvel2::FileFormat format = quorvel2::FileFormat::Tiff;
    QString extension;
    int bits = 16;
    bool isFloat = false;
    bool unsignedFits = false; // 16-bit FITS with BZERO = 32768

    // The physical value of full scale: the type's top, 1 for floating point, and 65535 for
    // 32-bit integers (camera data kept in them).
    double fullScale() const;
};

// Test images at known levels: a sky with a fixed pattern of noise, a star and one pixel at
// full scale, each colour channel a little brighter than the one before.
class SkyImage
{
public:
    // sky and noiseStep are fractions of full scale; integer samples are rounded.
    static quorvel2::Image make(const StoredKind &kind, int channels, double sky, double noiseStep, int width = 24,
                                int height = 16);
    // Takes away the data of the given pixels the way kind stores that (NaN, or a BLANK value).
    static void removeData(quorvel2::Image &image, const QList<QPoint> &pixels);
    // Writes with the engine's writers; returns the error, empty on success.
    static QString write(const quorvel2::Image &image, const QString &path);

    static constexpr QPoint starCentre{6, 5};
};

} // namespace Quorvel::Testing

Q_DECLARE_METATYPE(Quorvel::Testing::StoredKind)
