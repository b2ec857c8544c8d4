/*
 * Sizes the button from the font's line height and paints its symbol as a filled path, looking the
 * colour up in the palette at each paint, so a theme change leaves nothing stale.
 */
#include "views/IconButton.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

namespace Quorvel {

IconButton::IconButton(Symbol symbol, NamedColor color, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_color(color)
{
    // Tab reaches the button, but a click does not take the focus from another widget.
    setFocusPolicy(Qt::TabFocus);
}

QSize IconButton::sizeHint() const
{
    const int side = fontMetrics().height();
    return QSize(side, side);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = ThemeColors::color(m_color, palette());
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4f);
    else if (isDown())
        color = color.darker(130);
    // The largest centred square: 30 by 20 gives side 20 at (5, 0).
    const int side = qMin(width(), height());
    const QRectF square((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    painter.fillPath(SymbolIcon::path(m_symbol, square), color);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace Quorvel
