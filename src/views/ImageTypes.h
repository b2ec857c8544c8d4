#pragma once

#include <QCoreApplication>
#include <QStringList>

namespace Quorvel {

// Which files count as images, for the file-open dialog and for drops: every name pattern the
// system's MIME database lists for a type named or aliased "image/...", so FITS and TIFF come along.
class ImageTypes
{
    Q_DECLARE_TR_FUNCTIONS(ImageTypes)

public:
    // The glob patterns ("*.fits", "*.tif", ...), sorted, without duplicates.
    static const QStringList &globPatterns();
    // The extensions the bundled engine reads, in lower case: FITS, TIFF, PNG, JPEG.
    static const QStringList &engineExtensions();
    // The dialog's filters: the engine's formats first (the one selected), then every image.
    // Each pattern comes in lower and upper case: some desktop dialogs match case-sensitively,
    // and cameras and capture programs write IMG.FITS or CAMERA.JPG.
    static QStringList nameFilters();
    // True when the file name (not the content) matches one of the patterns, ignoring case.
    static bool isImageFile(const QString &path);
};

} // namespace Quorvel
