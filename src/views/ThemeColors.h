#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace Quorvel {

// The few colours the window uses by meaning rather than by palette role.
enum class NamedColor { Red, Green, Orange, Secondary };

// Resolves named colours against a palette, so they stay readable on light and dark themes.
class ThemeColors
{
public:
    static bool isDark(const QPalette &palette);
    static QColor color(NamedColor name, const QPalette &palette);
    // Gives the widget's text the named colour of its current palette.
    static void tint(QWidget *widget, NamedColor name);
};

} // namespace Quorvel
