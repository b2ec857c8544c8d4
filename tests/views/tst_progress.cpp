// Progress you can read: the percentage the tool prints, the running file's bar, the batch's
// overall share, and the window title that carries both the queue and the progress.
#include "FixtureTool.h"
#include "Translations.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "model/ToolProgress.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
// The value lies outside the 0 to 100 of real figures, so the tables can hold a missing percentage
// in a plain double column.
constexpr double none = -1; // no percentage
constexpr int timeout = 20000;

// Makes optional figures comparable with the table values while keeping a missing figure apart
// from a real zero: an empty optional gives -1, and 0% gives 0.
double orNone(std::optional<double> value)
{
    return value.value_or(none);
}
} // namespace

// Follows a percentage from the tool's raw output to the window. The first tests feed text
// straight to ToolProgress and read its two figures, the one on the current line and the last one
// printed. The batch test then runs scripted files in a window, checks the figure in the row's
// bar, the overall bar, the label and the title, and cancels. The title test covers a queue at
// rest. The translations are installed before all of them, because the expected titles contain
// plural forms.
class ProgressTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void toolLines_data();
    void toolLines();
    void cutsAnywhere_data();
    void cutsAnywhere();
    void resetForgetsEverything();
    void runningBatch_data();
    void runningBatch();
    void titleNamesTheQueue_data();
    void titleNamesTheQueue();
};

void ProgressTest::initTestCase()
{
    // The plural forms of the title come from the English catalogue, as in the app.
    Translations::install(*QCoreApplication::instance(), QLocale(QLocale::English));
}

void ProgressTest::toolLines_data()
{
    // Each chunk becomes one append call, so a boundary between chunks plays the part of a read
    // that ended there.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<double>("currentLine");
    QTest::addColumn<double>("lastPrinted");

    const auto row = [](const char *name, QStringList chunks, double current, double last) {
        QTest::newRow(name) << chunks << current << last;
    };
    row("carriage return and padding", {QStringLiteral("\r 42%")}, 42, 42);
    row("bar drawn before it", {QStringLiteral("[####      ] 73%")}, 73, 73);
    row("the engine's own redraws", {QStringLiteral("\r  0%\r  5%\r 12%\r 90%\r100%")}, 100, 100);
    row("several on one line: the last wins", {QStringLiteral("tile 3/8 10% done, 20% read, 30%")}, 30, 30);
    row("carriage-return redraws", {QStringLiteral("\r 10% tile 1/9"), QStringLiteral("\r 20% tile 2/9"),
                                    QStringLiteral("\r 30% tile 3/9")}, 30, 30);
    row("split between the digits", {QStringLiteral("\r 4"), QStringLiteral("2% tile")}, 42, 42);
    row("split before the sign", {QStringLiteral("\r 42"), QStringLiteral("%")}, 42, 42);
    row("decimals", {QStringLiteral("progress 42.5% eta 3s")}, 42.5, 42.5);
    row("over 100 is no progress", {QStringLiteral("zoom 150%")}, none, none);
    // A figure over 100 is passed over and does not clear the one before it, so both values stay
    // at 50.
    row("over 100 keeps the last figure", {QStringLiteral("\r 50%"), QStringLiteral(" stretch 200%")}, 50, 50);
    // A line feed ends the current line and its figure, but the last printed figure outlives it.
    row("100% then a new line", {QStringLiteral("\r100%\n")}, none, 100);
    row("a new line with its own figure", {QStringLiteral("\r100%\nwriting 3%")}, 3, 3);
    row("a line without one", {QStringLiteral("Loading weights\n"), QStringLiteral("Tiling image: 96 tiles")}, none, none);
    // The number must touch the sign: the space in "100 %" separates them, and neither sign here
    // counts.
    row("a sign without a number", {QStringLiteral("100 % done"), QStringLiteral(" %")}, none, none);
    row("a word before the sign", {QStringLiteral("about x%")}, none, none);
    row("digits far too long", {QStringLiteral("12345678901234567890%")}, none, none);
    row("a dot that ends a sentence", {QStringLiteral("Step 3.%")}, none, none);
    // The second dot drops "1.2" and reading starts again, so the figure is 3 and not 2.3.
    row("a second dot starts afresh", {QStringLiteral("version 1.2.3%")}, 3, 3);
    row("two dots, then the number", {QStringLiteral("wait..5%")}, 5, 5);
    // The value would be 42.5 and within range, so it is the length that rules it out, leading
    // zeros included.
    row("twelve digits and a dot are too long", {QStringLiteral("000000000042.5%")}, none, none);
    row("a line feed between number and sign", {QStringLiteral("\r 42\n%")}, none, none);
    // The figure is complete in the first chunk. The line feed in the second one still clears it
    // from the current line, while 42 remains the last printed.
    row("a line feed in the next chunk", {QStringLiteral("\r 42%"), QStringLiteral(" done\nnext")}, none, 42);
}

// Where the pipe cuts the output changes nothing: every text gives the same figures read in one
// chunk, in two chunks cut at any point, and character by character.
void ProgressTest::cutsAnywhere_data()
{
    QTest::addColumn<QString>("text");
    // The text ends in a number without its sign, so an unfinished figure is left pending and must
    // not show in either value.
    QTest::newRow("redraws and lines") << QStringLiteral("Loading\n\r  5% tile 1/9\r 42.5% tile 4/9\nwrote 3\n\r 7");
    QTest::newRow("dots") << QStringLiteral("v1.2.3% then 4..5% then 6.% and .7%");
    // Eleven digits, a dot and one more digit make 13 characters, as many as the 13 plain digits
    // before them. The 99% at the end shows that reading recovers.
    QTest::newRow("too long, then short") << QStringLiteral("1234567890123% 12345678901.5% 99%");
    QTest::newRow("over 100 and signs alone") << QStringLiteral("150% % 100% 100.5%\n%");
    QTest::newRow("ends in a line feed") << QStringLiteral("\r 80%\r 90%\n");
}

// The text read in one piece is the reference. This test therefore proves only that the cuts do
// not matter; the figures themselves are checked by toolLines.
void ProgressTest::cutsAnywhere()
{
    QFETCH(QString, text);
    ToolProgress whole;
    whole.append(text);
    ToolProgress bySingleCharacters;
    for (qsizetype i = 0; i < text.size(); ++i)
        bySingleCharacters.append(QStringView(text).sliced(i, 1));
    QCOMPARE(orNone(bySingleCharacters.currentLine()), orNone(whole.currentLine()));
    QCOMPARE(orNone(bySingleCharacters.lastPrinted()), orNone(whole.lastPrinted()));
    // The bounds include both ends, so a text of 10 characters is cut in 11 ways. At the first and
    // last cut one chunk is empty, and appending it must change nothing.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        ToolProgress twoChunks;
        twoChunks.append(QStringView(text).first(cut));
        twoChunks.append(QStringView(text).sliced(cut));
        QCOMPARE(orNone(twoChunks.currentLine()), orNone(whole.currentLine()));
        QCOMPARE(orNone(twoChunks.lastPrinted()), orNone(whole.lastPrinted()));
    }
}

void ProgressTest::toolLines()
{
    QFETCH(QStringList, chunks);
    QFETCH(double, currentLine);
    QFETCH(double, lastPrinted);
    ToolProgress progress;
    for (const QString &chunk : chunks)
        progress.append(chunk);
    QCOMPARE(orNone(progress.currentLine()), currentLine);
    QCOMPARE(orNone(progress.lastPrinted()), lastPrinted);
}

void ProgressTest::resetForgetsEverything()
{
    ToolProgress progress;
    // Leaves both kinds of state behind: 60 as the last figure, and an unfinished 4 that would
    // turn the next chunk into 42.
    progress.append(QStringLiteral("\r 60%\n\r 4"));
    progress.reset();
    progress.append(QStringLiteral("2% of nothing"));
    QCOMPARE(orNone(progress.lastPrinted()), 2.0); // "4" from before the reset is gone
    progress.reset();
    QCOMPARE(orNone(progress.currentLine()), none);
    QCOMPARE(orNone(progress.lastPrinted()), none);
}

void ProgressTest::runningBatch_data()
{
    QTest::addColumn<QStringList>("scenarios"); // the running one waits until the batch is cancelled
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("rowPercent");        // -1: the running row's bar is indeterminate
    QTest::addColumn<QString>("progressText");
    // The overall share is the finished files plus the running file's fraction, divided by the
    // batch size. For the second of three at 30% that is (1 + 0.30) / 3 = 0.433, shown as 43% in
    // the text and 433 here.
    QTest::addColumn<int>("overall");           // tenths of a percent of the batch

    const QString wait = QStringLiteral("waitterm\n");
    // The doubled backslash leaves the escape in the scenario for the tool to print, while the
    // plain line feed ends the scenario's own line.
    QTest::newRow("first of two at 50%") << QStringList{QStringLiteral("out \\r 50%\n") + wait, QString()} << 0 << 50
                                        << QStringLiteral("1/2 - 25%") << 250;
    QTest::newRow("nothing printed yet") << QStringList{QStringLiteral("out Loading weights\\n\n") + wait, QString()}
                                         << 0 << -1 << QStringLiteral("1/2 - 0%") << 0;
    // The row's bar follows the current line, which the line feed has emptied. The batch uses the
    // last printed figure: 0.40 / 4 = 10%.
    QTest::newRow("line finished: bar waits, batch keeps the figure")
        << QStringList{QStringLiteral("out \\r 40%\\n\n") + wait, QString(), QString(), QString()} << 0 << -1
        << QStringLiteral("1/4 - 10%") << 100;
    QTest::newRow("second of three, first done")
        << QStringList{QStringLiteral("out \\r100%\\n\nwrite\n"), QStringLiteral("out \\r 30%\n") + wait, QString()}
        << 1 << 30 << QStringLiteral("2/3 - 43%") << 433;
    // The failed file adds a full 1 to the sum, as a success would: (1 + 0.20) / 2 = 60%.
    QTest::newRow("a failed file counts as finished")
        << QStringList{QStringLiteral("exit 4\n"), QStringLiteral("out [##  ] 20%\n") + wait} << 1 << 20
        << QStringLiteral("2/2 - 60%") << 600;
}

void ProgressTest::runningBatch()
{
    QFETCH(QStringList, scenarios);
    QFETCH(int, running);
    QFETCH(int, rowPercent);
    QFETCH(QString, progressText);
    QFETCH(int, overall);

    FixtureTool tool;
    WindowUnderTest window;
    QList<FileLocation> files;
    // File names count from 1 and the list from 0, hence the running + 1 when the row is looked up
    // below.
    for (qsizetype i = 0; i < scenarios.size(); ++i)
        files.append(tool.input(QStringLiteral("frame%1.fits").arg(i + 1), scenarios.at(i)));
    QVERIFY(window.queue(files));
    QVERIFY(!window.shows(QStringLiteral("batchProgress")));
    QVERIFY(!window.shows(QStringLiteral("fileProgress")));

    window.model().runQuorvel();
    QWidget *runningRow = window.fileRow(QStringLiteral("frame%1.fits").arg(running + 1));
    QVERIFY(runningRow);
    auto *bar = runningRow->findChild<QProgressBar *>(QStringLiteral("fileProgress"));
    // Waits for the exact text, because a batch whose second file is to be watched first passes
    // through the figures of its first file.
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisibleTo(runningRow) &&
                                 window.find<QLabel>(QStringLiteral("batchProgressLabel"))->text() == progressText,
                             timeout);
    QCOMPARE(window.model().runningFile(), files.at(running));
    QTRY_COMPARE(window.view().windowTitle(), QStringLiteral("Quorvel - ") + progressText);
    QCOMPARE(window.find<QProgressBar>(QStringLiteral("batchProgressBar"))->value(), overall);
    QVERIFY(window.shows(QStringLiteral("batchProgress")));

    // Only the running file's row has a bar.
    const QList<QProgressBar *> rowBars = window.view().findChildren<QProgressBar *>(QStringLiteral("fileProgress"));
    // The search also returns the hidden bars of the other rows, so they are counted by
    // visibility.
    QCOMPARE(std::count_if(rowBars.cbegin(), rowBars.cend(), [&](QProgressBar *bar) { return bar->isVisibleTo(&window.view()); }), 1);
    if (rowPercent < 0) {
        QCOMPARE(bar->maximum(), 0); // indeterminate
    } else {
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), rowPercent);
    }

    // The running scenario waits to be cancelled, so without this call the batch would not end.
    window.model().cancelProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!window.model().isProcessing(), timeout);
    QTRY_VERIFY(!window.shows(QStringLiteral("batchProgress")));
    // The pointers from before the cancel are used again here, so the row has to survive the end
    // of the batch.
    QVERIFY(!bar->isVisibleTo(runningRow));
    QVERIFY(!window.model().runningFile());
    QCOMPARE(window.model().batchProgress().total, 0);
    // Finished, failed and cancelled files all stay in the queue and are counted. The plural is
    // right for each row, since the smallest batch has two files.
    QCOMPARE(window.view().windowTitle(), QStringLiteral("Quorvel - %1 files").arg(files.size()));
}

void ProgressTest::titleNamesTheQueue_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("title");
    QTest::newRow("empty queue") << 0 << QStringLiteral("Quorvel");
    QTest::newRow("one file") << 1 << QStringLiteral("Quorvel - 1 file");
    QTest::newRow("three files") << 3 << QStringLiteral("Quorvel - 3 files");
}

void ProgressTest::titleNamesTheQueue()
{
    QFETCH(int, count);
    QFETCH(QString, title);
    WindowUnderTest window;
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("m%1.fits").arg(i);
    if (count > 0)
        QVERIFY(window.queue(window.touchAll(names)));
    // Compared at once, so the title must be up to date by the time the files are queued. After
    // clearAll a later update is accepted.
    QCOMPARE(window.view().windowTitle(), title);
    if (count > 0) {
        window.model().clearAll();
        QTRY_COMPARE(window.view().windowTitle(), QStringLiteral("Quorvel"));
    }
}

QTEST_MAIN(ProgressTest)
#include "tst_progress.moc"
