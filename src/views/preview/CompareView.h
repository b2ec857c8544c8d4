#pragma once

#include "views/preview/ComparePicture.h"
#include "views/preview/CompareViewport.h"

#include <QWidget>

namespace Quorvel {

// The input and its starless image, one over the other in the same place: split by a line the
// user drags (input on the left, starless image on the right) or blinked one for the other,
// with the star mask tinted over them on demand. Fitted to the view until the user zooms (wheel,
// + and -, double-click for actual size) or pans (drag).
//
// Keys while it has the focus: Space flips between input and starless image (blink), S goes
// back to the split, M shows or hides the mask, F fits, 1 shows actual size, arrows pan.
class CompareView : public QWidget
{
    Q_OBJECT

public:
    enum class Mode { Split, Blink };

    explicit CompareView(QWidget *parent = nullptr);

    // A picture without full image shows its note instead; a new input size fits the view.
    void setInput(const ComparePicture &picture);
    void setOutput(const ComparePicture &picture);
    void setMask(const ComparePicture &picture);
    // Nothing to compare: the view shows message alone.
    void clear(const QString &message);

    const ComparePicture &input() const { return m_input; }
    const ComparePicture &output() const { return m_output; }
    const ComparePicture &mask() const { return m_mask; }
    QString message() const { return m_message; }

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    // In blink mode, whether the starless image is the one shown.
    bool showsOutput() const { return m_showsOutput; }
    // Blink mode, showing the other image (the starless one when coming from the split).
    void flipBlink();
    // The split line's place as a fraction of the width, 0 to 1.
    double splitPosition() const { return m_split; }
    void setSplitPosition(double fraction);
    double splitX() const;
    bool isMaskShown() const { return m_maskShown; }
    void setMaskShown(bool shown);

    const CompareViewport &viewport() const { return m_viewport; }
    void fitToWindow();
    // One image pixel per screen pixel around the view's centre.
    void showActualSize();
    void zoomBy(double factor);
    void panBy(QPointF delta);

Q_SIGNALS:
    // Mode, blink side, mask or zoom changed: for the controls that show them.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Drag { None, Split, Pan };

    void changed();
    bool nearSplitLine(QPointF point) const;
    void updateCursor(QPointF point);
    void drawPicture(QPainter &painter, const ComparePicture &picture, const QRectF &area) const;
    void drawMask(QPainter &painter) const;
    void drawNote(QPainter &painter, const QString &note, const QRectF &area) const;
    void drawTag(QPainter &painter, const QString &text, const QRectF &area, Qt::Alignment corner) const;
    void drawSplitLine(QPainter &painter) const;

    ComparePicture m_input;
    ComparePicture m_output;
    ComparePicture m_mask;
    QString m_message;
    CompareViewport m_viewport;
    Mode m_mode = Mode::Split;
    bool m_showsOutput = false;
    double m_split = 0.5;
    bool m_maskShown = false;
    Drag m_drag = Drag::None;
    QPointF m_lastDragPoint;
};

} // namespace Quorvel
