#include "views/ThemeColors.h"

#include <QApplication>
#include <QWidget>

namespace Quorvel {

bool ThemeColors::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor ThemeColors::color(NamedColor name, const QPalette &palette)
{
    // Saturated mid tones vanish on dark backgrounds, so dark themes get the lighter variants.
    const bool dark = isDark(palette);
    switch (name) {
    case NamedColor::Red:
        return dark ? QColor(0xff, 0x6b, 0x61) : QColor(0xc6, 0x28, 0x28);
    case NamedColor::Green:
        return dark ? QColor(0x5f, 0xd0, 0x6b) : QColor(0x2e, 0x7d, 0x32);
    case NamedColor::Orange:
        return dark ? QColor(0xff, 0xb3, 0x40) : QColor(0xd9, 0x5f, 0x00);
    case NamedColor::Secondary:
        break;
    }
    // A mid tone between text and background: PlaceholderText is translucent in some styles,
    // which would make the faint console border disappear altogether.
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    const auto mix = [](int a, int b) { return (a * 55 + b * 45) / 100; };
    return QColor(mix(text.red(), window.red()), mix(text.green(), window.green()), mix(text.blue(), window.blue()));
}

void ThemeColors::tint(QWidget *widget, NamedColor name)
{
    // Resolved against the palette the widget inherits: its own already carries the last tint,
    // and the secondary mid tone mixed from that would fade further on every redraw.
    const QPalette inherited = widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
    const QColor wanted = color(name, inherited);
    if (widget->palette().color(QPalette::WindowText) == wanted)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, wanted);
    palette.setColor(QPalette::Text, wanted);
    widget->setPalette(palette);
}

} // namespace Quorvel
