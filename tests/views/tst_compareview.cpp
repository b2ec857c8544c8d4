// The compare view drawn for real on the offscreen platform and grabbed: the split line parts
// input (left) from starless image (right) at every zoom and pan, blink shows one or the
// other, the mask tints where it is set, and wheel, drag and keys move both images together.
#include "preview/DisplayImage.h"
#include "views/ThemeColors.h"
#include "views/preview/CompareView.h"

#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>

using namespace Quorvel;

namespace {
// Both sizes have the same proportions, so the fitted image fills the view at exactly 320 / 64 =
// 240 / 48 = 5 screen pixels per image pixel. The scale checks of the tests below depend on that
// 5.
constexpr QSize imageSize(64, 48);
constexpr QSize viewSize(320, 240);

// Red and green tell the pixel's place; blue tells the image: 0 input, 255 starless.
QColor colourAt(QPoint pixel, bool output)
{
    // The factors keep the channels in range: x ends at 63 and gives 252, y ends at 47 and gives
    // 235. No two pixels share a colour, so a shift by a single pixel shows up in a comparison.
    return QColor(pixel.x() * 4, pixel.y() * 5, output ? 255 : 0);
}

// Asks the function for each pixel's colour in turn. The format has eight bits a channel and no
// alpha, so a colour is stored exactly and can later be compared with == against a grabbed pixel.
QImage picture(QSize size, const std::function<QColor(QPoint)> &colour)
{
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, colour(QPoint(x, y)));
    return image;
}

// Sets the full picture only and leaves the other members empty; zoomedOutDrawsReducedCopy is the
// test that also fills the second one.
ComparePicture placed(bool output)
{
    return ComparePicture{picture(imageSize, [output](QPoint p) { return colourAt(p, output); }), {}, {}, {}};
}

QImage maskPicture()
{
    // A new QImage holds uninitialised memory, hence the fill before the block is set. The set
    // block covers columns 20 to 29 and rows 10 to 19, and maskTintsWhereSet repeats these bounds,
    // so change both together.
    QImage mask(imageSize, QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 10; y < 20; ++y)
        for (int x = 20; x < 30; ++x)
            mask.scanLine(y)[x] = 255;
    return mask;
}

// The image pixel the view shows at a view pixel, or (-1, -1) off the image.
QPoint imagePixelAt(const CompareView &view, QPoint viewPixel)
{
    // The half pixel takes the centre of the view pixel: fitted at 5, view pixel (7, 12) becomes
    // (1.5, 2.5) and so image pixel (1, 2). Rounding down with floor matters just left of or above
    // the image, where a plain cast would turn -0.3 into 0 and count the point as inside.
    const QPointF p = view.viewport().toImage(QPointF(viewPixel) + QPointF(0.5, 0.5));
    const QPoint pixel(int(std::floor(p.x())), int(std::floor(p.y())));
    return QRect(QPoint(0, 0), imageSize).contains(pixel) ? pixel : QPoint(-1, -1);
}

// Every 5th view pixel on the image, away from the split line, its grip and the name tags.
QList<QPoint> samplePoints(const CompareView &view)
{
    // Starting at row 32 passes below the name tags, and the 12 pixels on either side of the line
    // leave out the line and its grip. At the fitted scale a step of 5 gives one sample per image
    // pixel. The strip is left out in blink mode too, as the mode is not looked at here.
    QList<QPoint> points;
    for (int y = 32; y < view.height(); y += 5)
        for (int x = 0; x < view.width(); x += 5)
            if (std::abs(x - view.splitX()) > 12 && imagePixelAt(view, QPoint(x, y)).x() >= 0)
                points.append(QPoint(x, y));
    return points;
}

// Checks every sample: the input's pixel left of the line, the starless image's right of it
// (or everywhere in blink mode, the one shown), at the place the viewport maps it to.
bool showsImages(CompareView &view, QString *failure)
{
    // Grabbing paints the view in its present state, so the picture, the sample points and the
    // viewport mapping used below all belong to the same zoom, pan and split.
    const QImage grabbed = view.grab().toImage();
    const QList<QPoint> points = samplePoints(view);
    // With no samples the loop below would have nothing to compare and the check would pass, so a
    // view that pushed the image out of sight has to fail here.
    if (points.size() < 20) {
        *failure = QStringLiteral("too little of the image in view (%1 samples)").arg(points.size());
        return false;
    }
    for (const QPoint &p : points) {
        const bool output = view.mode() == CompareView::Mode::Blink ? view.showsOutput() : p.x() > view.splitX();
        // The viewport's own mapping says which pixel belongs here, and the colours must match
        // exactly. That needs image pixels with sharp edges on the screen, which is why the tests
        // pick whole-number scales before calling this.
        const QColor expected = colourAt(imagePixelAt(view, p), output);
        if (grabbed.pixelColor(p) != expected) {
            *failure = QStringLiteral("at %1,%2: %3 instead of %4")
                           .arg(p.x())
                           .arg(p.y())
                           .arg(grabbed.pixelColor(p).name(), expected.name());
            return false;
        }
    }
    return true;
}
} // namespace

// Qt Test runs init and cleanup around each test and each data row, so a test starts with a new
// fitted view in split mode and can leave zoom, pan or mode changed.
class CompareViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void splitShowsInputLeftStarlessRight_data();
    void splitShowsInputLeftStarlessRight();
    void dragSplitLine();
    void blinkFlips();
    void maskTintsWhereSet();
    void wheelZoomKeepsPointUnderCursor();
    void dragPansBothImages();
    void zoomedOutDrawsReducedCopy();
    void messageWithoutInput();

private:
    // Made in init and deleted in cleanup; null outside a test.
    CompareView *m_view = nullptr;
};

void CompareViewTest::init()
{
    m_view = new CompareView;
    m_view->resize(viewSize);
    m_view->setInput(placed(false));
    m_view->setOutput(placed(true));
    m_view->show();
    // Painting and input need a window that is really up, so no test goes on before it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
}

void CompareViewTest::cleanup()
{
    delete m_view;
    m_view = nullptr;
}

void CompareViewTest::splitShowsInputLeftStarlessRight_data()
{
    QTest::addColumn<double>("split");
    QTest::addColumn<QString>("view");
    // Three line positions times three views make nine rows. The test picks the view by the first
    // word of its name, so renaming one here means changing the test as well.
    for (const double split : {0.3, 0.5, 0.8}) {
        for (const char *view : {"fitted", "actual size, panned", "zoomed in, panned"})
            QTest::addRow("split at %g, %s", split, view) << split << QString::fromLatin1(view);
    }
}

void CompareViewTest::splitShowsInputLeftStarlessRight()
{
    QFETCH(double, split);
    QFETCH(QString, view);
    m_view->setSplitPosition(split);
    if (view.startsWith(QLatin1String("actual"))) {
        m_view->showActualSize();
        m_view->panBy(QPointF(-37, 21));
    } else if (view.startsWith(QLatin1String("zoomed"))) {
        QTest::keyClick(m_view, Qt::Key_Plus); // fitted at 5 screen pixels per image pixel, now 6.25
        m_view->zoomBy(8.0 / 6.25);            // 8: a whole number, so pixel edges are sharp
        m_view->panBy(QPointF(45, -30));
        // 5 x 1.25 from the key is 6.25, and 6.25 x (8 / 6.25) is 8. QCOMPARE allows for rounding
        // between doubles.
        QCOMPARE(m_view->viewport().scale(), 8.0);
    } else {
        QCOMPARE(m_view->viewport().scale(), 5.0);
    }
    QString failure;
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
}

void CompareViewTest::dragSplitLine()
{
    // Where the press lands decides what the drag does: on the line it moves the split, elsewhere
    // it pans, as dragPansBothImages shows.
    const QPoint onLine(int(m_view->splitX()), 120);
    QTest::mousePress(m_view, Qt::LeftButton, {}, onLine);
    QTest::mouseMove(m_view, QPoint(100, 130));
    QTest::mouseRelease(m_view, Qt::LeftButton, {}, QPoint(100, 130));
    // The line follows the cursor's x alone; the ten pixels of downward movement have no effect.
    QCOMPARE(m_view->splitX(), 100.0);
    QVERIFY(m_view->viewport().isFitted()); // the line moved, not the image
    QString failure;
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
}

void CompareViewTest::blinkFlips()
{
    QString failure;
    // The first Space enters blink mode and shows the starless image; later presses flip between
    // the two. showsImages asks the view which one is up, so the showsOutput checks here pin down
    // the order.
    QTest::keyClick(m_view, Qt::Key_Space);
    QCOMPARE(m_view->mode(), CompareView::Mode::Blink);
    QVERIFY(m_view->showsOutput());
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
    QTest::keyClick(m_view, Qt::Key_Space);
    QVERIFY(!m_view->showsOutput());
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
    // Zoomed and panned, the blinked images still cover each other exactly.
    m_view->zoomBy(2.0);
    // Whole-pixel pans at a scale of 10 keep the pixel edges sharp for the exact colour
    // comparison.
    m_view->panBy(QPointF(13, 17));
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
    QTest::keyClick(m_view, Qt::Key_Space);
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
    QTest::keyClick(m_view, Qt::Key_S);
    QCOMPARE(m_view->mode(), CompareView::Mode::Split);
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
}

void CompareViewTest::maskTintsWhereSet()
{
    m_view->setMask(ComparePicture{maskPicture(), {}, {}, {}});
    // Taken with the mask set but not yet shown, this is the untinted reference for the samples
    // below and for the last comparison, after the mask is hidden again.
    const QImage plain = m_view->grab().toImage();
    QTest::keyClick(m_view, Qt::Key_M);
    QVERIFY(m_view->isMaskShown());
    const QImage tinted = m_view->grab().toImage();
    const QColor tint = ThemeColors::color(NamedColor::Red, m_view->palette());
    int inside = 0;
    for (const QPoint &p : samplePoints(*m_view)) {
        const QPoint pixel = imagePixelAt(*m_view, p);
        const bool masked = pixel.x() >= 20 && pixel.x() < 30 && pixel.y() >= 10 && pixel.y() < 20;
        const QColor before = plain.pixelColor(p), after = tinted.pixelColor(p);
        if (!masked) {
            QCOMPARE(after, before);
            continue;
        }
        // Counted so that the test cannot pass without having met the mask. Fitted, the block
        // covers view columns 100 to 149 and rows 50 to 99, which gives about a hundred samples.
        ++inside;
        // The tint laid over at a little more than half strength.
        const auto blend = [](int image, int tint) { return image + (tint - image) * 0.55; };
        // Two steps of tolerance absorb the rounding of the opacity and of the blend to eight
        // bits. A channel of 80 under a tint of 200, for example, should come out near 80 + 120 x
        // 0.55 = 146.
        QVERIFY(std::abs(after.red() - blend(before.red(), tint.red())) <= 2);
        QVERIFY(std::abs(after.green() - blend(before.green(), tint.green())) <= 2);
        QVERIFY(std::abs(after.blue() - blend(before.blue(), tint.blue())) <= 2);
    }
    QVERIFY(inside > 20);
    QTest::keyClick(m_view, Qt::Key_M);
    QCOMPARE(m_view->grab().toImage(), plain);
}

void CompareViewTest::wheelZoomKeepsPointUnderCursor()
{
    const QPointF cursor(200.0, 150.0);
    const QPointF under = m_view->viewport().toImage(cursor);
    // An angle of 240 is two wheel notches of 120, each zooming by 1.25, so the scale goes from 5
    // to 7.8125. sendEvent delivers at once, and the result can be read on the next line.
    QWheelEvent wheel(cursor, m_view->mapToGlobal(cursor), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_view, &wheel);
    QCOMPARE(m_view->viewport().scale(), 5.0 * 1.25 * 1.25);
    QVERIFY(!m_view->viewport().isFitted());
    const QPointF after = m_view->viewport().toImage(cursor);
    QVERIFY(std::abs(after.x() - under.x()) < 1e-9 && std::abs(after.y() - under.y()) < 1e-9);
    QTest::keyClick(m_view, Qt::Key_F);
    QVERIFY(m_view->viewport().isFitted());
    QCOMPARE(m_view->viewport().scale(), 5.0);
}

void CompareViewTest::dragPansBothImages()
{
    // At twice the fitted scale the image is larger than the view and has room to move.
    m_view->zoomBy(2.0);
    const QPoint from(60, 100), to(20, 70);
    const QPointF grabbed = m_view->viewport().toImage(from);
    QTest::mousePress(m_view, Qt::LeftButton, {}, from);
    // The stop on the way checks that successive moves add up: the image point taken at (60, 100)
    // must end under (20, 70), not be displaced by a step counted twice or lost.
    QTest::mouseMove(m_view, QPoint(40, 85));
    QTest::mouseMove(m_view, to);
    QTest::mouseRelease(m_view, Qt::LeftButton, {}, to);
    const QPointF now = m_view->viewport().toImage(to);
    QVERIFY(std::abs(now.x() - grabbed.x()) < 1e-9 && std::abs(now.y() - grabbed.y()) < 1e-9);
    QCOMPARE(m_view->splitPosition(), 0.5);
    QString failure;
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
    QTest::keyClick(m_view, Qt::Key_Right);
    QVERIFY2(showsImages(*m_view, &failure), qPrintable(failure));
}

void CompareViewTest::zoomedOutDrawsReducedCopy()
{
    // Reduced copies painted green stand out from the full pictures (red input, blue starless).
    const QSize large(4100, 300);
    const QImage green = picture(DisplayImage::reducedCopy(QImage(large, QImage::Format_RGB888)).size(),
                                 [](QPoint) { return QColor(0, 200, 0); });
    m_view->setInput(ComparePicture{picture(large, [](QPoint) { return QColor(200, 0, 0); }), green, {}, {}});
    m_view->setOutput(ComparePicture{picture(large, [](QPoint) { return QColor(0, 0, 200); }), green, {}, {}});
    QVERIFY(m_view->viewport().isFitted());
    // One point on each side of the split line. Fitted to a width of 320, the picture is only
    // about 23 pixels high, so both points lie on the view's middle row.
    const QPoint left(60, 120), right(260, 120);
    QImage shown = m_view->grab().toImage();
    QCOMPARE(shown.pixelColor(left), QColor(0, 200, 0));
    QCOMPARE(shown.pixelColor(right), QColor(0, 200, 0));
    // At this zoom the full pictures must be drawn, so the green gives way to red on the left and
    // blue on the right.
    QTest::keyClick(m_view, Qt::Key_1);
    shown = m_view->grab().toImage();
    QCOMPARE(shown.pixelColor(left), QColor(200, 0, 0));
    QCOMPARE(shown.pixelColor(right), QColor(0, 0, 200));
}

void CompareViewTest::messageWithoutInput()
{
    m_view->clear(QStringLiteral("Nothing to compare"));
    QVERIFY(!m_view->input().isShown());
    QCOMPARE(m_view->message(), QStringLiteral("Nothing to compare"));
    // Keys and drags do nothing without an image.
    QTest::keyClick(m_view, Qt::Key_Space);
    QCOMPARE(m_view->mode(), CompareView::Mode::Split);
    const QImage shown = m_view->grab().toImage();
    // A pixel near the corner, away from the message, must show the plain background and no
    // remains of the images set in init.
    QCOMPARE(shown.pixelColor(5, 5), m_view->palette().color(QPalette::Base));
}

QTEST_MAIN(CompareViewTest)
#include "tst_compareview.moc"
