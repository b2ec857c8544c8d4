#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace Quorvel {

// Where a new window goes: a step down and to the right of the active one, so both title bars
// stay in sight, and back to the screen's top-left corner when that step would push any part of
// it off the screen.
class WindowCascade
{
public:
    static constexpr int step = 32;

    // The top-left corner of the new window's frame. activeFrame: the active window's frame;
    // available: its screen without panels and docks; frameSize: the new window with its frame.
    static QPoint next(const QRect &activeFrame, const QRect &available, const QSize &frameSize);
};

} // namespace Quorvel
