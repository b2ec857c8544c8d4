#include "views/ThemeColors.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

namespace {
double relativeLuminance(const QColor &color)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// fill with its lightness stepped away from text until they contrast enough; invalid if even
// black or white does not.
QColor readableFill(const QColor &fill, const QColor &text)
{
    // A little above the threshold, so rounding to 8-bit channels cannot land just under it.
    constexpr double target = ThemeColors::readableContrast + 0.05;
    const bool darken = relativeLuminance(text) > relativeLuminance(fill);
    float hue = 0, saturation = 0, lightness = 0, alpha = 1;
    fill.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
    for (int step = 0; step <= 100; ++step) {
        const float l = std::clamp(lightness + (darken ? -0.01f : 0.01f) * float(step), 0.0f, 1.0f);
        const QColor candidate = QColor::fromHslF(hue, saturation, l).toRgb();
        if (ThemeColors::contrast(candidate, text) >= target)
            return candidate;
    }
    return {};
}
} // namespace

double ThemeColors::contrast(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ProminentColors ThemeColors::prominent(const QPalette &palette)
{
    const QColor accent = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    if (const QColor fill = readableFill(accent, text); fill.isValid())
        return {fill, text};
    // A mid-grey accent text reaches no fill: fall back to white or black, whichever suits.
    const QColor ink = contrast(accent, Qt::white) >= contrast(accent, Qt::black) ? QColor(Qt::white) : QColor(Qt::black);
    return {readableFill(accent, ink), ink};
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
