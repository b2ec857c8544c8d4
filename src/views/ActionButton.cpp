#include "views/ActionButton.h"

#include "views/ThemeColors.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace Quorvel {

namespace {
constexpr int symbolSpacing = 6;
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 9;
constexpr qreal cornerRadius = 5;
constexpr qreal ringWidth = 2;
} // namespace

ActionButton::ActionButton(Look look, const QString &title, QWidget *parent) : QPushButton(title, parent), m_look(look)
{
    // Reached with Tab, not by clicking, so the focus ring shows exactly when the keyboard is in use.
    setFocusPolicy(Qt::TabFocus);
}

void ActionButton::setSymbol(Symbol symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

int ActionButton::symbolSize() const
{
    return fontMetrics().height();
}

int ActionButton::contentWidth() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return m_symbol ? symbolSize() + symbolSpacing + textWidth : textWidth;
}

QSize ActionButton::sizeHint() const
{
    return QSize(contentWidth() + 2 * horizontalPadding, fontMetrics().height() + 2 * verticalPadding);
}

QSize ActionButton::minimumSizeHint() const
{
    return sizeHint();
}

void ActionButton::keyPressEvent(QKeyEvent *event)
{
    // Outside dialogs a push button answers only Space; the window's main actions take Return too.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        animateClick();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void ActionButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = option.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    QColor ring = option.palette.color(QPalette::Active, QPalette::Highlight);

    if (m_look == Look::Prominent && isEnabled()) {
        // Drawn here rather than by the style, whose gradients lighten the accent and wash out
        // the title; the colours follow the palette at paint time, so a theme switch recolours it.
        const ProminentColors colors = ThemeColors::prominent(option.palette);
        const bool lightText = colors.text.lightnessF() > colors.fill.lightnessF();
        // Pressing moves the fill further from the text, so the title stays readable.
        const QColor fill = isDown() ? (lightText ? colors.fill.darker(115) : colors.fill.lighter(115)) : colors.fill;
        QPainterPath shape;
        shape.addRoundedRect(frame, cornerRadius, cornerRadius);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(fill.darker(125), 1));
        painter.drawPath(shape);
        ink = colors.text;
        ring = colors.text;
    } else {
        option.text.clear();
        option.icon = QIcon();
        option.state &= ~QStyle::State_HasFocus; // the ring below replaces the style's faint one
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
    }

    if (hasFocus()) {
        const qreal inset = m_look == Look::Prominent ? 3 : 1.5;
        painter.setPen(QPen(ring, ringWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), cornerRadius - 1, cornerRadius - 1);
    }

    const QRect inner = rect();
    int x = inner.center().x() - contentWidth() / 2 + 1;
    if (isDown() && m_look != Look::Prominent)
        x += style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this);
    if (m_symbol) {
        const int size = symbolSize();
        const QRectF symbolRect(x, inner.center().y() - size / 2.0 + 1, size, size);
        painter.fillPath(SymbolIcon::path(*m_symbol, symbolRect), ink);
        x += size + symbolSpacing;
    }
    painter.setPen(ink);
    painter.drawText(QRect(x, inner.top(), inner.right() - x, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace Quorvel
