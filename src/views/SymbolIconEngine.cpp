/*
 * Draws the symbol's path straight onto a painter, or onto a transparent pixmap for callers that
 * want one; both pixmap methods end in paint.
 */
#include "views/SymbolIconEngine.h"

#include <QPainter>
#include <QPixmap>

namespace Quorvel {

SymbolIconEngine::SymbolIconEngine(Symbol symbol, QColor color) : m_symbol(symbol), m_color(color) {}

void SymbolIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State)
{
    QColor color = m_color;
    if (mode == QIcon::Disabled)
        color.setAlphaF(color.alphaF() * 0.4f);
    // The painter belongs to the caller, so its render hints are put back afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(SymbolIcon::path(m_symbol, rect), color);
    painter->restore();
}

QPixmap SymbolIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap SymbolIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    // Here size is in logical units: 16 by 16 at scale 2 makes a 32 by 32 pixmap, and with the
    // ratio set, painting still uses 16 by 16 coordinates.
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pixmap;
}

QIconEngine *SymbolIconEngine::clone() const
{
    return new SymbolIconEngine(m_symbol, m_color);
}

QString SymbolIconEngine::key() const
{
    return QStringLiteral("QuorvelSymbol");
}

} // namespace Quorvel
