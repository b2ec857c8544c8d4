/*
 * Builds the text styles from a copy of a given font or of the platform's fixed-pitch font,
 * changing only weight or size.
 */
#include "views/ThemeFonts.h"

#include <QFontDatabase>

#include <cmath>

namespace Quorvel {

namespace {
constexpr qreal captionScale = 0.85;

void scaleFrom(QFont &font, const QFont &reference, qreal scale)
{
    // A font sized in pixels reports a point size of -1, so the unit in use is scaled: 10 pt gives
    // 8.5 pt, 13 px gives 11 px.
    if (reference.pointSizeF() > 0)
        font.setPointSizeF(reference.pointSizeF() * scale);
    else
        font.setPixelSize(qMax(1, int(std::lround(reference.pixelSize() * scale))));
}
} // namespace

QFont ThemeFonts::headline(const QFont &body)
{
    QFont font = body;
    font.setBold(true);
    return font;
}

QFont ThemeFonts::caption(const QFont &body)
{
    QFont font = body;
    scaleFrom(font, body, captionScale);
    return font;
}

QFont ThemeFonts::medium(const QFont &font)
{
    QFont result = font;
    result.setWeight(QFont::Medium);
    return result;
}

QFont ThemeFonts::monospaced()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

QFont ThemeFonts::captionMonospaced(const QFont &body)
{
    QFont font = monospaced();
    scaleFrom(font, body, captionScale);
    return font;
}

} // namespace Quorvel
