// Every format and depth the engine reads, read by the preview into the display it documents:
// a small image of each kind with known samples is written to a temporary folder, loaded off
// the main thread and compared pixel for pixel with the display worked out from its samples.
#include "ReferenceDisplay.h"
#include "SkyImage.h"

#include "preview/PreviewLoader.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace Quorvel;
using namespace Quorvel::Testing;
using quorvel2::FileFormat;

// Runs one test body over a table of kinds. Each row goes through the whole path: samples made in
// memory, written, loaded back, and the loaded picture compared with the one expected from the
// samples in memory.
class PreviewFormatsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsIntoDisplay_data();
    void readsIntoDisplay();

private:
    // Lives as long as the test object and removes the written files with it.
    QTemporaryDir m_folder;
};

void PreviewFormatsTest::initTestCase()
{
    // A failure here stops the run before any row tries to write into a folder that does not
    // exist.
    QVERIFY(m_folder.isValid());
}

void PreviewFormatsTest::readsIntoDisplay_data()
{
    QTest::addColumn<StoredKind>("kind");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("sky");
    QTest::addColumn<double>("noiseStep");
    QTest::addColumn<bool>("withoutData");
    // The largest difference in levels a row may show. It is 0 for the kinds that store samples
    // exactly.
    QTest::addColumn<int>("tolerance");
    const QString fits = QStringLiteral("fits"), tif = QStringLiteral("tif"), png = QStringLiteral("png"),
                  jpg = QStringLiteral("jpg");
    const StoredKind fits8{FileFormat::Fits, fits, 8, false, false};
    const StoredKind fits16{FileFormat::Fits, fits, 16, false, false};
    const StoredKind fitsU16{FileFormat::Fits, fits, 16, false, true};
    // Full scale for this kind is 65535, not the top of the 32-bit type, so its 2% sky lies near
    // 1311.
    const StoredKind fits32{FileFormat::Fits, fits, 32, false, false};
    const StoredKind fitsFloat{FileFormat::Fits, fits, 32, true, false};
    // This kind and the 16-bit TIFF use the other common spelling of their extension, so both
    // spellings are read.
    const StoredKind fitsDouble{FileFormat::Fits, QStringLiteral("fit"), 64, true, false};
    const StoredKind tiff8{FileFormat::Tiff, tif, 8, false, false};
    const StoredKind tiff16{FileFormat::Tiff, QStringLiteral("tiff"), 16, false, false};
    const StoredKind tiffFloat{FileFormat::Tiff, tif, 32, true, false};
    const StoredKind png8{FileFormat::Png, png, 8, false, false};
    const StoredKind png16{FileFormat::Png, png, 16, false, false};
    const StoredKind jpeg{FileFormat::Jpeg, jpg, 8, false, false};

    // Linear rows: a sky at a few per cent with noise, so the stretch is strong.
    QTest::newRow("FITS 8 mono") << fits8 << 1 << 0.1 << 0.004 << false << 0; // display-ready at 10%
    // At 5% the middle value stays under the 0.08 limit, so this row is stretched where the one
    // above is not. A noise step of 0.004 is about one 8-bit level, so rounding does not flatten
    // the noise.
    QTest::newRow("FITS 8 mono linear") << fits8 << 1 << 0.05 << 0.004 << false << 0;
    QTest::newRow("FITS 16 signed mono") << fits16 << 1 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("FITS 16 unsigned mono") << fitsU16 << 1 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("FITS 32 mono") << fits32 << 1 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("FITS -32 mono") << fitsFloat << 1 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("FITS -64 mono") << fitsDouble << 1 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("FITS 16 unsigned colour cube") << fitsU16 << 3 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("FITS -32 colour cube") << fitsFloat << 3 << 0.01 << 0.0003 << false << 0;
    QTest::newRow("FITS -32 NaN border") << fitsFloat << 1 << 0.02 << 0.0005 << true << 0;
    QTest::newRow("FITS 16 BLANK border") << fits16 << 3 << 0.02 << 0.0005 << true << 0;
    QTest::newRow("TIFF 8 mono, stretched") << tiff8 << 1 << 0.3 << 0.01 << false << 0;
    QTest::newRow("TIFF 16 colour") << tiff16 << 3 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("TIFF 16 colour, stretched") << tiff16 << 3 << 0.25 << 0.005 << false << 0;
    QTest::newRow("TIFF float mono") << tiffFloat << 1 << 0.005 << 0.0002 << false << 0;
    QTest::newRow("TIFF float colour, NaN border") << tiffFloat << 3 << 0.005 << 0.0002 << true << 0;
    QTest::newRow("PNG 8 colour, stretched") << png8 << 3 << 0.3 << 0.01 << false << 0;
    QTest::newRow("PNG 16 mono") << png16 << 1 << 0.02 << 0.0005 << false << 0;
    QTest::newRow("PNG 16 colour") << png16 << 3 << 0.02 << 0.0005 << false << 0;
    // JPEG codes the samples again: a few levels of error on display-ready data.
    QTest::newRow("JPEG grey, stretched") << jpeg << 1 << 0.3 << 0.01 << false << 4;
    QTest::newRow("JPEG colour, stretched") << jpeg << 3 << 0.3 << 0.01 << false << 6;
}

void PreviewFormatsTest::readsIntoDisplay()
{
    QFETCH(StoredKind, kind);
    QFETCH(int, channels);
    QFETCH(double, sky);
    QFETCH(double, noiseStep);
    QFETCH(bool, withoutData);
    QFETCH(int, tolerance);

    quorvel2::Image image = SkyImage::make(kind, channels, sky, noiseStep);
    // Done before the image is written and before the reference is worked out, so that both start
    // from the same marks.
    if (withoutData) // a registration border down the left edge
        SkyImage::removeData(image, {QPoint(0, 0), QPoint(0, 1), QPoint(0, 2), QPoint(1, 0), QPoint(0, 15)});
    // The row's name becomes the file name, which keeps the files apart: "TIFF 16 colour,
    // stretched" turns into TIFF_16_colour_stretched.tiff.
    const QString path = m_folder.filePath(QStringLiteral("%1.%2").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').remove(u','), kind.extension));
    const QString written = SkyImage::write(image, path);
    QVERIFY2(written.isEmpty(), qPrintable(written));

    PreviewLoader loader;
    // Both spies are connected before load() starts, because a signal sent earlier would not be
    // counted.
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(path, QString(), QString());
    // Runs the event loop until the signal arrives, and returns false if it has not come within
    // the default five seconds.
    QVERIFY(finished.wait());
    QCOMPARE(parts.count(), 1);
    const auto part = parts.first().first().value<PreviewPart>();
    QCOMPARE(part.role, PreviewPart::Role::Input);
    QVERIFY2(part.error.isEmpty(), qPrintable(part.error));

    // Uses the image in memory and not one read back, so an error in writing or reading shows up
    // as a difference.
    const QImage expected = ReferenceDisplay::of(image, kind.fullScale());
    const int difference = ReferenceDisplay::largestDifference(part.picture, expected);
    // Checked on its own because -1 would pass the tolerance test that follows.
    QVERIFY2(difference >= 0, "size or format differs");
    QVERIFY2(difference <= tolerance, qPrintable(QStringLiteral("off by %1").arg(difference)));
    // 24 x 16 pixels are far too few to call for a reduced copy.
    QVERIFY(part.reduced.isNull());

    // The landmarks every kind shares: the full-scale pixel white, the star bright.
    const QPoint fullScale(image.width - 3, image.height - 3);
    QVERIFY(qGray(part.picture.pixel(fullScale)) >= 255 - tolerance);
    // The faintest star among the rows shown as they are belongs to the 10% sky: 0.1 + 0.5 + 3 *
    // 0.004 = 0.612 of full scale, or level 156.
    QVERIFY(qGray(part.picture.pixel(SkyImage::starCentre)) > 140);
    if (!part.stretched) {
        // The sky's middle value lands a quarter up the scale (64 of 255) in every channel.
        for (int c = 0; c < channels; ++c) {
            // Pixels without data are skipped, as they are in the measurement; counted as black,
            // they would pull the middle value down.
            std::vector<int> levels;
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    if (image.noData.empty() || !image.noData[std::size_t(y * image.width + x)])
                        levels.push_back(part.picture.constScanLine(y)[x * channels + c]);
            // Puts only the element at size / 2 in its sorted place, the same pick as the
            // reference's middle value. The stretch keeps the order of samples, so the middle
            // level is the level of the middle sample.
            std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
            QCOMPARE(levels[levels.size() / 2], 64);
        }
    }
    if (withoutData) {
        // The top and bottom ends of the left edge are both in the list of removed pixels above.
        QCOMPARE(part.picture.pixelColor(0, 0), QColor(Qt::black));
        QCOMPARE(part.picture.pixelColor(0, 15), QColor(Qt::black));
    }
}

QTEST_MAIN(PreviewFormatsTest)
#include "tst_previewformats.moc"
