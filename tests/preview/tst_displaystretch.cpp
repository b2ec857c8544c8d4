// The display stretch on its own: the transfer function, where the sky lands, when data count
// as display-ready, one stretch per colour channel, and samples without data.
#include "ReferenceDisplay.h"
#include "SkyImage.h"

#include "preview/DisplayStretch.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
const StoredKind tiff16{quorvel2::FileFormat::Tiff, QStringLiteral("tif"), 16, false, false};
const StoredKind tiff8{quorvel2::FileFormat::Tiff, QStringLiteral("tif"), 8, false, false};
const StoredKind tiffFloat{quorvel2::FileFormat::Tiff, QStringLiteral("tif"), 32, true, false};
const StoredKind fits16{quorvel2::FileFormat::Fits, QStringLiteral("fits"), 16, false, false};

// A one-row 16-bit image whose samples are centre + k * step for k = -50..50: its median is
// centre and its MAD 25 steps.
quorvel2::Image spreadRow(double centre, double step)
{
    quorvel2::Image image = SkyImage::make(tiff16, 1, 0.0, 0.0, 101, 1);
    for (int k = -50; k <= 50; ++k)
        image.plane(0)[k + 50] = float(centre + k * step);
    return image;
}
} // namespace

class DisplayStretchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transferFunction_data();
    void transferFunction();
    void skyLandsOnTarget();
    void linearOrStretched_data();
    void linearOrStretched();
    void displayReadyShownAsItIs();
    void channelsStretchedApart();
    void samplesWithoutDataLeftOut();
    void notANumberIsBlack();
};

void DisplayStretchTest::transferFunction_data()
{
    QTest::addColumn<double>("midtones");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    QTest::newRow("balance 0.5 is the identity") << 0.5 << 0.3 << 0.3;
    QTest::newRow("0 stays 0") << 0.1 << 0.0 << 0.0;
    QTest::newRow("1 stays 1") << 0.1 << 1.0 << 1.0;
    QTest::newRow("the balance goes to one half") << 0.02 << 0.02 << 0.5;
    QTest::newRow("below 0 is 0") << 0.1 << -0.2 << 0.0;
    QTest::newRow("above 1 is 1") << 0.1 << 1.5 << 1.0;
    // (m - 1) x / ((2m - 1) x - m) with m = 0.25, x = 0.5: -0.375 / -0.5
    QTest::newRow("worked value") << 0.25 << 0.5 << 0.75;
}

void DisplayStretchTest::transferFunction()
{
    QFETCH(double, midtones);
    QFETCH(double, x);
    QFETCH(double, expected);
    QVERIFY(std::abs(DisplayStretch::midtonesTransfer(midtones, x) - expected) < 1e-12);
}

void DisplayStretchTest::skyLandsOnTarget()
{
    // Median 2000, MAD 25 x 4 = 100: shadows at 2000 - 2.8 * 148.26 = 1584.9.
    const quorvel2::Image image = spreadRow(2000, 4);
    const DisplayStretch stretch = DisplayStretch::measure(image);
    QVERIFY(!stretch.isStretched());
    QCOMPARE(stretch.rangeLow(), 0.0);
    QCOMPARE(stretch.rangeHigh(), 65535.0);
    QVERIFY(std::abs(stretch.channel(0).shadows * 65535 - (2000 - 2.8 * 1.4826 * 100)) < 1e-3); // float samples
    QCOMPARE(stretch.level(0, 2000.f), std::uint8_t(64)); // 0.25 x 255 = 63.75
    QCOMPARE(stretch.level(0, 1585.f), std::uint8_t(0));
    QCOMPARE(stretch.level(0, 1000.f), std::uint8_t(0));
    QCOMPARE(stretch.level(0, 65535.f), std::uint8_t(255));
    std::uint8_t previous = 0;
    for (float v = 1500; v <= 65535; v += 97) {
        QVERIFY(stretch.level(0, v) >= previous);
        previous = stretch.level(0, v);
    }
    QCOMPARE(int(ReferenceDisplay::of(image, 65535).constScanLine(0)[50]), 64);
}

void DisplayStretchTest::linearOrStretched_data()
{
    QTest::addColumn<StoredKind>("kind");
    QTest::addColumn<double>("sky");
    QTest::addColumn<bool>("stretched");
    QTest::newRow("16-bit sky at 2% is linear") << tiff16 << 0.02 << false;
    QTest::newRow("16-bit sky at 7% is linear") << tiff16 << 0.07 << false;
    QTest::newRow("16-bit sky at 9% is stretched") << tiff16 << 0.09 << true;
    QTest::newRow("8-bit sky at 30% is stretched") << tiff8 << 0.3 << true;
    QTest::newRow("float sky at 0.5% is linear") << tiffFloat << 0.005 << false;
    QTest::newRow("float sky at 40% is stretched") << tiffFloat << 0.4 << true;
    QTest::newRow("signed 16-bit FITS at 2% of 32767 is linear") << fits16 << 0.02 << false;
}

void DisplayStretchTest::linearOrStretched()
{
    QFETCH(StoredKind, kind);
    QFETCH(double, sky);
    QFETCH(bool, stretched);
    const quorvel2::Image image = SkyImage::make(kind, 1, sky, 0.001);
    QCOMPARE(DisplayStretch::measure(image).isStretched(), stretched);
}

void DisplayStretchTest::displayReadyShownAsItIs()
{
    const quorvel2::Image image = SkyImage::make(tiff8, 1, 0.3, 0.01);
    const DisplayStretch stretch = DisplayStretch::measure(image);
    QVERIFY(stretch.isStretched());
    for (int v : {0, 1, 77, 128, 254, 255})
        QCOMPARE(int(stretch.level(0, float(v))), v);

    const DisplayStretch wide = DisplayStretch::measure(SkyImage::make(tiff16, 1, 0.3, 0.01));
    QCOMPARE(int(wide.level(0, 257.f * 77)), 77);
    QCOMPARE(int(wide.level(0, 65535.f)), 255);
}

void DisplayStretchTest::channelsStretchedApart()
{
    // The channels' skies lie at 2%, 2.6% and 3.2%: each lands on the target on its own.
    const quorvel2::Image image = SkyImage::make(tiff16, 3, 0.02, 0.0005);
    const DisplayStretch stretch = DisplayStretch::measure(image);
    QVERIFY(!stretch.isStretched());
    QCOMPARE(stretch.channelCount(), 3);
    for (int c = 0; c < 3; ++c) {
        const float sky = float(std::round(0.02 * (1 + 0.3 * c) * 65535));
        QVERIFY2(std::abs(int(stretch.level(c, sky)) - 64) <= 1, qPrintable(QString::number(c)));
    }
    // One stretch for all three would show the green and blue skies brighter than the red one.
    QVERIFY(stretch.channel(0).midtones < stretch.channel(2).midtones);
}

void DisplayStretchTest::samplesWithoutDataLeftOut()
{
    // Half the row is marked without data (read as 0 by the readers): counted, they would drag
    // the median to 0 and the sky to white.
    quorvel2::Image image = spreadRow(2000, 4);
    image.width = 202;
    image.data.resize(202, 0.f);
    image.noData.assign(202, 0);
    std::fill(image.noData.begin() + 101, image.noData.end(), std::uint8_t(1));
    const DisplayStretch stretch = DisplayStretch::measure(image);
    QCOMPARE(stretch.level(0, 2000.f), std::uint8_t(64));
}

void DisplayStretchTest::notANumberIsBlack()
{
    const DisplayStretch stretch = DisplayStretch::measure(spreadRow(2000, 4));
    QCOMPARE(stretch.level(0, std::numeric_limits<float>::quiet_NaN()), std::uint8_t(0));
    QCOMPARE(DisplayStretch().level(0, std::numeric_limits<float>::quiet_NaN()), std::uint8_t(0));
}

QTEST_GUILESS_MAIN(DisplayStretchTest)
#include "tst_displaystretch.moc"
