/*
 * Measures and paints the label's text through the same layOut() routine, so the height promised
 * to the parent layout matches the lines that are drawn. Size hints come from font metrics alone,
 * without a layout pass.
 */
#include "views/WrappingLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace Quorvel {

WrappingLabel::WrappingLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal WrappingLabel::layOut(QTextLayout &layout, qreal width) const
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(text());
    layout.setFont(font());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // Each line needs its width before the next is created, since that decides where the next one
    // starts; an invalid line means the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QSize WrappingLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The metrics give whole pixels while the layout measures fractions, so the spare pixel keeps
    // text from wrapping at its preferred width.
    return QSize(metrics.horizontalAdvance(text()) + 1 + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // Six average characters are enough to wrap in; qMin keeps a shorter text from demanding more
    // than its own hint.
    const int width = qMin(sizeHint().width(), metrics.averageCharWidth() * 6 + margins.left() + margins.right());
    return QSize(width, metrics.height() + margins.top() + margins.bottom());
}

int WrappingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    // A width smaller than the margins still gives the layout a positive line width.
    const qreal height = layOut(layout, qMax(1, width - margins.left() - margins.right()));
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    QTextLayout layout;
    layOut(layout, area.width());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, area.topLeft());
}

} // namespace Quorvel
