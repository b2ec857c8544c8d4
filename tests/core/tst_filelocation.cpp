/*
 * Pins down how FileLocation takes a path apart and how the names of the output and mask files are
 * built from an input. The path operations are checked on text alone, with no file needed on disk.
 * quorvelURL is tested in the same place because its results depend on the same rules for
 * directories and extensions. Equality and hashing matter because locations serve as keys in sets
 * and maps.
 */
#include "model/FileLocation.h"
#include "model/ProcessingViewModel.h"

#include <QSet>
#include <QTest>

using Quorvel::FileLocation;
using Quorvel::ProcessingViewModel;

class TestFileLocation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The extension is what follows the last dot, unless that dot is the first character of the
    // name. The dot itself belongs to neither the extension nor the path without it.
    void pathOperations_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("withoutExtension");

        QTest::newRow("simple") << "/images/M42.tif" << "/images" << "M42.tif" << "tif" << "/images/M42";
        QTest::newRow("several dots") << "/images/lights/M31 mosaic.final.PNG" << "/images/lights"
                                      << "M31 mosaic.final.PNG" << "PNG" << "/images/lights/M31 mosaic.final";
        QTest::newRow("no extension") << "/images/orion" << "/images" << "orion" << "" << "/images/orion";
        // A trailing dot gives an empty extension, yet removing the extension still removes the
        // dot.
        QTest::newRow("trailing dot") << "/images/orion." << "/images" << "orion." << "" << "/images/orion";
        QTest::newRow("hidden file") << "/images/.hidden" << "/images" << ".hidden" << "" << "/images/.hidden";
        QTest::newRow("hidden with extension") << "/images/.hidden.fits" << "/images" << ".hidden.fits" << "fits"
                                               << "/images/.hidden";
        // The last of the three dots counts as the separator, so two remain and the extension is
        // empty.
        QTest::newRow("dots only") << "/images/..." << "/images" << "..." << "" << "/images/..";
        // The search for a dot stays within the last component; otherwise the directory would be
        // cut at "/my".
        QTest::newRow("dot in directory only") << "/my.images/orion" << "/my.images" << "orion" << ""
                                               << "/my.images/orion";
        // The parent of a file at the root is "/" and not an empty path.
        QTest::newRow("file at root") << "/M42.fits" << "/" << "M42.fits" << "fits" << "/M42";
    }

    void pathOperations()
    {
        QFETCH(QString, path);
        const FileLocation location(path);
        QTEST(location.deletingLastPathComponent().path(), "directory");
        QTEST(location.lastPathComponent(), "name");
        QTEST(location.pathExtension(), "extension");
        QTEST(location.deletingPathExtension().path(), "withoutExtension");
    }

    void appendingPathComponent()
    {
        QCOMPARE(FileLocation(QStringLiteral("/images")).appendingPathComponent(QStringLiteral("a b.tif")).path(),
                 QStringLiteral("/images/a b.tif"));
        // The root already ends in a slash, so no second one is added.
        QCOMPARE(FileLocation(QStringLiteral("/")).appendingPathComponent(QStringLiteral("x")).path(),
                 QStringLiteral("/x"));
    }

    // Paths are compared as written: letter case, "./" and doubled slashes all make a different
    // location, even where the file system would open the same file.
    void equalityIsTextual()
    {
        const FileLocation a(QStringLiteral("/images/M42.tif"));
        QCOMPARE(a, FileLocation(QStringLiteral("/images/M42.tif")));
        QVERIFY(a != FileLocation(QStringLiteral("/images/m42.tif")));
        QVERIFY(a != FileLocation(QStringLiteral("/images/./M42.tif")));
        QVERIFY(a != FileLocation(QStringLiteral("/images//M42.tif")));

        // The first two entries are equal and collapse into one, while the upper-case extension
        // stays apart, which leaves two.
        QSet<FileLocation> set{a, FileLocation(QStringLiteral("/images/M42.tif")),
                               FileLocation(QStringLiteral("/images/M42.TIF"))};
        QCOMPARE(set.size(), 2);
        // Equal locations must hash alike, or lookups in the standard containers would miss them.
        QCOMPARE(std::hash<FileLocation>()(a), std::hash<FileLocation>()(FileLocation(a.path())));
    }

    // The name is built as path without extension, suffix, dot, extension: "/images/M42" +
    // "-quorvel" + "." + "tif". Directory and letter case are kept.
    void quorvelURL_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("mask");

        QTest::newRow("tif") << "/images/M42.tif" << "/images/M42-quorvel.tif" << "/images/M42-quorvel-mask.tif";
        QTest::newRow("several dots, upper case") << "/images/lights/M31 mosaic.final.PNG"
                                                  << "/images/lights/M31 mosaic.final-quorvel.PNG"
                                                  << "/images/lights/M31 mosaic.final-quorvel-mask.PNG";
        QTest::newRow("case kept") << "/images/M42.TIF" << "/images/M42-quorvel.TIF" << "/images/M42-quorvel-mask.TIF";
        // The dot is added even when the extension is empty, so these names end in one.
        QTest::newRow("no extension") << "/images/orion" << "/images/orion-quorvel." << "/images/orion-quorvel-mask.";
        // An input that already carries the suffix gets no special treatment and receives it a
        // second time.
        QTest::newRow("already an output") << "/images/M42-quorvel.tif" << "/images/M42-quorvel-quorvel.tif"
                                           << "/images/M42-quorvel-quorvel-mask.tif";
        QTest::newRow("hidden file") << "/images/.m42" << "/images/.m42-quorvel." << "/images/.m42-quorvel-mask.";
        // The per-cent sign and the non-ASCII letter must come through unchanged.
        QTest::newRow("per-cent and unicode") << "/data/Ω 100%.fits" << "/data/Ω 100%-quorvel.fits"
                                              << "/data/Ω 100%-quorvel-mask.fits";
    }

    void quorvelURL()
    {
        QFETCH(QString, input);
        const FileLocation location(input);
        QTEST(ProcessingViewModel::quorvelURL(location, ProcessingViewModel::outputSuffix).path(), "output");
        QTEST(ProcessingViewModel::quorvelURL(location, ProcessingViewModel::maskSuffix).path(), "mask");
    }
};

QTEST_GUILESS_MAIN(TestFileLocation)
#include "tst_filelocation.moc"
