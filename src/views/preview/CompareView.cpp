/*
 * Turns mouse, wheel and key input into changes of the view's mode, split position, mask and
 * viewport. State changes end in a repaint, and those that controls may display also emit
 * viewChanged(). Zoom and pan arithmetic is left to m_viewport, which gets its image size from
 * setInput() and its view size from resizeEvent(). A drag lasts from press to release, with m_drag
 * telling the move handler whether to shift the split line or the image.
 */
#include "views/preview/CompareView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Quorvel {

namespace {
// How close to the split line, in view pixels, a press takes the line rather than the image.
constexpr double splitGrabDistance = 6.0;
// Zoom per wheel notch and per + or - key.
constexpr double zoomStep = 1.25;
// Share of the view's size an arrow key pans.
constexpr double panStep = 0.1;
} // namespace

CompareView::CompareView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("compareView"));
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive without a pressed button too, or the cursor could not change near the
    // split line.
    setMouseTracking(true);
    // paintEvent() fills the whole widget first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(120, 80);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Input and starless image"));
}

// For changes that controls may show; setOutput() and setSplitPosition() call update() alone.
void CompareView::changed()
{
    update();
    Q_EMIT viewChanged();
}

void CompareView::setInput(const ComparePicture &picture)
{
    m_input = picture;
    m_message.clear();
    // A picture with only a note leaves the viewport alone, so zoom and position survive until the
    // next image. They also survive a swap from reduced copy to full picture, as both report the
    // same size.
    if (picture.isShown())
        m_viewport.setImageSize(picture.imageSize());
    changed();
}

void CompareView::setOutput(const ComparePicture &picture)
{
    m_output = picture;
    update();
}

void CompareView::setMask(const ComparePicture &picture)
{
    m_mask = picture;
    changed();
}

void CompareView::clear(const QString &message)
{
    m_input = {};
    m_output = {};
    m_mask = {};
    m_message = message;
    // Ends a drag in progress, so further moves do not pan a view without an image.
    m_drag = Drag::None;
    changed();
}

void CompareView::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    m_showsOutput = false;
    changed();
}

void CompareView::flipBlink()
{
    if (m_mode == Mode::Blink) {
        m_showsOutput = !m_showsOutput;
    } else {
        // Set directly because setMode() would start blinking with the input and emit a signal of
        // its own.
        m_mode = Mode::Blink;
        m_showsOutput = true;
    }
    changed();
}

void CompareView::setSplitPosition(double fraction)
{
    m_split = std::clamp(fraction, 0.0, 1.0);
    update();
}

double CompareView::splitX() const
{
    // Whole pixels keep both halves and the line on a sharp edge: half of 801 gives 401. Hit
    // testing and painting share this value.
    return std::round(m_split * width());
}

void CompareView::setMaskShown(bool shown)
{
    if (shown == m_maskShown)
        return;
    m_maskShown = shown;
    changed();
}

void CompareView::fitToWindow()
{
    m_viewport.fit();
    changed();
}

void CompareView::showActualSize()
{
    m_viewport.showActualSize(QPointF(width() / 2.0, height() / 2.0));
    changed();
}

void CompareView::zoomBy(double factor)
{
    m_viewport.zoomBy(factor, QPointF(width() / 2.0, height() / 2.0));
    changed();
}

void CompareView::panBy(QPointF delta)
{
    m_viewport.panBy(delta);
    changed();
}

void CompareView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_viewport.setViewSize(QSizeF(size()), devicePixelRatioF());
    Q_EMIT viewChanged(); // a fitted view's zoom follows its size
}

bool CompareView::nearSplitLine(QPointF point) const
{
    return m_mode == Mode::Split && m_input.isShown() && std::abs(point.x() - splitX()) <= splitGrabDistance;
}

void CompareView::updateCursor(QPointF point)
{
    // A running drag outranks the position, so a pan that crosses the split line keeps its closed
    // hand.
    if (m_drag == Drag::Pan)
        setCursor(Qt::ClosedHandCursor);
    else if (m_drag == Drag::Split || nearSplitLine(point))
        setCursor(Qt::SplitHCursor);
    else if (m_input.isShown())
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

void CompareView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_input.isShown()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_drag = nearSplitLine(event->position()) ? Drag::Split : Drag::Pan;
    m_lastDragPoint = event->position();
    updateCursor(event->position());
    event->accept();
}

void CompareView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    if (m_drag == Drag::Split) {
        // Dragging to x = 200 in a view 800 wide gives 0.25; beyond the edges the setter clamps to
        // 0 or 1.
        setSplitPosition(width() > 0 ? point.x() / width() : 0.5);
    } else if (m_drag == Drag::Pan) {
        panBy(point - m_lastDragPoint);
        // Moved along each time, so the next event pans only by the distance since this one.
        m_lastDragPoint = point;
    }
    updateCursor(point);
}

void CompareView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_drag != Drag::None) {
        m_drag = Drag::None;
        updateCursor(event->position());
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CompareView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Near the line, QWidget's default handler passes the event to mousePressEvent(), so a quick
    // second press still grabs the line.
    if (event->button() != Qt::LeftButton || !m_input.isShown() || nearSplitLine(event->position())) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    if (m_viewport.isFitted())
        m_viewport.showActualSize(event->position());
    else
        m_viewport.fit();
    changed();
}

void CompareView::wheelEvent(QWheelEvent *event)
{
    const QPoint notches = event->angleDelta();
    if (!m_input.isShown() || notches.y() == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // A wheel notch is 120 units. The power makes partial steps add up: one notch up zooms by
    // 1.25, and two half notches reach the same factor.
    m_viewport.zoomBy(std::pow(zoomStep, notches.y() / 120.0), event->position());
    changed();
    event->accept();
}

void CompareView::keyPressEvent(QKeyEvent *event)
{
    // Shift is not in the list, so a plus typed with Shift still zooms.
    if (!m_input.isShown() || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QPointF panX(width() * panStep, 0), panY(0, height() * panStep);
    switch (event->key()) {
    case Qt::Key_Space:
        flipBlink();
        break;
    case Qt::Key_S:
        setMode(Mode::Split);
        break;
    case Qt::Key_M:
        setMaskShown(!m_maskShown);
        break;
    case Qt::Key_F:
        fitToWindow();
        break;
    case Qt::Key_1:
        showActualSize();
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(zoomStep);
        break;
    case Qt::Key_Minus:
        zoomBy(1.0 / zoomStep);
        break;
    case Qt::Key_Left:
        // The delta moves the image, not the window onto it: Left pushes the image right and
        // reveals what lies to its left.
        panBy(panX);
        break;
    case Qt::Key_Right:
        panBy(-panX);
        break;
    case Qt::Key_Up:
        panBy(panY);
        break;
    case Qt::Key_Down:
        panBy(-panY);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace Quorvel
