#include "views/preview/CompareViewport.h"

#include <algorithm>
#include <cmath>

namespace Quorvel {

void CompareViewport::setImageSize(QSize size)
{
    if (size == m_image)
        return;
    m_image = size;
    fit();
}

void CompareViewport::setViewSize(QSizeF size, qreal devicePixelRatio)
{
    m_view = size;
    m_devicePixelRatio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    if (m_fitted)
        fit();
    else
        setScaleAround(m_scale, QPointF(m_view.width() / 2, m_view.height() / 2));
}

double CompareViewport::fitScale() const
{
    if (m_image.isEmpty() || m_view.isEmpty())
        return 1.0;
    return std::min(m_view.width() / m_image.width(), m_view.height() / m_image.height());
}

void CompareViewport::fit()
{
    m_fitted = true;
    m_scale = fitScale();
    m_centre = QPointF(m_image.width() / 2.0, m_image.height() / 2.0);
}

void CompareViewport::showActualSize(QPointF anchor)
{
    setScaleAround(1.0 / m_devicePixelRatio, anchor);
}

void CompareViewport::zoomBy(double factor, QPointF anchor)
{
    setScaleAround(m_scale * factor, anchor);
}

void CompareViewport::panBy(QPointF delta)
{
    m_fitted = false;
    m_centre -= delta / m_scale;
    keepCentreOnImage();
    snapToDevicePixels();
}

void CompareViewport::setScaleAround(double scale, QPointF anchor)
{
    // Never smaller than fitted (or actual size, for an image smaller than the view).
    const double smallest = std::min(fitScale(), 1.0 / m_devicePixelRatio);
    const double wanted = std::clamp(scale, smallest, std::max(smallest, maxScale));
    const QPointF fixed = toImage(anchor);
    m_scale = wanted;
    m_fitted = false;
    const QPointF viewCentre(m_view.width() / 2, m_view.height() / 2);
    m_centre = fixed - (anchor - viewCentre) / m_scale;
    keepCentreOnImage();
    snapToDevicePixels();
}

void CompareViewport::snapToDevicePixels()
{
    // At a whole number of device pixels per image pixel, image pixels start on device pixels:
    // none is drawn half in one and half in the next, so actual size is sharp.
    const double perPixel = m_scale * m_devicePixelRatio;
    if (std::abs(perPixel - std::round(perPixel)) > 1e-9)
        return;
    const QPointF origin = toView(QPointF(0, 0)) * m_devicePixelRatio;
    const QPointF shift(origin.x() - std::round(origin.x()), origin.y() - std::round(origin.y()));
    m_centre += shift / m_devicePixelRatio / m_scale;
}

void CompareViewport::keepCentreOnImage()
{
    // Some of the image always stays in view.
    m_centre.setX(std::clamp(m_centre.x(), 0.0, double(m_image.width())));
    m_centre.setY(std::clamp(m_centre.y(), 0.0, double(m_image.height())));
}

QPointF CompareViewport::toView(QPointF imagePoint) const
{
    return (imagePoint - m_centre) * m_scale + QPointF(m_view.width() / 2, m_view.height() / 2);
}

QPointF CompareViewport::toImage(QPointF viewPoint) const
{
    return (viewPoint - QPointF(m_view.width() / 2, m_view.height() / 2)) / m_scale + m_centre;
}

QRectF CompareViewport::imageRectInView() const
{
    return QRectF(toView(QPointF(0, 0)), toView(QPointF(m_image.width(), m_image.height())));
}

} // namespace Quorvel
