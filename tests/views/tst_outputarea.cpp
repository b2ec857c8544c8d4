// The right column: progress while a batch runs, "Cancel" beside "Remove Stars" for exactly as
// long, and the status line with its icon and colour.
#include "FixtureTool.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/StatusStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

// Tests the status line and the Cancel button at two levels. The classification test passes
// messages straight to StatusStyle and needs no window, while the other tests run batches in a
// whole window and look at its widgets. In those, FixtureTool makes input files from scenario
// texts, and the text decides whether the run on that file succeeds, fails or takes a while. The
// tool is declared before the window in each test, so it outlives the window.
class OutputAreaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusClassification_data();
    void statusClassification();
    void statusLineAfterBatch_data();
    void statusLineAfterBatch();
    void cancelPresentOnlyWhileProcessing();
};

void OutputAreaTest::statusClassification_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<Symbol>("icon");
    QTest::addColumn<NamedColor>("color");
    QTest::newRow("Error:") << QStringLiteral("Error: 0/2 succeeded, 2 failed.") << Symbol::XmarkCircleFill
                            << NamedColor::Red;
    QTest::newRow("Warning:") << QStringLiteral("Warning: 1/2 succeeded, 1 failed.")
                              << Symbol::ExclamationmarkCircleFill << NamedColor::Orange;
    QTest::newRow("Cancelled.") << QStringLiteral("Cancelled. 0/3 completed.") << Symbol::ExclamationmarkCircleFill
                                << NamedColor::Orange;
    // The dot is not part of what is matched, unlike the colon after Error, whose absence is
    // tested below.
    QTest::newRow("Cancelled without dot") << QStringLiteral("Cancelled") << Symbol::ExclamationmarkCircleFill
                                           << NamedColor::Orange;
    QTest::newRow("Done.") << QStringLiteral("Done. 2/2 succeeded.") << Symbol::CheckmarkCircleFill
                           << NamedColor::Green;
    // This row and the ones after it are near misses. Matching looks at the start of the message
    // and is case-sensitive, and a text that fits no prefix gets the green checkmark.
    QTest::newRow("lower-case error:") << QStringLiteral("error: x") << Symbol::CheckmarkCircleFill
                                       << NamedColor::Green;
    QTest::newRow("Error without colon") << QStringLiteral("Error x") << Symbol::CheckmarkCircleFill
                                         << NamedColor::Green;
    QTest::newRow("lower-case cancelled") << QStringLiteral("cancelled") << Symbol::CheckmarkCircleFill
                                          << NamedColor::Green;
    QTest::newRow("word inside") << QStringLiteral("Done, no Error: here") << Symbol::CheckmarkCircleFill
                                 << NamedColor::Green;
}

void OutputAreaTest::statusClassification()
{
    QFETCH(QString, message);
    QFETCH(Symbol, icon);
    QFETCH(NamedColor, color);
    QCOMPARE(StatusStyle::statusIcon(message), icon);
    QCOMPARE(StatusStyle::statusColor(message), color);
}

void OutputAreaTest::statusLineAfterBatch_data()
{
    // One scenario per input file, so the length of the list is the size of the batch.
    QTest::addColumn<QStringList>("scenarios");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<NamedColor>("color");
    QTest::newRow("all succeed") << QStringList{QStringLiteral("write\n")} << QStringLiteral("checkmark.circle.fill")
                                 << NamedColor::Green;
    // One success and one failure out of two give the warning. Only a batch without a success is
    // shown in red.
    QTest::newRow("some fail") << QStringList{QStringLiteral("write\n"), QStringLiteral("exit 2\n")}
                               << QStringLiteral("exclamationmark.circle.fill") << NamedColor::Orange;
    QTest::newRow("all fail") << QStringList{QStringLiteral("exit 1\n")} << QStringLiteral("xmark.circle.fill")
                              << NamedColor::Red;
}

void OutputAreaTest::statusLineAfterBatch()
{
    QFETCH(QStringList, scenarios);
    QFETCH(QString, symbol);
    QFETCH(NamedColor, color);
    FixtureTool tool;
    WindowUnderTest window;
    QList<FileLocation> files;
    for (qsizetype i = 0; i < scenarios.size(); ++i)
        files.append(tool.input(QStringLiteral("in%1.png").arg(i), scenarios.at(i)));
    QVERIFY(window.queue(files));
    // Queuing alone produces no status, so the line seen later must come from the batch.
    QVERIFY(!window.shows(QStringLiteral("statusLine")));

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    // Waits for the model's message and for the visible line together, since the widget may follow
    // the model a little later.
    QTRY_VERIFY_WITH_TIMEOUT(!window.model().statusMessage().isEmpty() && window.shows(QStringLiteral("statusLine")),
                             10000);
    const auto *text = window.find<QLabel>(QStringLiteral("statusText"));
    const auto *icon = window.find<QLabel>(QStringLiteral("statusIcon"));
    QCOMPARE(text->text(), window.model().statusMessage());
    // The symbol's name is read from a dynamic property, because the pixmap alone does not tell
    // which symbol was drawn.
    QCOMPARE(icon->property("symbol").toString(), symbol);
    QCOMPARE(text->palette().color(QPalette::WindowText), ThemeColors::color(color, text->palette()));
    QVERIFY(text->font().bold());
    QVERIFY(!icon->pixmap().isNull());
    // The icon is drawn in the status colour.
    const QImage image = icon->pixmap().toImage();
    // The point lies near the left edge at half height: in an image 16 pixels wide and high, x is
    // 16 / 8 + 1 = 3 and y is 8. It has to hit solid fill, because the colours are compared
    // exactly and a blended edge pixel would not match.
    const QColor centreLeft = image.pixelColor(image.width() / 8 + 1, image.height() / 2);
    QCOMPARE(centreLeft.rgb(), ThemeColors::color(color, text->palette()).rgb());

    // Queuing more files starts afresh: no status from the last batch.
    window.model().addFiles(QList<FileLocation>{tool.input(QStringLiteral("more.png"), QString())});
    QTRY_VERIFY(!window.shows(QStringLiteral("statusLine")));
}

void OutputAreaTest::cancelPresentOnlyWhileProcessing()
{
    FixtureTool tool;
    WindowUnderTest window;
    // The tool shrugs off the first SIGTERM and carries on for a while, as a real one may
    // while it finishes a tile.
    QVERIFY(window.queue({tool.input(QStringLiteral("stubborn.fits"),
                                     QStringLiteral("ignoreterm\nout started\\n\nsleep 800\nwrite\n"))}));
    // Both buttons are looked up once, before the run, and the pointers are used to the end.
    // Cancel must therefore be one widget that is hidden and shown, not a new one for each batch.
    auto *cancel = window.find<QPushButton>(QStringLiteral("cancelButton"));
    auto *run = window.find<QPushButton>(QStringLiteral("removeStarsButton"));
    QVERIFY(!window.shows(QStringLiteral("cancelButton")));
    QVERIFY(!window.shows(QStringLiteral("progressRow")));

    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_VERIFY(window.shows(QStringLiteral("cancelButton")));
    QVERIFY(window.shows(QStringLiteral("progressRow")));
    QCOMPARE(window.find<QLabel>(QStringLiteral("processingLabel"))->text(), QStringLiteral("Processing..."));
    // With a maximum of 0, and the minimum also 0, QProgressBar shows a busy indicator instead of
    // a share.
    QCOMPARE(window.find<QProgressBar>(QStringLiteral("busyIndicator"))->maximum(), 0);
    QVERIFY(cancel->isEnabled());
    QVERIFY(!run->isEnabled());
    QVERIFY(cancel->x() > run->x());
    // The widths plus 8 must come to 320, so widening one button means narrowing the other: 200
    // for Remove Stars would leave 112 for Cancel.
    QCOMPARE(run->width() + 8 + cancel->width(), 320);

    // Once it says so, the tool ignores SIGTERM; a cancel before that would end it at once.
    QTRY_VERIFY(window.model().renderedOutput().contains(QStringLiteral("started")));
    // The check that follows watches for 300 ms and has to end while the tool is still in its
    // sleep. Lengthening the watch or shortening the sleep could let the tool finish within it.
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The tool is still at work: Cancel stays for the whole time it takes to end.
    QVERIFY(!QTest::qWaitFor([&] { return !window.shows(QStringLiteral("cancelButton")); }, 300));
    QVERIFY(window.model().isProcessing());
    QVERIFY(window.shows(QStringLiteral("cancelButton")));
    // Cancel stays usable after the first click, so it can be pressed again while the tool is
    // still ending.
    QVERIFY(cancel->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!window.shows(QStringLiteral("cancelButton")), 10000);
    // Checked without waiting: once Cancel is gone, the model must already have stopped, and the
    // progress row must be gone too.
    QVERIFY(!window.model().isProcessing());
    QVERIFY(!window.shows(QStringLiteral("progressRow")));
}

QTEST_MAIN(OutputAreaTest)
#include "tst_outputarea.moc"
