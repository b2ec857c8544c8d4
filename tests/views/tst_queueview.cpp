// The left column: its two shapes, the queue header, and the controls that change the queue.
#include "FixtureTool.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

// Each test builds its own WindowUnderTest on the stack, so no queue or model carries over from
// one test to the next. Files enter through queue(), widgets are looked up by object name, and the
// checks compare what is shown with the view model behind it. Renaming a widget therefore breaks
// these lookups even when the window looks the same.
class QueueViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leftColumnShape_data();
    void leftColumnShape();
    void headerCountsFiles_data();
    void headerCountsFiles();
    void queueControlsDisabledWhileProcessing();
    void removeAndClearAll();
    void twoWindowsAreIndependent();
};

void QueueViewTest::leftColumnShape_data()
{
    QTest::addColumn<QStringList>("files");
    // An empty list sends the test down the branch where the picker is answered with no files.
    QTest::newRow("empty queue: only Add Files") << QStringList();
    QTest::newRow("queued files: list, stride, buttons") << QStringList{QStringLiteral("M42.png")};
}

void QueueViewTest::leftColumnShape()
{
    QFETCH(QStringList, files);
    WindowUnderTest window;
    // Both branches end with an answered picker. The empty one also waits for a redraw, so the
    // shape is checked after the answer has been handled and not before.
    if (!files.isEmpty())
        QVERIFY(window.queue(window.touchAll(files)));
    else
        QVERIFY(window.picker().answer(QList<FileLocation>()) && window.nextRedraw());

    // The add button belongs to both shapes. The other three widgets must show exactly when there
    // is a queue, so one flag serves as the expected value in either direction.
    const bool queued = !files.isEmpty();
    QVERIFY(window.shows(QStringLiteral("addFilesButton")));
    QCOMPARE(window.shows(QStringLiteral("fileList")), queued);
    QCOMPARE(window.shows(QStringLiteral("strideControl")), queued);
    QCOMPARE(window.shows(QStringLiteral("buttonRow")), queued);

    auto *add = window.find<QWidget>(QStringLiteral("addFilesButton"));
    // The right column: the console and the preview, as tabs.
    auto *output = window.find<QWidget>(QStringLiteral("outputTabs"));
    // Polled because the layout may settle after the queue changes. The positions below are read
    // once and rely on this wait.
    QTRY_COMPARE(add->width(), 320);
    QCOMPARE(add->mapTo(&window.view(), QPoint()), QPoint(24, 24));
    // Margin 24, column 320 and gap 16 put the output at x = 360.
    QCOMPARE(output->mapTo(&window.view(), QPoint()), QPoint(24 + 320 + 16, 24));
    // What remains after the left column and both margins: a view 900 wide leaves 900 - 24 - 320 -
    // 16 - 24 = 516.
    QCOMPARE(output->width(), window.view().width() - 24 - 320 - 16 - 24);
    QCOMPARE(output->height(), window.view().height() - 48);
    if (queued) {
        // Top to bottom, with the list taking the height the others leave.
        auto top = [&](const char *name) { return window.find<QWidget>(QLatin1String(name))->mapTo(&window.view(), QPoint()).y(); };
        // The gap below the add button is 12. The button's height is read from the widget, so the
        // check holds whatever height the style gives it.
        QCOMPARE(top("fileList"), 24 + add->height() + 12);
        QVERIFY(top("fileList") < top("strideControl"));
        QVERIFY(top("strideControl") < top("buttonRow"));
        auto *buttons = window.find<QWidget>(QStringLiteral("buttonRow"));
        // The bottom edge of the button row must sit on the lower margin of 24. Together with the
        // fixed top of the list, this shows that the column spans the full height.
        QCOMPARE(top("buttonRow") + buttons->height(), window.view().height() - 24);
        QCOMPARE(buttons->width(), 320);
    }
}

void QueueViewTest::headerCountsFiles_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("header");
    // One file takes the singular, the other rows the plural; eleven also covers a count of two
    // digits.
    QTest::newRow("one file") << 1 << QStringLiteral("1 file queued");
    QTest::newRow("two files") << 2 << QStringLiteral("2 files queued");
    QTest::newRow("eleven files") << 11 << QStringLiteral("11 files queued");
}

void QueueViewTest::headerCountsFiles()
{
    QFETCH(int, count);
    QFETCH(QString, header);
    WindowUnderTest window;
    // The names differ by index, frame0.fits to frame10.fits in the eleven-file row, so no two
    // queued files share a name.
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("frame%1.fits").arg(i);
    QVERIFY(window.queue(window.touchAll(names)));
    QCOMPARE(window.find<QLabel>(QStringLiteral("queueHeader"))->text(), header);
    // Rows are counted as well, so a correct header above a wrong list still fails.
    QCOMPARE(window.view().findChildren<QWidget *>(QStringLiteral("fileRow")).size(), count);
}

void QueueViewTest::queueControlsDisabledWhileProcessing()
{
    // Declared before the window, so it is destroyed after it and outlives any use the window
    // makes of the input.
    FixtureTool tool;
    WindowUnderTest window;
    // The sleep keeps the batch running long enough for the disabled controls to be seen.
    QVERIFY(window.queue({tool.input(QStringLiteral("slow.png"), QStringLiteral("sleep 500\n"))}));
    const QStringList controls = {QStringLiteral("addFilesButton"), QStringLiteral("clearAllButton"),
                                  QStringLiteral("removeButton"), QStringLiteral("strideField"),
                                  QStringLiteral("removeStarsButton")};
    // Checked before the batch starts, so that finding the controls disabled later is known to be
    // an effect of the run.
    for (const QString &name : controls)
        QVERIFY2(window.find<QWidget>(name)->isEnabled(), qPrintable(name));

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("removeStarsButton")), Qt::LeftButton);
    // The progress row marks the running state. The loop below reads each control only once, so it
    // has to come after this wait.
    QTRY_VERIFY(window.shows(QStringLiteral("progressRow")));
    for (const QString &name : controls)
        QVERIFY2(!window.find<QWidget>(name)->isEnabled(), qPrintable(name));

    // Allows 10 seconds instead of the usual 5, since the batch must get through its sleep and
    // finish first.
    QTRY_VERIFY_WITH_TIMEOUT(!window.shows(QStringLiteral("progressRow")), 10000);
    for (const QString &name : controls)
        QVERIFY2(window.find<QWidget>(name)->isEnabled(), qPrintable(name));
    // The add button must stay out of the keyboard focus chain even after it has been disabled and
    // enabled again.
    QCOMPARE(window.find<QWidget>(QStringLiteral("addFilesButton"))->focusPolicy(), Qt::NoFocus);
}

void QueueViewTest::removeAndClearAll()
{
    WindowUnderTest window;
    const QList<FileLocation> files =
        window.touchAll({QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")});
    QVERIFY(window.queue(files));

    QWidget *b = window.fileRow(QStringLiteral("b.png"));
    // The search starts at the row of b.png; a search through the whole window could return the
    // button of another row.
    QTest::mouseClick(b->findChild<QAbstractButton *>(QStringLiteral("removeButton")), Qt::LeftButton);
    QTRY_COMPARE(window.view().findChildren<QWidget *>(QStringLiteral("fileRow")).size(), 2);
    // List comparison is ordered, so this also proves that a.png still comes before c.png in the
    // model.
    QCOMPARE(window.model().selectedFileURLs(), (QList<FileLocation>{files[0], files[2]}));
    // The pointer b may no longer refer to a live widget after the removal, so the row is looked
    // up again by name.
    QVERIFY(!window.fileRow(QStringLiteral("b.png")));
    QCOMPARE(window.find<QLabel>(QStringLiteral("queueHeader"))->text(), QStringLiteral("2 files queued"));
    // Remaining rows keep their queue order.
    QVERIFY(window.fileRow(QStringLiteral("a.png"))->y() < window.fileRow(QStringLiteral("c.png"))->y());

    QTest::mouseClick(window.find<QPushButton>(QStringLiteral("clearAllButton")), Qt::LeftButton);
    QTRY_VERIFY(!window.shows(QStringLiteral("fileList")));
    QVERIFY(window.model().selectedFileURLs().isEmpty());
    QVERIFY(!window.shows(QStringLiteral("strideControl")));
    QVERIFY(!window.shows(QStringLiteral("buttonRow")));
}

void QueueViewTest::twoWindowsAreIndependent()
{
    WindowUnderTest first;
    WindowUnderTest second;
    // Both pickers are open before either is answered, so an answer that reached the wrong window
    // would show below.
    QVERIFY(first.model().showFilePicker() && second.model().showFilePicker());
    QVERIFY(first.view().model() != second.view().model());

    QVERIFY(first.queue({first.touch(QStringLiteral("one.png"))}));
    // Answering the first picker must leave the second one waiting, with its queue still empty.
    QVERIFY(second.picker().isOpen());
    QVERIFY(second.model().selectedFileURLs().isEmpty());
    QVERIFY(!second.shows(QStringLiteral("fileList")));
    QVERIFY(first.shows(QStringLiteral("fileList")));

    QVERIFY(second.queue({second.touch(QStringLiteral("two.png"))}));
    auto *field = second.find<QLineEdit>(QStringLiteral("strideField"));
    // With the old text selected, the typed 12 replaces it instead of being inserted into it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("12"));
    QCOMPARE(second.model().strideText(), QStringLiteral("12"));
    QCOMPARE(first.model().strideText(), QStringLiteral("384"));
    QCOMPARE(first.model().selectedFileURLs().size(), 1);
    QVERIFY(first.model().selectedFileURLs() != second.model().selectedFileURLs());
    // The fields are compared as well as the models, to catch a redraw that puts one window's text
    // into the other.
    QCOMPARE(first.find<QLineEdit>(QStringLiteral("strideField"))->text(), QStringLiteral("384"));
    QCOMPARE(second.find<QLineEdit>(QStringLiteral("strideField"))->text(), QStringLiteral("12"));
}

QTEST_MAIN(QueueViewTest)
#include "tst_queueview.moc"
