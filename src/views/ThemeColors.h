#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace Quorvel {

// The few colours the window uses by meaning rather than by palette role.
enum class NamedColor { Red, Green, Orange, Secondary };

// The fill of a prominent button and the ink of its title and focus ring.
struct ProminentColors
{
    QColor fill;
    QColor text;
};

// Resolves named colours against a palette, so they stay readable on light and dark themes.
class ThemeColors
{
public:
    // The least contrast between text and its background that small text needs to be read
    // comfortably (WCAG AA).
    static constexpr double readableContrast = 4.5;

    // The accent colours of the palette, with the fill's lightness moved away from the text
    // until the two differ by at least readableContrast: many themes pair a bright accent with
    // white text that barely stands out from it.
    static ProminentColors prominent(const QPalette &palette);
    // WCAG contrast ratio of two opaque colours, from 1 (same) to 21 (black on white).
    static double contrast(const QColor &a, const QColor &b);

    static bool isDark(const QPalette &palette);
    static QColor color(NamedColor name, const QPalette &palette);
    // Gives the widget's text the named colour of its current palette.
    static void tint(QWidget *widget, NamedColor name);
};

} // namespace Quorvel
