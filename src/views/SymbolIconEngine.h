#pragma once

#include "views/SymbolIcon.h"

#include <QIconEngine>

namespace Quorvel {

// Paints a symbol at whatever size the icon is asked for, so it stays sharp on any screen.
class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(Symbol symbol, QColor color);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QIconEngine *clone() const override;
    QString key() const override;

private:
    Symbol m_symbol;
    QColor m_color;
};

} // namespace Quorvel
