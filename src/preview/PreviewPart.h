#pragma once

#include <QImage>
#include <QMetaType>
#include <QSize>
#include <QString>

namespace Quorvel {

// One picture of a preview, as the loader hands it over: the input, the starless image or
// the star mask, or why it could not be shown.
struct PreviewPart
{
    enum class Role { Input, Output, Mask };

    Role role = Role::Input;
    QImage picture; // full size; null when error is set, and in the first, reduced part of a large file
    QImage reduced; // at most DisplayImage::reducedSide on its longest side; null when picture is no larger
    QSize fullSize; // the image's size, also when picture is null
    QString error;
    bool stretched = false; // the input's data were taken as display-ready and shown as they are
};

} // namespace Quorvel

Q_DECLARE_METATYPE(Quorvel::PreviewPart)
