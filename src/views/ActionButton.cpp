#include "views/ActionButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace Quorvel {

namespace {
constexpr int symbolSpacing = 6;
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 9;
} // namespace

ActionButton::ActionButton(Look look, const QString &title, QWidget *parent) : QPushButton(title, parent), m_look(look)
{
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

void ActionButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The accent fill follows the palette at paint time, so a theme switch recolours it.
    if (m_look == Look::Prominent && isEnabled()) {
        option.palette.setColor(QPalette::Button, option.palette.color(QPalette::Highlight));
        option.palette.setColor(QPalette::ButtonText, option.palette.color(QPalette::HighlightedText));
    }
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QColor ink = option.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QRect inner = rect();
    int x = inner.center().x() - contentWidth() / 2 + 1;
    if (isDown()) {
        x += style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this);
    }
    if (m_symbol) {
        const int size = symbolSize();
        const QRectF symbolRect(x, inner.center().y() - size / 2.0 + 1, size, size);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(SymbolIcon::path(*m_symbol, symbolRect), ink);
        x += size + symbolSpacing;
    }
    painter.setPen(ink);
    painter.drawText(QRect(x, inner.top(), inner.right() - x, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace Quorvel
