/*
 * Paints one rounded rectangle in the palette's base colour, where the highlight outline takes the
 * place of the faint one.
 */
#include "views/RoundedPanel.h"

#include "views/ThemeColors.h"

#include <QPainter>

namespace Quorvel {

RoundedPanel::RoundedPanel(qreal radius, bool outlined, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_outlined(outlined)
{
}

void RoundedPanel::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_highlighted) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(palette().base());
        // A pen is centred on the edge it draws, so half its width falls outside. Insetting by 1
        // keeps the 2-pixel line within the widget, as 0.5 does for the thin line below.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
        return;
    }
    if (m_outlined) {
        QColor line = ThemeColors::color(NamedColor::Secondary, palette());
        line.setAlphaF(0.3f);
        painter.setPen(QPen(line, 1));
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(palette().base());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

} // namespace Quorvel
