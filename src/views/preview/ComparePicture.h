#pragma once

#include <QImage>
#include <QString>

namespace Quorvel {

// One image of the comparison as the view draws it: the full picture, its reduced copy for
// views that show less detail, or a note that says why it is not there (yet).
struct ComparePicture
{
    QImage full;
    QImage reduced;
    QString note;

    bool isShown() const { return !full.isNull(); }
};

} // namespace Quorvel
