// One row per queued file: names shown exactly and wrapped inside the column, the overwrite marks
// and the results of the last batch.
#include "FixtureTool.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/ThemeColors.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

// Checks rows from the outside: a row is found by its file name and its labels by object name, so
// renaming those objects breaks these tests. Files are put on disk before they are queued, since
// the overwrite marks depend on what already lies beside the input. For the batch cases
// FixtureTool supplies inputs whose script decides how each run goes; they press Remove Stars and
// wait for the progress row to vanish before reading the results. The tool is declared ahead of
// the window and so outlives it.
class FileRowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileNamesShownExactly_data();
    void fileNamesShownExactly();
    void longNamesWrapInsideTheColumn();
    void overwriteMarkOnlyWhereAFileExists();
    void overwriteMarkHiddenWhileProcessingAndBesideResults();
    void resultsMarkedAfterBatch();
};

void FileRowTest::fileNamesShownExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("mask");
    // The suffix goes in front of the extension, which is kept: "100% crop.png" gives "100%
    // crop-quorvel.png".
    QTest::newRow("per-cent sign") << QStringLiteral("100% crop.png") << QStringLiteral("  Output: 100% crop-quorvel.png")
                                   << QStringLiteral("  Mask: 100% crop-quorvel-mask.png");
    // Would come out changed if the name were put into a text on which arg() is called again,
    // since arg() replaces such markers wherever they stand.
    QTest::newRow("placeholder-like") << QStringLiteral("%1 %2.tif") << QStringLiteral("  Output: %1 %2-quorvel.tif")
                                      << QStringLiteral("  Mask: %1 %2-quorvel-mask.tif");
    // As rich text the tag would vanish and the entity would shrink to a single character.
    QTest::newRow("markup") << QStringLiteral("<b>bold&amp;.fits") << QStringLiteral("  Output: <b>bold&amp;-quorvel.fits")
                            << QStringLiteral("  Mask: <b>bold&amp;-quorvel-mask.fits");
}

// A QLabel's text is the same string however it is drawn, so comparing it cannot show whether
// markup was interpreted. The text format is therefore checked too; a label's default is to guess,
// and this row's markup could be taken for rich text.
void FileRowTest::fileNamesShownExactly()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    QFETCH(QString, mask);
    WindowUnderTest window;
    QVERIFY(window.queue({window.touch(name)}));
    QWidget *row = window.fileRow(name);
    QVERIFY(row);
    QCOMPARE(WindowUnderTest::labelText(row, QStringLiteral("outputName")), output);
    QCOMPARE(WindowUnderTest::labelText(row, QStringLiteral("maskName")), mask);
    // Plain text: the label renders the characters, not markup.
    for (const char *child : {"fileName", "outputName", "maskName"})
        QCOMPARE(row->findChild<QLabel *>(QLatin1String(child))->textFormat(), Qt::PlainText);
}

void FileRowTest::longNamesWrapInsideTheColumn()
{
    WindowUnderTest window;
    // Has no spaces, so wrapping at spaces alone would leave it on one line and push the row wider
    // than the column.
    const QString name = QStringLiteral("Light_M42_180.0s_Bin1_gain100_20231012-213011_-10.0C_0001.fits");
    const FileLocation file = window.touch(name);
    // An earlier output makes the overwrite mark appear, so the row is tested with that mark
    // taking up room as well. There is no earlier mask, which is why the mask's mark is not among
    // the children checked.
    window.touch(QStringLiteral("Light_M42_180.0s_Bin1_gain100_20231012-213011_-10.0C_0001-quorvel.fits"));
    QVERIFY(window.queue({file, window.touch(QStringLiteral("short.png"))}));
    QWidget *row = window.fileRow(name);
    QVERIFY(row);
    auto *scroll = window.find<QWidget>(QStringLiteral("fileScroll"));
    // Everything stays inside the column: the remove button and the overwrite mark included.
    QTRY_COMPARE(row->width(), row->parentWidget()->width());
    // Together with the equal widths above, this keeps the row from reaching past the scroll area.
    QVERIFY(row->parentWidget()->width() <= scroll->width());
    for (const char *child : {"removeButton", "outputOverwrite", "fileName", "outputName", "maskName"}) {
        const QWidget *widget = row->findChild<QWidget *>(QLatin1String(child));
        // mapTo() turns the child's top left corner into row coordinates, which also holds for a
        // child nested deeper. The whole rectangle has to fit, not just the corner.
        QVERIFY2(row->rect().contains(QRect(widget->mapTo(row, QPoint()), widget->size())), child);
    }
    const auto *label = row->findChild<QLabel *>(QStringLiteral("fileName"));
    // The full name is still the label's text, so it was not shortened to fit.
    QCOMPARE(label->text(), name);
    QVERIFY(label->height() >= 2 * label->fontMetrics().height()); // wrapped, not cut off
    // Rows keep their 8 apart however tall they grew.
    QWidget *next = window.fileRow(QStringLiteral("short.png"));
    // A y position counts from the parent's top. A first row at 0 that grew to a height of 60
    // would put the next one at 68.
    QCOMPARE(next->y(), row->y() + row->height() + 8);
}

void FileRowTest::overwriteMarkOnlyWhereAFileExists()
{
    WindowUnderTest window;
    const QList<FileLocation> files = window.touchAll({QStringLiteral("a.png"), QStringLiteral("b.png")});
    // Output and mask are looked up separately, so a.png gets one mark and not the other, while
    // b.png gets neither.
    window.touch(QStringLiteral("a-quorvel.png")); // an earlier output of a.png, no mask
    QVERIFY(window.queue(files));

    QWidget *a = window.fileRow(QStringLiteral("a.png"));
    QWidget *b = window.fileRow(QStringLiteral("b.png"));
    QVERIFY(WindowUnderTest::showsIn(a, QStringLiteral("outputOverwrite")));
    QCOMPARE(WindowUnderTest::labelText(a, QStringLiteral("outputOverwrite")), QStringLiteral("(overwrite)"));
    QVERIFY(!WindowUnderTest::showsIn(a, QStringLiteral("maskOverwrite")));
    QVERIFY(!WindowUnderTest::showsIn(b, QStringLiteral("outputOverwrite")));
    QVERIFY(!WindowUnderTest::showsIn(b, QStringLiteral("maskOverwrite")));
    const auto *mark = a->findChild<QLabel *>(QStringLiteral("outputOverwrite"));
    // The theme colour is worked out from a palette, so the expected value uses the label's own
    // and holds in light and dark themes alike.
    QCOMPARE(mark->palette().color(QPalette::WindowText), ThemeColors::color(NamedColor::Orange, mark->palette()));
}

void FileRowTest::overwriteMarkHiddenWhileProcessingAndBesideResults()
{
    FixtureTool tool;
    WindowUnderTest window;
    const FileLocation input = tool.input(QStringLiteral("m42.png"), QStringLiteral("sleep 400\nwrite\n"));
    // Both earlier results have to exist, so that both marks show at first and their absence later
    // means something.
    tool.input(QStringLiteral("m42-quorvel.png"), QString());
    tool.input(QStringLiteral("m42-quorvel-mask.png"), QString());
    QVERIFY(window.queue({input}));
    QWidget *row = window.fileRow(QStringLiteral("m42.png"));
    QVERIFY(WindowUnderTest::showsIn(row, QStringLiteral("outputOverwrite")));
    QVERIFY(WindowUnderTest::showsIn(row, QStringLiteral("maskOverwrite")));

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    // Waits for the widgets as well as the model, because the checks that follow read the row and
    // not the model.
    QTRY_VERIFY(window.model().isProcessing() && window.shows(QStringLiteral("progressRow")));
    QVERIFY(!WindowUnderTest::showsIn(row, QStringLiteral("outputOverwrite")));
    QVERIFY(!WindowUnderTest::showsIn(row, QStringLiteral("maskOverwrite")));

    QTRY_VERIFY_WITH_TIMEOUT(!window.shows(QStringLiteral("progressRow")), 10000);
    // The row was looked up before the batch, so the same widget has to survive it and be updated
    // in place.
    QVERIFY(WindowUnderTest::showsIn(row, QStringLiteral("resultMark")));
    QVERIFY(window.model().outputOverwrites().contains(input)); // the files exist, yet the row has a result
    // A result takes precedence over the overwrite marks, even while the model still lists the
    // file as one to be overwritten.
    QVERIFY(!WindowUnderTest::showsIn(row, QStringLiteral("outputOverwrite")));
    QVERIFY(!WindowUnderTest::showsIn(row, QStringLiteral("maskOverwrite")));
}

void FileRowTest::resultsMarkedAfterBatch()
{
    FixtureTool tool;
    WindowUnderTest window;
    // The doubled backslash puts a backslash and an n into the script's text, while the plain
    // newline ends the script line.
    const FileLocation good = tool.input(QStringLiteral("good.fits"), QStringLiteral("out fine\\n\nwrite\n"));
    // The non-zero exit is what makes this file fail; it also writes no output.
    const FileLocation bad = tool.input(QStringLiteral("bad.fits"), QStringLiteral("err broken\\n\nexit 3\n"));
    QVERIFY(window.queue({good, bad}));
    // Before the first batch there is no result to show, so a queued file must not carry a mark.
    QVERIFY(!WindowUnderTest::showsIn(window.fileRow(QStringLiteral("good.fits")), QStringLiteral("resultMark")));

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    // Needs a result for both files, so one failure must not keep the other from getting its own.
    // The progress row has to be gone too before the marks are read.
    QTRY_VERIFY_WITH_TIMEOUT(window.model().fileResults().size() == 2 && !window.shows(QStringLiteral("progressRow")),
                             10000);

    const struct
    {
        const char *name;
        QString mark;
        NamedColor color;
    } expected[] = {{"good.fits", QStringLiteral("Success"), NamedColor::Green},
                    {"bad.fits", QStringLiteral("Failed"), NamedColor::Red}};
    for (const auto &row : expected) {
        QWidget *widget = window.fileRow(QLatin1String(row.name));
        QVERIFY(WindowUnderTest::showsIn(widget, QStringLiteral("resultMark")));
        const auto *mark = widget->findChild<QLabel *>(QStringLiteral("resultMark"));
        QCOMPARE(mark->text(), row.mark);
        // Each mark is compared in the palette of its own label, so success and failure have to
        // differ in colour as well as in wording.
        QCOMPARE(mark->palette().color(QPalette::WindowText), ThemeColors::color(row.color, mark->palette()));
    }
}

QTEST_MAIN(FileRowTest)
#include "tst_filerow.moc"
