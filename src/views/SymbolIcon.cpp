/*
 * Builds each symbol as a closed shape around the centre of the given bounds, with all measures in
 * fractions of one radius, so the proportions hold at any size. Lines are first turned into
 * outlines by stroked, which lets them be joined to a disk or cut out of it. The result is meant
 * to be filled, not stroked.
 */
#include "views/SymbolIcon.h"

#include "views/SymbolIconEngine.h"

#include <QPainterPathStroker>

namespace Quorvel {

namespace {
QPainterPath disk(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// The round caps reach half the width beyond each end of the line.
QPainterPath stroked(const QPainterPath &line, qreal width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line);
}
} // namespace

QPainterPath SymbolIcon::path(Symbol symbol, const QRectF &bounds)
{
    const QPointF c = bounds.center();
    // The factor leaves a small margin: bounds of 100 by 60 give 30 * 0.92 = 27.6.
    const qreal r = qMin(bounds.width(), bounds.height()) / 2 * 0.92;
    // Maps fractions of the radius to points; y grows downwards, so a negative dy lies above the
    // centre.
    const auto at = [&](qreal dx, qreal dy) { return c + QPointF(dx * r, dy * r); };

    switch (symbol) {
    case Symbol::PlusCircle: {
        const qreal weight = r * 0.16;
        QPainterPath ring = disk(c, r).subtracted(disk(c, r - weight));
        QPainterPath plus;
        plus.moveTo(at(-0.48, 0));
        plus.lineTo(at(0.48, 0));
        plus.moveTo(at(0, -0.48));
        plus.lineTo(at(0, 0.48));
        // The arms end at 0.48 + 0.08 = 0.56 of the radius, clear of the ring, whose inner edge is
        // at 0.84.
        return ring.united(stroked(plus, weight));
    }
    case Symbol::XmarkCircleFill: {
        QPainterPath cross;
        cross.moveTo(at(-0.36, -0.36));
        cross.lineTo(at(0.36, 0.36));
        cross.moveTo(at(0.36, -0.36));
        cross.lineTo(at(-0.36, 0.36));
        return disk(c, r).subtracted(stroked(cross, r * 0.2));
    }
    case Symbol::ExclamationmarkCircleFill: {
        QPainterPath bar;
        bar.moveTo(at(0, -0.52));
        bar.lineTo(at(0, 0.12));
        // With its cap the bar ends at 0.22 and the dot begins at 0.33, which leaves a visible
        // gap.
        QPainterPath mark = stroked(bar, r * 0.2).united(disk(at(0, 0.45), r * 0.12));
        return disk(c, r).subtracted(mark);
    }
    case Symbol::CheckmarkCircleFill: {
        QPainterPath check;
        check.moveTo(at(-0.44, 0.02));
        check.lineTo(at(-0.12, 0.34));
        check.lineTo(at(0.44, -0.32));
        return disk(c, r).subtracted(stroked(check, r * 0.2));
    }
    }
    // Reached only by a value outside the enum; filling an empty path draws nothing.
    return QPainterPath();
}

QIcon SymbolIcon::icon(Symbol symbol, const QColor &color)
{
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(symbol, color));
}

QString SymbolIcon::name(Symbol symbol)
{
    switch (symbol) {
    case Symbol::PlusCircle:
        return QStringLiteral("plus.circle");
    case Symbol::XmarkCircleFill:
        return QStringLiteral("xmark.circle.fill");
    case Symbol::ExclamationmarkCircleFill:
        return QStringLiteral("exclamationmark.circle.fill");
    case Symbol::CheckmarkCircleFill:
        return QStringLiteral("checkmark.circle.fill");
    }
    return QString();
}

} // namespace Quorvel
