#include "WindowCascade.h"

#include <algorithm>

namespace Quorvel {

QPoint WindowCascade::next(const QRect &activeFrame, const QRect &available, const QSize &frameSize)
{
    QPoint corner = activeFrame.topLeft() + QPoint(step, step);
    if (corner.x() + frameSize.width() > available.x() + available.width())
        corner.setX(available.x());
    if (corner.y() + frameSize.height() > available.y() + available.height())
        corner.setY(available.y());
    // An active window partly off the screen must not drag the new one along.
    corner.setX(std::max(corner.x(), available.x()));
    corner.setY(std::max(corner.y(), available.y()));
    return corner;
}

} // namespace Quorvel
