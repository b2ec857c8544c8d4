#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>

namespace Quorvel {

// The symbols the window draws; each is a vector shape that scales to any size.
enum class Symbol {
    PlusCircle,                // plus inside a circle outline
    XmarkCircleFill,           // filled circle with a cross cut out
    ExclamationmarkCircleFill, // filled circle with an exclamation mark cut out
    CheckmarkCircleFill,       // filled circle with a check mark cut out
};

class SymbolIcon
{
public:
    // The symbol's outline fitted into the square centred in bounds; fill it to draw the symbol.
    static QPainterPath path(Symbol symbol, const QRectF &bounds);
    // The symbol as an icon of any size, filled with color.
    static QIcon icon(Symbol symbol, const QColor &color);
    // The name the symbol goes by in the designs ("plus.circle", ...).
    static QString name(Symbol symbol);
};

} // namespace Quorvel
