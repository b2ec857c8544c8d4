/*
 * Paints the compare view from the state its setters leave behind, changing none of it.
 * paintEvent() works from back to front: surround, pictures, mask, split line, then tags, so that
 * later layers stay visible over earlier ones. Pictures and mask are placed through the same
 * m_viewport, which keeps their pixels aligned; for each, only the part inside the view is drawn,
 * from either the full image or its reduced copy. Helpers that change painter settings restore
 * them before returning, so the order of layers does not affect their style.
 */
#include "views/preview/CompareView.h"

#include "views/ThemeColors.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Quorvel {

namespace {
// Opacity of the mask's tint at full mask strength.
constexpr double maskOpacity = 0.55;
constexpr double tagMargin = 8.0;
constexpr double tagPadding = 4.0;

// How many pixels of the full picture one pixel of its reduced copy spans.
double reductionOf(const ComparePicture &picture)
{
    // A picture 6000 pixels wide with a copy 1500 wide gives 4. Without a copy the result is 1,
    // which also avoids dividing by zero.
    return picture.reduced.isNull() ? 1.0 : double(picture.imageSize().width()) / picture.reduced.width();
}
} // namespace

void CompareView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF all(rect());
    if (!m_input.isShown()) {
        painter.fillRect(all, palette().color(QPalette::Base));
        drawNote(painter, m_message, all);
        return;
    }
    // A neutral surround, darker than the page: a bright one would make faint sky look black.
    painter.fillRect(all, palette().color(QPalette::Dark));
    if (m_mode == Mode::Blink) {
        const ComparePicture &shown = m_showsOutput ? m_output : m_input;
        drawPicture(painter, shown, all);
        if (m_maskShown)
            drawMask(painter);
        drawTag(painter, m_showsOutput ? tr("Starless") : tr("Input"), all, Qt::AlignLeft);
        return;
    }
    // Both halves meet at the rounded split position, so they neither overlap nor leave a gap.
    const QRectF left(0, 0, splitX(), height());
    const QRectF right(splitX(), 0, width() - splitX(), height());
    drawPicture(painter, m_input, left);
    drawPicture(painter, m_output, right);
    if (m_maskShown)
        drawMask(painter);
    drawSplitLine(painter);
    drawTag(painter, tr("Input"), left, Qt::AlignLeft);
    drawTag(painter, tr("Starless"), right, Qt::AlignRight);
}

void CompareView::drawPicture(QPainter &painter, const ComparePicture &picture, const QRectF &area) const
{
    // Checked for each picture, so the starless side can show its note while the input is already
    // drawn.
    if (!picture.isShown()) {
        painter.fillRect(area, palette().color(QPalette::Base));
        drawNote(painter, picture.note, area);
        return;
    }
    // Cutting the image's rectangle to the area is what splits the view; a half squeezed to zero
    // width ends at the check below.
    const QRectF visible = m_viewport.imageRectInView().intersected(area);
    if (visible.isEmpty())
        return;
    // The reduced copy holds enough detail once a screen pixel spans as many image pixels as
    // one of its pixels does, and is much quicker to draw than the full picture.
    const double devicePixelsPerImagePixel = m_viewport.scale() * devicePixelRatioF();
    const double reduction = reductionOf(picture);
    // With a reduction of 4 and one device pixel per logical pixel, scale 0.2 gives 0.8 and uses
    // the copy, while scale 0.5 gives 2 and needs the full picture. A copy that is alone is used
    // at any scale.
    const bool useReduced =
        picture.isReducedOnly() || (!picture.reduced.isNull() && devicePixelsPerImagePixel * reduction <= 1.0);
    const QImage &source = useReduced ? picture.reduced : picture.full;
    const double factor = useReduced ? reduction : 1.0;
    // The viewport works in full-picture pixels, so its points are divided to address the copy: x
    // = 800 becomes 200 at a reduction of 4.
    const QRectF sourceRect(m_viewport.toImage(visible.topLeft()) / factor,
                            m_viewport.toImage(visible.bottomRight()) / factor);
    painter.save();
    // Smoothed when reduced; enlarged pixels stay square so single pixels can be told apart.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, devicePixelsPerImagePixel / factor < 1.0);
    painter.drawImage(visible, source, sourceRect);
    painter.restore();
}

void CompareView::drawMask(QPainter &painter) const
{
    if (!m_mask.isShown())
        return;
    // Cut to the whole view rather than to one half, since the mask lies over both sides of the
    // split.
    const QRectF visible = m_viewport.imageRectInView().intersected(QRectF(rect()));
    if (visible.isEmpty())
        return;
    const double devicePixelsPerImagePixel = m_viewport.scale() * devicePixelRatioF();
    const double reduction = reductionOf(m_mask);
    const bool useReduced =
        m_mask.isReducedOnly() || (!m_mask.reduced.isNull() && devicePixelsPerImagePixel * reduction <= 1.0);
    const QImage &levels = useReduced ? m_mask.reduced : m_mask.full;
    const double factor = useReduced ? reduction : 1.0;
    // The mask's levels, read as coverage, cut the tint out of a layer the size of the view.
    const QImage coverage(levels.constBits(), levels.width(), levels.height(), levels.bytesPerLine(),
                          QImage::Format_Alpha8);
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, then given the ratio so it can be painted in logical ones: an 800 by
    // 600 view at ratio 1.5 gets a 1200 by 900 layer.
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    // A new QImage starts with undefined pixels, and any leftover alpha would show up as tint.
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is itself drawn as an image.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::SmoothPixmapTransform, devicePixelsPerImagePixel / factor < 1.0);
        const QRectF sourceRect(m_viewport.toImage(visible.topLeft()) / factor,
                                m_viewport.toImage(visible.bottomRight()) / factor);
        layerPainter.drawImage(visible, coverage, sourceRect);
        // SourceIn keeps the red only in proportion to the alpha already there: level 255 gives
        // full red, 0 none. With maskOpacity applied afterwards, level 128 ends up at about 0.28.
        layerPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        layerPainter.fillRect(QRectF(rect()), ThemeColors::color(NamedColor::Red, palette()));
    }
    painter.save();
    painter.setOpacity(maskOpacity);
    painter.drawImage(QPointF(0, 0), layer);
    painter.restore();
}

void CompareView::drawNote(QPainter &painter, const QString &note, const QRectF &area) const
{
    if (note.isEmpty() || area.width() < 1)
        return;
    painter.save();
    painter.setPen(ThemeColors::color(NamedColor::Secondary, palette()));
    painter.drawText(area.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, note);
    painter.restore();
}

void CompareView::drawTag(QPainter &painter, const QString &text, const QRectF &area, Qt::Alignment corner) const
{
    const QFontMetricsF metrics(font());
    const QSizeF box(metrics.horizontalAdvance(text) + 2 * tagPadding, metrics.height() + tagPadding);
    // A half too narrow for its tag goes without one: text 40 wide makes a box of 48 and needs an
    // area of at least 64.
    if (area.width() < box.width() + 2 * tagMargin)
        return;
    const double x = corner & Qt::AlignRight ? area.right() - tagMargin - box.width() : area.left() + tagMargin;
    const QRectF tag(QPointF(x, area.top() + tagMargin), box);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(tag, 4, 4);
    painter.fillPath(path, palette().color(QPalette::ToolTipBase));
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawText(tag, Qt::AlignCenter, text);
    painter.restore();
}

void CompareView::drawSplitLine(QPainter &painter) const
{
    const double x = splitX();
    const QColor line = palette().color(QPalette::Highlight);
    painter.save();
    // One pixel on each side of the whole-number split position, so the edges stay sharp without
    // antialiasing.
    painter.fillRect(QRectF(x - 1, 0, 2, height()), line);
    // A grip in the middle tells that the line can be dragged.
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(x, height() / 2.0);
    painter.setBrush(line);
    painter.setPen(QPen(palette().color(QPalette::HighlightedText), 1.5));
    painter.drawEllipse(centre, 9, 9);
    const QPointF leftArrow[] = {centre + QPointF(-2, -4), centre + QPointF(-6, 0), centre + QPointF(-2, 4)};
    const QPointF rightArrow[] = {centre + QPointF(2, -4), centre + QPointF(6, 0), centre + QPointF(2, 4)};
    painter.setBrush(palette().color(QPalette::HighlightedText));
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(leftArrow, 3);
    painter.drawPolygon(rightArrow, 3);
    painter.restore();
}

} // namespace Quorvel
