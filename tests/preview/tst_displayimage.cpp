// Pictures made from images: every sample converted with its channel's stretch while the
// consumed samples are handed back, pixels without data black, the mask's levels, and the
// reduced copy drawn when the view shows less detail.
#include "ReferenceDisplay.h"
#include "SkyImage.h"

#include "preview/DisplayImage.h"
#include "preview/DisplayStretch.h"

#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
const StoredKind tiff16{quorvel2::FileFormat::Tiff, QStringLiteral("tif"), 16, false, false};
const StoredKind tiffFloat{quorvel2::FileFormat::Tiff, QStringLiteral("tif"), 32, true, false};
const StoredKind tiff8{quorvel2::FileFormat::Tiff, QStringLiteral("tif"), 8, false, false};

// Fills a picture byte by byte from a function of column, row and byte within the pixel. Any
// format other than RGB888 is taken to have one byte per pixel.
QImage filled(QSize size, QImage::Format format, const std::function<int(int x, int y, int b)> &value)
{
    QImage picture(size, format);
    const int bytes = format == QImage::Format_RGB888 ? 3 : 1;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            for (int b = 0; b < bytes; ++b)
                picture.scanLine(y)[x * bytes + b] = uchar(value(x, y, b));
    return picture;
}
} // namespace

// Each test makes its image in memory, converts it and checks the bytes, mostly against
// ReferenceDisplay or against levels worked out by hand. No files are involved.
class DisplayImageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convertsEverySample_data();
    void convertsEverySample();
    void pixelsWithoutDataBlack();
    void maskLevels_data();
    void maskLevels();
    void reductionFactor_data();
    void reductionFactor();
    void reducedCopyAverages();
};

void DisplayImageTest::convertsEverySample_data()
{
    QTest::addColumn<StoredKind>("kind");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("float mono, one block of rows") << tiffFloat << 1 << 24 << 16;
    // Many pages per plane and several blocks of rows: samples handed back too early would
    // read as zeros.
    QTest::newRow("float mono, many pages") << tiffFloat << 1 << 700 << 300;
    // 613 colour pixels take 1839 bytes, which is not a multiple of 4, so the lines of this
    // picture carry padding that the conversion has to step over.
    QTest::newRow("float colour, many pages") << tiffFloat << 3 << 613 << 257;
    // Integer samples are looked up in a table of levels: the same levels as worked out.
    QTest::newRow("16-bit colour, many pages") << tiff16 << 3 << 613 << 257;
    QTest::newRow("8-bit mono") << tiff8 << 1 << 300 << 200;
}

void DisplayImageTest::convertsEverySample()
{
    QFETCH(StoredKind, kind);
    QFETCH(int, channels);
    QFETCH(int, width);
    QFETCH(int, height);
    quorvel2::Image image = SkyImage::make(kind, channels, 0.04, 0.001, width, height);
    // The reference and the stretch both read the samples, so they must be worked out before the
    // image is moved into fromImage() below.
    const QImage expected = ReferenceDisplay::of(image, kind.fullScale());
    const DisplayStretch stretch = DisplayStretch::measure(image);
    const QImage picture = DisplayImage::fromImage(std::move(image), stretch);
    QCOMPARE(picture.format(), channels == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    // Zero also rules out a wrong size or format, for which largestDifference() returns -1.
    QCOMPARE(ReferenceDisplay::largestDifference(picture, expected), 0);
    // The star's peak is 0.04 + 0.5 plus 3 noise steps, 0.543 of full scale, which the stretch
    // lifts to about 246. This holds without the reference, so a mistake shared by both pictures
    // could still show up.
    QVERIFY(picture.pixelColor(SkyImage::starCentre).red() > 200);
}

void DisplayImageTest::pixelsWithoutDataBlack()
{
    quorvel2::Image image = SkyImage::make(tiffFloat, 3, 0.01, 0.0004);
    // The star's centre is among the removed pixels: it would be bright if its mark were ignored,
    // while the other two are plain sky.
    SkyImage::removeData(image, {QPoint(0, 0), QPoint(10, 3), SkyImage::starCentre});
    const DisplayStretch stretch = DisplayStretch::measure(image);
    const QImage expected = ReferenceDisplay::of(image, 1.0);
    const QImage picture = DisplayImage::fromImage(std::move(image), stretch);
    QCOMPARE(ReferenceDisplay::largestDifference(picture, expected), 0);
    for (QPoint p : {QPoint(0, 0), QPoint(10, 3), SkyImage::starCentre})
        QCOMPARE(picture.pixelColor(p), QColor(Qt::black));
    // This pixel touches the removed corner but keeps its data. Its first channel lies 2 noise
    // steps above the sky, so it must stay lit; a picture that is black all over would fail here.
    QVERIFY(picture.pixelColor(1, 0) != QColor(Qt::black));
}

void DisplayImageTest::maskLevels_data()
{
    QTest::addColumn<StoredKind>("kind");
    QTest::addColumn<double>("full");
    QTest::newRow("16-bit") << tiff16 << 65535.0;
    QTest::newRow("8-bit") << tiff8 << 255.0;
    QTest::newRow("float") << tiffFloat << 1.0;
}

void DisplayImageTest::maskLevels()
{
    QFETCH(StoredKind, kind);
    QFETCH(double, full);
    // The image is 4 x 1, so the star and the full-scale pixel fall outside it, and all four
    // samples are replaced below in any case.
    quorvel2::Image mask = SkyImage::make(kind, 1, 0.0, 0.0, 4, 1);
    const float values[] = {0.f, float(full), float(full / 2), float(full * 0.25)};
    std::copy(std::begin(values), std::end(values), mask.data.begin());
    const QImage picture = DisplayImage::maskFromImage(std::move(mask));
    QCOMPARE(picture.format(), QImage::Format_Grayscale8);
    QCOMPARE(int(picture.constScanLine(0)[0]), 0);
    QCOMPARE(int(picture.constScanLine(0)[1]), 255);
    // Half of full scale is 127.5 and a quarter 63.75 on the 255 scale; one level either way
    // leaves room for how the conversion rounds.
    QVERIFY(std::abs(int(picture.constScanLine(0)[2]) - 128) <= 1);
    QVERIFY(std::abs(int(picture.constScanLine(0)[3]) - 64) <= 1);
}

// The expected factor is the longer side over 2048, rounded up, and the reduced sides are rounded
// up as well: 4000 rows at factor 3 are 1333.3, so 1334. An invalid QSize stands for no reduced
// copy.
void DisplayImageTest::reductionFactor_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("factor");
    QTest::addColumn<QSize>("reduced");
    QTest::newRow("small: none") << QSize(640, 480) << 1 << QSize();
    QTest::newRow("exactly the side: none") << QSize(2048, 100) << 1 << QSize();
    QTest::newRow("one over") << QSize(2049, 10) << 2 << QSize(1025, 5);
    QTest::newRow("24 megapixels") << QSize(6000, 4000) << 3 << QSize(2000, 1334);
    QTest::newRow("tall") << QSize(30, 4100) << 3 << QSize(10, 1367);
}

void DisplayImageTest::reductionFactor()
{
    QFETCH(QSize, size);
    QFETCH(int, factor);
    QFETCH(QSize, reduced);
    QCOMPARE(DisplayImage::reductionFactor(size), factor);
    QImage full(size, QImage::Format_Grayscale8);
    // A new QImage holds uninitialised bytes, so it is filled before reducedCopy() reads it,
    // although only the sizes are compared.
    full.fill(0);
    const QImage copy = DisplayImage::reducedCopy(full);
    if (reduced.isValid())
        QCOMPARE(copy.size(), reduced);
    else
        QVERIFY(copy.isNull());
}

void DisplayImageTest::reducedCopyAverages()
{
    // 4100 x 5, factor 3: columns 0-2 average 0, 30 and 60 = 30; the last pixel covers column
    // 4098 and 4099 only, of 4098 % 7 = 3 and 4099 % 7 = 4 times 30 (levels 90, 120) = 105.
    const QImage full = filled(QSize(4100, 5), QImage::Format_RGB888, [](int x, int y, int b) {
        // Red changes with the column, green stays constant and blue changes with the row, so
        // mixed-up channels or axes would give other averages.
        return b == 0 ? (x % 7) * 30 : (b == 1 ? 200 : y * 10);
    });
    const QImage reduced = DisplayImage::reducedCopy(full);
    // Five rows at factor 3 make two: a full block of three and a rest of two, which must be
    // averaged over two rows and not three.
    QCOMPARE(reduced.size(), QSize(1367, 2));
    QCOMPARE(reduced.format(), QImage::Format_RGB888);
    QCOMPARE(reduced.pixelColor(0, 0), QColor(30, 200, 10));  // rows 0-2: 0, 10, 20
    QCOMPARE(reduced.pixelColor(1366, 1), QColor(105, 200, 35)); // rows 3-4: 30, 40
}

// QImage works without a GUI application, so these tests need no display.
QTEST_GUILESS_MAIN(DisplayImageTest)
#include "tst_displayimage.moc"
