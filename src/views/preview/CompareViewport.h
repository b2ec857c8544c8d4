#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

namespace Quorvel {

// Where an image lies in the compare view: its scale and which image point sits at the view's
// centre. Input and starless image share one viewport, so a point shows the same pixel of both.
//
// Fitting follows the view's size until the user zooms or pans; positions are in the view's
// logical pixels, and one image pixel per device pixel is "actual size".
class CompareViewport
{
public:
    static constexpr double maxScale = 32.0;

    void setImageSize(QSize size);
    void setViewSize(QSizeF size, qreal devicePixelRatio = 1.0);

    QSize imageSize() const { return m_image; }
    double scale() const { return m_scale; }
    bool isFitted() const { return m_fitted; }
    double fitScale() const;

    // The whole image in the view, centred.
    void fit();
    // One image pixel per device pixel, keeping the image point under anchor where it is.
    void showActualSize(QPointF anchor);
    // Multiplies the scale, keeping the image point under anchor where it is.
    void zoomBy(double factor, QPointF anchor);
    // Moves the image by delta view pixels.
    void panBy(QPointF delta);

    QPointF toView(QPointF imagePoint) const;
    QPointF toImage(QPointF viewPoint) const;
    // The image's rectangle in view coordinates.
    QRectF imageRectInView() const;

private:
    void setScaleAround(double scale, QPointF anchor);
    void keepCentreOnImage();
    void snapToDevicePixels();

    QSize m_image;
    QSizeF m_view;
    qreal m_devicePixelRatio = 1.0;
    double m_scale = 1.0;
    QPointF m_centre; // the image point at the view's centre
    bool m_fitted = true;
};

} // namespace Quorvel
