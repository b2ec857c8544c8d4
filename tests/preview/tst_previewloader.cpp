// The loader: pictures arrive through its signal while the event loop runs on, the starless
// image is shown with the input's stretch, damaged, missing, mismatched and special files give
// messages instead of pictures, and a new load drops the pictures of the one before.
#include "ReferenceDisplay.h"
#include "SkyImage.h"

#include "preview/DisplayImage.h"
#include "preview/PreviewLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace Quorvel;
using namespace Quorvel::Testing;
using quorvel2::FileFormat;
using Role = PreviewPart::Role;

namespace {
const StoredKind tiff16{FileFormat::Tiff, QStringLiteral("tif"), 16, false, false};
const StoredKind fitsFloat{FileFormat::Fits, QStringLiteral("fits"), 32, true, false};

QList<PreviewPart> partsOf(const QSignalSpy &spy)
{
    QList<PreviewPart> parts;
    for (const QList<QVariant> &arguments : spy)
        parts.append(arguments.first().value<PreviewPart>());
    return parts;
}
} // namespace

class PreviewLoaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void arrivesWhileEventLoopRuns();
    void outputShownWithInputStretch();
    void maskBesideInput();
    void largeFileReducedFirst();
    void unusableFiles_data();
    void unusableFiles();
    void newLoadDropsPrevious();
    void cancelDropsPictures();
    void newLoadFromReceiver();
    void loadingUntilLastPartDelivered();

private:
    QString writeSky(const QString &name, const quorvel2::Image &image);
    QTemporaryDir m_folder;
};

void PreviewLoaderTest::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

QString PreviewLoaderTest::writeSky(const QString &name, const quorvel2::Image &image)
{
    const QString path = m_folder.filePath(name);
    const QString error = SkyImage::write(image, path);
    return error.isEmpty() ? path : QString();
}

void PreviewLoaderTest::arrivesWhileEventLoopRuns()
{
    // About 12 MB of samples: reading them takes a while, during which the loop keeps turning.
    const QString input = writeSky(QStringLiteral("large.tif"), SkyImage::make(tiff16, 3, 0.02, 0.0005, 1600, 900));
    QVERIFY(!input.isEmpty());
    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start();

    loader.load(input, QString(), QString());
    // Nothing was read on this thread: load() returns before any picture exists.
    QVERIFY(loader.isLoading());
    QCOMPARE(parts.count(), 0);
    QVERIFY(finished.wait());
    QVERIFY(!loader.isLoading());
    QCOMPARE(parts.count(), 1);
    QVERIFY(ticks > 0);
    const PreviewPart part = partsOf(parts).first();
    QCOMPARE(part.picture.size(), QSize(1600, 900));
    QVERIFY(part.reduced.isNull());
}

void PreviewLoaderTest::outputShownWithInputStretch()
{
    // The starless image: the star gone, and a sky at half the input's level. Stretched on its
    // own it would show its sky at the same level as the input's; with the input's stretch it
    // shows darker, and the star's place shows sky.
    const quorvel2::Image input = SkyImage::make(fitsFloat, 3, 0.02, 0.0005);
    quorvel2::Image output = SkyImage::make(fitsFloat, 3, 0.01, 0.00025);
    const std::size_t star = std::size_t(SkyImage::starCentre.y() * input.width + SkyImage::starCentre.x());
    for (int c = 0; c < 3; ++c)
        output.plane(c)[star] = output.plane(c)[star + 2]; // beside the star's wings
    const QString inputPath = writeSky(QStringLiteral("pair.fits"), input);
    const QString outputPath = writeSky(QStringLiteral("pair-quorvel.fits"), output);
    QVERIFY(!inputPath.isEmpty() && !outputPath.isEmpty());

    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(inputPath, outputPath, QString());
    QVERIFY(finished.wait());
    const QList<PreviewPart> got = partsOf(parts);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].role, Role::Input);
    QCOMPARE(got[1].role, Role::Output);
    QVERIFY2(got[1].error.isEmpty(), qPrintable(got[1].error));
    QCOMPARE(ReferenceDisplay::largestDifference(got[0].picture, ReferenceDisplay::of(input, 1.0)), 0);
    QCOMPARE(ReferenceDisplay::largestDifference(got[1].picture, ReferenceDisplay::of(output, input, 1.0)), 0);
    QVERIFY(ReferenceDisplay::largestDifference(got[1].picture, ReferenceDisplay::of(output, 1.0)) > 20);
    QVERIFY(qGray(got[1].picture.pixel(SkyImage::starCentre)) < 64);
    QVERIFY(qGray(got[0].picture.pixel(SkyImage::starCentre)) > 180);
}

void PreviewLoaderTest::maskBesideInput()
{
    const quorvel2::Image input = SkyImage::make(tiff16, 1, 0.02, 0.0005);
    quorvel2::Image mask = SkyImage::make(tiff16, 1, 0.0, 0.0);
    std::fill(mask.data.begin(), mask.data.end(), 0.f);
    mask.data[std::size_t(SkyImage::starCentre.y() * mask.width + SkyImage::starCentre.x())] = 65535.f;
    const QString inputPath = writeSky(QStringLiteral("masked.tif"), input);
    const QString maskPath = writeSky(QStringLiteral("masked-quorvel-mask.tif"), mask);
    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(inputPath, QString(), maskPath);
    QVERIFY(finished.wait());
    const QList<PreviewPart> got = partsOf(parts);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[1].role, Role::Mask);
    QCOMPARE(got[1].picture.format(), QImage::Format_Grayscale8);
    QCOMPARE(qGray(got[1].picture.pixel(SkyImage::starCentre)), 255);
    QCOMPARE(qGray(got[1].picture.pixel(0, 0)), 0);
}

void PreviewLoaderTest::largeFileReducedFirst()
{
    // Wider than the reduced copies (2048): every file comes reduced first, read without its
    // full planes, then whole. The output is half as bright and 16-bit; its mask has one star.
    const int width = 4300, height = 240;
    const quorvel2::Image input = SkyImage::make(fitsFloat, 3, 0.02, 0.0005, width, height);
    const quorvel2::Image output = SkyImage::make(fitsFloat, 3, 0.01, 0.00025, width, height);
    quorvel2::Image mask = SkyImage::make(tiff16, 1, 0.0, 0.0, width, height);
    std::fill(mask.data.begin(), mask.data.end(), 0.f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            mask.data[std::size_t(y) * width + x] = 65535.f; // the first reduced pixel, whole
    const QString inputPath = writeSky(QStringLiteral("wide.fits"), input);
    const QString outputPath = writeSky(QStringLiteral("wide-quorvel.fits"), output);
    const QString maskPath = writeSky(QStringLiteral("wide-quorvel-mask.tif"), mask);
    QVERIFY(!inputPath.isEmpty() && !outputPath.isEmpty() && !maskPath.isEmpty());

    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(inputPath, outputPath, maskPath);
    QVERIFY(finished.wait(20000));
    const QList<PreviewPart> got = partsOf(parts);
    QCOMPARE(got.size(), 6);
    const Role order[] = {Role::Input, Role::Output, Role::Mask};
    const QSize reducedSize(1434, 80); // factor 3
    for (int k = 0; k < 6; ++k) {
        const PreviewPart &part = got[k];
        QVERIFY2(part.error.isEmpty(), qPrintable(part.error));
        QCOMPARE(part.role, order[k % 3]);
        QCOMPARE(part.fullSize, QSize(width, height));
        QCOMPARE(part.reduced.size(), reducedSize);
        QCOMPARE(part.stretched, false);
        if (k < 3) {
            QVERIFY(part.picture.isNull());
        } else {
            QCOMPARE(part.picture.size(), QSize(width, height));
            // The copy already on screen stays, so nothing shifts when the full picture comes.
            QVERIFY(part.reduced == got[k - 3].reduced);
        }
    }
    // The reduced pictures show what the full ones show, averaged: the same stretch throughout
    // (the starless sky darker than the input's), the mask's star in its first pixel.
    // Away from the star and the full-scale pixel near the far corner, averaged before or
    // after the stretch makes little difference.
    const QRect sky(10, 0, reducedSize.width() - 20, reducedSize.height() - 4);
    for (int k = 0; k < 2; ++k) {
        const QImage averagedFull = DisplayImage::reducedCopy(got[k + 3].picture).copy(sky);
        const int difference = ReferenceDisplay::largestDifference(got[k].reduced.copy(sky), averagedFull);
        QVERIFY2(difference <= 3, qPrintable(QString::number(difference)));
    }
    QVERIFY(qGray(got[1].reduced.pixel(700, 40)) < qGray(got[0].reduced.pixel(700, 40)));
    QCOMPARE(qGray(got[2].reduced.pixel(0, 0)), 255);
    QCOMPARE(qGray(got[2].reduced.pixel(1, 0)), 0);
}

void PreviewLoaderTest::unusableFiles_data()
{
    QTest::addColumn<QString>("broken");  // which file is unusable: input, output or mask
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected"); // in the message
    QTest::newRow("damaged input") << "input" << "damaged" << "The input cannot be shown";
    QTest::newRow("missing input") << "input" << "missing" << "The input cannot be shown";
    QTest::newRow("input is a pipe") << "input" << "pipe" << "not a regular file";
    QTest::newRow("input is a folder") << "input" << "folder" << "folder";
    QTest::newRow("input of no known type") << "input" << "gif" << "unsupported file type";
    QTest::newRow("damaged starless image") << "output" << "damaged" << "The starless image cannot be shown";
    QTest::newRow("missing starless image") << "output" << "missing" << "The starless image cannot be shown";
    QTest::newRow("starless image of another size") << "output" << "size" << "cannot be compared";
    QTest::newRow("missing mask") << "mask" << "missing" << "The star mask cannot be shown";
    QTest::newRow("mask of another size") << "mask" << "size" << "cannot be compared";
}

void PreviewLoaderTest::unusableFiles()
{
    QFETCH(QString, broken);
    QFETCH(QString, how);
    QFETCH(QString, expected);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    const QString extension = how == QLatin1String("gif") ? QStringLiteral("gif") : QStringLiteral("tif");
    QString paths[3];
    const char *roles[] = {"input", "output", "mask"};
    for (int k = 0; k < 3; ++k) {
        const QString path = m_folder.filePath(QStringLiteral("%1-%2.%3").arg(tag, QLatin1String(roles[k]), extension));
        paths[k] = path;
        if (broken != QLatin1String(roles[k])) {
            QVERIFY(!writeSky(QFileInfo(path).fileName(), SkyImage::make(tiff16, 1, 0.02, 0.0005)).isEmpty());
        } else if (how == QLatin1String("damaged") || how == QLatin1String("gif")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("II*\0 this is not an image", 25);
        } else if (how == QLatin1String("pipe")) {
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (how == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (how == QLatin1String("size")) {
            QVERIFY(!writeSky(QFileInfo(path).fileName(), SkyImage::make(tiff16, 1, 0.02, 0.0005, 20, 16)).isEmpty());
        }
    }
    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(paths[0], paths[1], paths[2]);
    QVERIFY(finished.wait());
    const QList<PreviewPart> got = partsOf(parts);
    const Role brokenRole = broken == QLatin1String("input") ? Role::Input
                            : broken == QLatin1String("output") ? Role::Output
                                                                 : Role::Mask;
    // A failed input ends the load; the others leave the rest to be shown.
    QCOMPARE(got.size(), brokenRole == Role::Input ? 1 : 3);
    for (const PreviewPart &part : got) {
        if (part.role == brokenRole) {
            QVERIFY(part.picture.isNull());
            QVERIFY2(part.error.contains(expected), qPrintable(part.error));
        } else {
            QVERIFY2(part.error.isEmpty(), qPrintable(part.error));
            QVERIFY(!part.picture.isNull());
        }
    }
}

void PreviewLoaderTest::newLoadDropsPrevious()
{
    const QString first = writeSky(QStringLiteral("first.tif"), SkyImage::make(tiff16, 3, 0.02, 0.0005, 1200, 800));
    const QString second = writeSky(QStringLiteral("second.tif"), SkyImage::make(tiff16, 1, 0.02, 0.0005, 40, 30));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(first, first, first);
    loader.load(second, QString(), QString());
    QVERIFY(finished.wait());
    // Whatever the first load had made by then, only the second's picture arrives.
    QCOMPARE(parts.count(), 1);
    QCOMPARE(partsOf(parts).first().picture.size(), QSize(40, 30));
    QTest::qWait(50);
    QCOMPARE(parts.count(), 1);
    QCOMPARE(finished.count(), 1);
}

void PreviewLoaderTest::cancelDropsPictures()
{
    const QString input = writeSky(QStringLiteral("cancelled.tif"), SkyImage::make(tiff16, 1, 0.02, 0.0005));
    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(input, input, input);
    loader.cancel();
    QVERIFY(!loader.isLoading());
    // A later load on the same worker runs only once the cancelled one has stopped.
    PreviewLoader other;
    QSignalSpy otherFinished(&other, &PreviewLoader::finished);
    other.load(input, QString(), QString());
    QVERIFY(otherFinished.wait());
    QCOMPARE(parts.count(), 0);
    QCOMPARE(finished.count(), 0);
}

void PreviewLoaderTest::newLoadFromReceiver()
{
    // A window that starts the next load as soon as a picture or the end of a load arrives:
    // the loader replaces what is emitting at that moment.
    const QString first = writeSky(QStringLiteral("receiver-1.tif"), SkyImage::make(tiff16, 1, 0.02, 0.0005, 30, 20));
    const QString second = writeSky(QStringLiteral("receiver-2.tif"), SkyImage::make(tiff16, 1, 0.02, 0.0005, 50, 40));
    const QString third = writeSky(QStringLiteral("receiver-3.tif"), SkyImage::make(tiff16, 1, 0.02, 0.0005, 70, 60));
    PreviewLoader loader;
    QList<QSize> sizes;
    int ends = 0;
    connect(&loader, &PreviewLoader::partReady, this, [&](const PreviewPart &part) {
        sizes.append(part.picture.size());
        if (sizes.size() == 1)
            loader.load(second, second, QString()); // the first load's starless image never arrives
    });
    connect(&loader, &PreviewLoader::finished, this, [&] {
        if (++ends == 1)
            loader.load(third, QString(), QString());
    });
    loader.load(first, first, QString());
    QTRY_COMPARE(ends, 2);
    QCOMPARE(sizes, (QList<QSize>{{30, 20}, {50, 40}, {50, 40}, {70, 60}}));
}

void PreviewLoaderTest::loadingUntilLastPartDelivered()
{
    // The worker is done with small files long before the event loop runs again: the load still
    // counts as running until its pictures have been handed over.
    const QString input = writeSky(QStringLiteral("quick.tif"), SkyImage::make(tiff16, 1, 0.02, 0.0005));
    PreviewLoader loader;
    QSignalSpy parts(&loader, &PreviewLoader::partReady);
    QSignalSpy finished(&loader, &PreviewLoader::finished);
    loader.load(input, input, input);
    QThread::msleep(500); // no events are processed meanwhile
    QVERIFY(loader.isLoading());
    QCOMPARE(parts.count(), 0);
    QVERIFY(finished.wait());
    QCOMPARE(parts.count(), 3);
    QVERIFY(!loader.isLoading());
}

QTEST_GUILESS_MAIN(PreviewLoaderTest)
#include "tst_previewloader.moc"
