// The window's own drawing: named colours that stay readable on light and dark palettes, and
// the symbols, which must keep their shape at any size.
#include "views/ActionButton.h"
#include "views/SymbolIcon.h"
#include "views/ThemeColors.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QTest>

using namespace Quorvel;

namespace {
// Relative luminance, from 0 for black to 1 for white. Screen values are not proportional to
// light, so each channel is made linear before the three are weighted.
double luminance(const QColor &color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, with green counting most and blue least.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
// give 1, and black on white gives 1.05 / 0.05 = 21. The tests use this calculation instead of the
// one in ThemeColors, so the theme is not judged by its own arithmetic.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette darkPalette()
{
    // A default palette starts from the application's colours. Only the four roles set here are
    // fixed, so a test that reads another role depends on the platform.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x24, 0x24, 0x26));
    palette.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    palette.setColor(QPalette::Base, QColor(0x1b, 0x1b, 0x1d));
    palette.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    return palette;
}

QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    return palette;
}
} // namespace

// No main window is needed here: the tests hand palettes straight to ThemeColors and ActionButton
// and draw the symbols into images, then judge the resulting colours and pixels.
class ThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namedColorsReadable_data();
    void namedColorsReadable();
    void tintHoldsAcrossRedraws_data();
    void tintHoldsAcrossRedraws();
    void symbolShapes_data();
    void symbolShapes();
    void prominentButtonTextReadable_data();
    void prominentButtonTextReadable();
};

void ThemeTest::namedColorsReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<NamedColor>("name");
    const struct
    {
        const char *theme;
        QPalette palette;
    } themes[] = {{"light", lightPalette()}, {"dark", darkPalette()}, {"style default", QApplication::style()->standardPalette()}};
    const struct
    {
        const char *label;
        NamedColor name;
    } colors[] = {{"red", NamedColor::Red}, {"green", NamedColor::Green}, {"orange", NamedColor::Orange},
                  {"secondary", NamedColor::Secondary}};
    // Three palettes times four colours give 12 rows, named in the form red light. The third
    // palette comes from the running style, so its rows can differ between platforms.
    for (const auto &theme : themes) {
        for (const auto &color : colors)
            QTest::addRow("%s %s", color.label, theme.theme) << theme.palette << color.name;
    }
}

void ThemeTest::namedColorsReadable()
{
    QFETCH(QPalette, palette);
    QFETCH(NamedColor, name);
    const QColor color = ThemeColors::color(name, palette);
    // A translucent colour would mix with what lies behind it, and the contrast computed below
    // would not be the one seen.
    QCOMPARE(color.alpha(), 255);
    // Readable as text on both the window and the text background (large-text contrast).
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
        const double ratio = contrast(color, palette.color(role));
        QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("contrast %1 on role %2").arg(ratio).arg(int(role))));
    }
}

void ThemeTest::tintHoldsAcrossRedraws_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << lightPalette();
    QTest::newRow("dark") << darkPalette();
}

void ThemeTest::tintHoldsAcrossRedraws()
{
    QFETCH(QPalette, palette);
    QWidget window;
    window.setPalette(palette);
    // The label is a child of the window and so inherits the palette under test.
    QLabel label(&window);
    // Secondary comes back after Red to show that an earlier tint leaves no trace in a later one.
    const NamedColor names[] = {NamedColor::Secondary, NamedColor::Red, NamedColor::Secondary};
    for (const NamedColor name : names) {
        // Every redraw tints again; the colour must not drift.
        for (int redraw = 0; redraw < 5; ++redraw)
            ThemeColors::tint(&label, name);
        // The expected colour is taken from the untouched palette. A tint worked out from the
        // label's own, already tinted colour would move away from it.
        QCOMPARE(label.palette().color(QPalette::WindowText), ThemeColors::color(name, palette));
    }
}

void ThemeTest::symbolShapes_data()
{
    // Probe points in units of the radius from the centre: one the symbol must cover, one it
    // must leave empty (a cut-out or the gap inside an outline).
    QTest::addColumn<Symbol>("symbol");
    QTest::addColumn<QPointF>("filled");
    QTest::addColumn<QPointF>("empty");
    // The strokes of the plus cross at the centre, while (0.5, 0.5) lies about 0.71 of the radius
    // out, in the gap between the plus and the ring.
    QTest::newRow("plus.circle") << Symbol::PlusCircle << QPointF(0, 0) << QPointF(0.5, 0.5);
    // In the filled symbols the mark is cut out of the disc, so here the centre is the empty
    // point.
    QTest::newRow("xmark.circle.fill") << Symbol::XmarkCircleFill << QPointF(0, 0.6) << QPointF(0, 0);
    // Image coordinates grow downwards, so (0, -0.2) lies above the centre, within the cut-out
    // mark.
    QTest::newRow("exclamationmark.circle.fill") << Symbol::ExclamationmarkCircleFill << QPointF(0.5, 0)
                                                 << QPointF(0, -0.2);
    QTest::newRow("checkmark.circle.fill") << Symbol::CheckmarkCircleFill << QPointF(0, -0.6) << QPointF(-0.12, 0.34);
}

void ThemeTest::symbolShapes()
{
    QFETCH(Symbol, symbol);
    QFETCH(QPointF, filled);
    QFETCH(QPointF, empty);
    QVERIFY(!SymbolIcon::name(symbol).isEmpty());
    // Fully opaque, so a covered pixel must match it exactly and an uncovered one has alpha 0.
    const QColor ink(0x20, 0x60, 0xc0);
    const QIcon icon = SymbolIcon::icon(symbol, ink);
    for (const int side : {16, 24, 64, 200}) {
        const QRectF bounds(0, 0, side, side);
        const QPainterPath path = SymbolIcon::path(symbol, bounds);
        QVERIFY(bounds.contains(path.boundingRect()));
        // Fitting inside the bounds is not enough: a circle at 0.92 of the half side spans about
        // 92% of the width, and this rejects a symbol drawn much smaller.
        QVERIFY(path.boundingRect().width() > side * 0.85);

        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        const auto pixel = [&](QPointF unit) {
            const qreal r = side / 2.0 * 0.92;
            // Turns a probe point into a pixel. For side 64 the radius is 29.44, so (0.5, 0.5)
            // becomes 32 + 14.72 = 46.72 on both axes and reads pixel (46, 46).
            const QPointF at = bounds.center() + unit * r;
            return image.pixelColor(int(at.x()), int(at.y()));
        };
        if (side >= 64) { // small sizes blur the probes into the antialiasing
            QCOMPARE(pixel(filled).rgba(), ink.rgba());
            QCOMPARE(pixel(empty).alpha(), 0);
        }
    }
    // Disabled icons are drawn faded.
    const QImage disabled = icon.pixmap(QSize(64, 64), QIcon::Disabled).toImage();
    // Repeats the mapping of pixel(), which exists only inside the loop, for side 64: the probe
    // (0, 0.6) reads pixel (32, 49).
    const QPointF at = QPointF(32, 32) + filled * 32 * 0.92;
    // The ink has alpha 255, so anything below 200 proves fading without tying the test to an
    // exact strength.
    QVERIFY(disabled.pixelColor(int(at.x()), int(at.y())).alpha() < 200);
}

namespace {
// The palette is passed by value, so the caller's copy keeps its own accent.
QPalette withAccent(QPalette palette, QColor highlight, QColor highlightedText)
{
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, highlightedText);
    return palette;
}
} // namespace

void ThemeTest::prominentButtonTextReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("style default (light)") << QApplication::style()->standardPalette();
    // As given, this pair reaches a contrast of only about 3.7, and the bright accent in the next
    // row about 2.4. Both are below the 4.5 required, so the button cannot simply use the
    // palette's two colours.
    QTest::newRow("light, blue accent, white text") << withAccent(lightPalette(), QColor(0x30, 0x8c, 0xc6), Qt::white);
    QTest::newRow("dark, bright accent, white text") << withAccent(darkPalette(), QColor(0x3d, 0xae, 0xe9), QColor(0xfc, 0xfc, 0xfc));
    QTest::newRow("dark, deep accent, white text") << withAccent(darkPalette(), QColor(0x0a, 0x3d, 0x91), Qt::white);
    QTest::newRow("light, pale accent, black text") << withAccent(lightPalette(), QColor(0x9f, 0xd0, 0xf5), Qt::black);
    // The two greys differ by a contrast of only about 1.2, the hardest case for finding a
    // readable pair.
    QTest::newRow("grey accent, grey text") << withAccent(lightPalette(), QColor(0x80, 0x80, 0x80), QColor(0x90, 0x90, 0x90));
}

void ThemeTest::prominentButtonTextReadable()
{
    QFETCH(QPalette, palette);
    QWidget host;
    host.setPalette(palette);
    ActionButton button(ActionButton::Look::Prominent, QStringLiteral("Remove Stars"), &host);
    // The fixed size leaves the fill visible at both sides of the title, which the sampling below
    // relies on.
    button.resize(220, 40);
    const QImage image = button.grab().toImage();

    // The fill, sampled clear of the title and the rounded corners, and the title's ink: the
    // pixel that stands out from the fill the most.
    const QColor fill = image.pixelColor(image.width() - 8, image.height() / 2);
    // Starting from the fill means a contrast of 1, so a button drawn without a title fails the
    // check.
    QColor ink = fill;
    for (int y = 0; y < image.height(); ++y) {
        // Only the middle half of the width is searched, columns 55 to 164 in an image 220 wide,
        // to keep the outline at the sides out of the search.
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            if (contrast(image.pixelColor(x, y), fill) > contrast(ink, fill))
                ink = image.pixelColor(x, y);
        }
    }
    // Stricter than the 3.0 asked of the named colours, because the title counts as normal text
    // and not as large text.
    QVERIFY2(contrast(ink, fill) >= 4.5,
             qPrintable(QStringLiteral("%1 on %2: %3:1").arg(ink.name(), fill.name()).arg(contrast(ink, fill), 0, 'f', 2)));
    // Ties the drawn button to the theme, so a style that painted its own fill would fail even
    // with a readable title.
    QCOMPARE(fill.rgb(), ThemeColors::prominent(palette).fill.rgb());
    // Checks the theme's contrast calculation against the independent one above; QCOMPARE allows
    // for rounding between doubles.
    QCOMPARE(ThemeColors::contrast(fill, ink), contrast(fill, ink));
}

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
