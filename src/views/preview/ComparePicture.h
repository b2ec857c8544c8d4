#pragma once

#include <QImage>
#include <QString>

namespace Quorvel {

// One image of the comparison as the view draws it: the full picture, its reduced copy for
// views that show less detail, or a note that says why it is not there (yet). While a large
// file is read the reduced copy comes first, alone: it is drawn at every zoom until the full
// picture replaces it.
struct ComparePicture
{
    QImage full;
    QImage reduced;
    QString note;
    QSize fullSize; // the image's size while only the reduced copy is there

    bool isShown() const { return !full.isNull() || !reduced.isNull(); }
    bool isReducedOnly() const { return full.isNull() && !reduced.isNull(); }
    QSize imageSize() const { return full.isNull() ? fullSize : full.size(); }
};

} // namespace Quorvel
