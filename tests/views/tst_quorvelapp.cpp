// The application: independent windows on Ctrl+N; closing a window whose batch runs asks
// whether to let it finish in the background or cancel it; a batch that outlives its window keeps
// the application running until its files are written, and is never left without a window.
#include "FakePicker.h"
#include "FixtureTool.h"
#include "QuorvelApp.h"

#include "model/ProcessingViewModel.h"
#include "views/BackgroundBatchTray.h"
#include "views/BackgroundBatchWindow.h"
#include "views/ContentView.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
// Top-level widgets also include hidden ones and other types such as dialogs, so both the type and
// the visibility are tested. The order of the result says nothing about which window opened first;
// a caller must compare pointers to tell them apart.
QList<ContentView *> openWindows()
{
    QList<ContentView *> windows;
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget *widget : all) {
        if (auto *view = qobject_cast<ContentView *>(widget); view && view->isVisible())
            windows.append(view);
    }
    return windows;
}

// Returns null when no such window is visible. Qt still counts a minimised window as visible, so
// one that was minimised is found as well.
QWidget *backgroundBatchWindow()
{
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget *widget : all) {
        if (qobject_cast<BackgroundBatchWindow *>(widget) && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The question a window asks when it is closed during a batch, once it shows.
QMessageBox *closeQuestion(QWidget *window)
{
    QMessageBox *box = nullptr;
    // The box is looked up again on every poll because it may appear some time after close()
    // returns. Events are processed between polls, for up to the 5 seconds qWaitFor allows by
    // default. The window must stay alive throughout, as each poll uses the pointer.
    static_cast<void>(QTest::qWaitFor([&] {
        box = window->findChild<QMessageBox *>(QStringLiteral("closeQuestion"));
        return box && box->isVisible();
    }));
    // The result of the wait is dropped above because the same condition is tested here: a timeout
    // gives null even if a hidden box was found.
    return box && box->isVisible() ? box : nullptr;
}

// Exits the event loop with a code a test rejects, should the application never quit.
void guardAgainstHanging(QTimer &guard, int milliseconds)
{
    guard.setSingleShot(true);
    // The code 99 becomes the return value of exec(), so a test expecting 0 fails instead of
    // blocking the run. When the loop ends in time, the caller's timer goes out of scope and is
    // stopped, so it cannot end the loop of a later test.
    QObject::connect(&guard, &QTimer::timeout, &guard, [] { QCoreApplication::exit(99); });
    guard.start(milliseconds);
}
} // namespace

// Tests that call QApplication::exec() set up the closing in a single-shot timer beforehand,
// because nothing after that call runs until the application quits. The others drive events
// through the QTRY macros and keep their windows in QPointers, which turn null when a window is
// deleted.
class QuorvelAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newWindowShortcutOpensAnIndependentWindow();
    void closingTheLastWindowLetsTheBatchFinish();
    void quitsWhenTheLastWindowClosesWithoutABatch();
    void closingDuringABatchAsks_data();
    void closingDuringABatchAsks();
    void batchWithoutWindowShowsASmallWindow();
    void smallWindowWaitsForTheLastWindow();
    void trayEntryFollowsTheBatch();

private:
    // Each call of the returned function makes a new picker, and all of them get the same
    // m_requests, so requests from several windows add up in one count. The function captures this
    // and must not be called after the test object is gone.
    QuorvelApp::PickerFactory factory()
    {
        return [this] { return std::make_unique<FakePicker>(m_requests); };
    }

    // Made once for the test object, not once per test, and nothing in this class resets it. The
    // check for a count of exactly 2 relies on its test being the first to open windows.
    std::shared_ptr<FakePicker::Requests> m_requests = std::make_shared<FakePicker::Requests>();
};

void QuorvelAppTest::newWindowShortcutOpensAnIndependentWindow()
{
    QuorvelApp app(factory());
    QPointer<ContentView> first = app.openWindow();
    // Window shortcuts are matched only in the active window, so the key sequence below needs this
    // wait.
    QVERIFY(QTest::qWaitForWindowActive(first));
    QVERIFY(first->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(first->size(), QSize(900, 560));
    QCOMPARE(first->minimumSize(), QSize(900, 560));

    QTest::keySequence(first, QKeySequence::New);
    QTRY_COMPARE(openWindows().size(), 2);
    // openWindows() promises no order, so the second window is whichever one is not the first.
    QPointer<ContentView> second = openWindows().constFirst() == first ? openWindows().constLast() : openWindows().constFirst();
    QVERIFY(second != first);
    QVERIFY(second->model() != first->model());
    QTRY_COMPARE(m_requests->count, 2); // each window asks for files when it first appears

    second->close();
    // Delete-on-close goes through a deferred deletion, so the pointer turns null only after the
    // event loop has run. The first window must survive this.
    QTRY_VERIFY(!second);
    QVERIFY(first);
    first->close();
    QTRY_VERIFY(!first);
}

void QuorvelAppTest::closingTheLastWindowLetsTheBatchFinish()
{
    FixtureTool tool;
    // The script sleeps before it writes, so a window closed 200 ms in leaves a batch that has
    // produced nothing yet.
    const FileLocation input = tool.input(QStringLiteral("orion.fits"), QStringLiteral("sleep 1200\nwrite\n"));
    const FileLocation output = ProcessingViewModel::quorvelURL(input, ProcessingViewModel::outputSuffix);
    const FileLocation mask = ProcessingViewModel::quorvelURL(input, ProcessingViewModel::maskSuffix);

    QuorvelApp app(factory());
    ContentView *window = app.openWindow();
    // A weak pointer keeps the test from holding the model alive itself; otherwise the expired()
    // check at the end could never pass.
    std::weak_ptr<ProcessingViewModel> model = window->model();
    window->model()->addFiles(QList<FileLocation>{input});
    window->model()->runQuorvel();

    QElapsedTimer clock;
    bool outputsPresentAtClose = true;
    // With the window as context, the timer is dropped should the window be deleted first. The
    // other variables are captured by reference, which works because exec() below keeps this stack
    // frame in place while the callback runs.
    QTimer::singleShot(200, window, [&, window] {
        // Stored here and checked after the loop, since a failing QVERIFY inside the lambda would
        // only return from the lambda.
        outputsPresentAtClose = QFileInfo::exists(output.path());
        clock.start();
        window->close();
        // The default answer lets the batch finish.
        if (QMessageBox *question = closeQuestion(window))
            QTest::keyClick(question, Qt::Key_Return);
    });
    QTimer guard;
    guardAgainstHanging(guard, 15000);

    const int result = QApplication::exec();
    QCOMPARE(result, 0);
    QVERIFY(!outputsPresentAtClose); // the window really closed mid-batch
    // A clock that was never started would mean the callback did not run, and the other checks
    // would prove nothing about closing.
    QVERIFY(clock.isValid());
    QVERIFY(openWindows().isEmpty());
    // The loop ran on until the batch had written both files and let go of its model.
    QVERIFY(QFileInfo::exists(output.path()));
    QVERIFY(QFileInfo::exists(mask.path()));
    // The content is compared too, so a file that was merely created does not pass.
    QCOMPARE(readText(output.path()), QStringLiteral("starless\n"));
    QVERIFY(model.expired());
}

void QuorvelAppTest::quitsWhenTheLastWindowClosesWithoutABatch()
{
    QuorvelApp app(factory());
    ContentView *window = app.openWindow();
    // A window without a batch has nothing to ask, so closing it must be enough to end the loop
    // with code 0.
    QTimer::singleShot(100, window, [window] { window->close(); });
    QTimer guard;
    guardAgainstHanging(guard, 10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(openWindows().isEmpty());
}

void QuorvelAppTest::closingDuringABatchAsks_data()
{
    QTest::addColumn<QString>("answer"); // a button's object name, or empty for no batch
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("summary");
    // Nothing was run, so the expected status message stays empty.
    QTest::newRow("no batch: closes without asking") << QString() << true << QString();
    QTest::newRow("finish in the background") << QStringLiteral("finishInBackground") << true
                                              << QStringLiteral("Done. 1/1 succeeded.");
    QTest::newRow("cancel the batch") << QStringLiteral("cancelBatch") << true << QStringLiteral("Cancelled. 0/1 completed.");
    // The one answer that leaves the window open. It does not stop the batch either, so the
    // summary matches that of finishing in the background.
    QTest::newRow("keep the window open") << QStringLiteral("keepWindowOpen") << false << QStringLiteral("Done. 1/1 succeeded.");
}

void QuorvelAppTest::closingDuringABatchAsks()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(QString, summary);
    FixtureTool tool;
    QuorvelApp app(factory());
    QPointer<ContentView> window = app.openWindow();
    // A second window keeps the app from quitting while this test's loop runs.
    QPointer<ContentView> other = app.openWindow();
    // A strong reference keeps the model readable after its window is gone, for the status checks
    // at the end.
    std::shared_ptr<ProcessingViewModel> model = window->model();
    model->addFiles(QList<FileLocation>{tool.input(QStringLiteral("m42.fits"), QStringLiteral("sleep 1000\nwrite\n"))});
    // The file is queued in every row but run only in those with an answer, so the first row shows
    // that a waiting queue alone does not hold up the closing.
    if (!answer.isEmpty()) {
        model->runQuorvel();
        QVERIFY(model->isProcessing());
    }

    window->close();
    if (!answer.isEmpty()) {
        QMessageBox *question = closeQuestion(window);
        QVERIFY(question);
        // The tests that answer with Return depend on this default.
        QCOMPARE(question->defaultButton()->objectName(), QStringLiteral("finishInBackground"));
        // While the question is unanswered the window has to stay.
        QVERIFY(window->isVisible());
        QTest::mouseClick(question->findChild<QPushButton *>(answer), Qt::LeftButton);
    }
    // A window that stays open gives no event to wait for. That row instead waits 300 ms for the
    // window to vanish and passes when the wait times out.
    if (closes)
        QTRY_VERIFY(!window);
    else
        QVERIFY(!QTest::qWaitFor([&] { return !window || !window->isVisible(); }, 300));
    // Either the window is gone, or it is open and no longer has the question as a child.
    QVERIFY(!window || !window->findChild<QMessageBox *>());

    QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), 20000);
    QCOMPARE(model->statusMessage(), summary);
    QVERIFY(!backgroundBatchWindow()); // another window was open all along
    // Where the window has closed, the pointer is null and delete does nothing; otherwise this
    // removes it before the app object goes out of scope.
    delete window;
    delete other;
}

void QuorvelAppTest::batchWithoutWindowShowsASmallWindow()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a system tray is available: the batch shows there instead");
    FixtureTool tool;
    QuorvelApp app(factory());
    ContentView *window = app.openWindow();
    std::weak_ptr<ProcessingViewModel> model = window->model();
    // The script reports 50% and then holds, so the title settles on one value and the batch is
    // still running when Cancel is clicked.
    window->model()->addFiles(QList<FileLocation>{tool.input(QStringLiteral("m42.fits"), QStringLiteral("out \\r 50%\nwaitterm\n"))});
    window->model()->runQuorvel();

    // Filled in by the callback and compared after the loop; they stay empty if no small window
    // appeared.
    QString shownTitle;
    QString shownProgress;
    // Once the question is answered the window may be deleted while this callback is still
    // waiting, so the code after that point works only with the small window.
    QTimer::singleShot(200, window, [&, window] {
        window->close();
        if (QMessageBox *question = closeQuestion(window))
            QTest::keyClick(question, Qt::Key_Return);
        // Once the window is gone, a small one stands for the batch; its Cancel ends it.
        static_cast<void>(QTest::qWaitFor([&] {
            QWidget *small = backgroundBatchWindow();
            // The window may show before the progress arrives, so the wait is for the full title
            // and not just for the window.
            return small && small->windowTitle() == QLatin1String("Quorvel - 1/1 - 50%");
        }, 10000));
        if (QWidget *small = backgroundBatchWindow()) {
            shownTitle = small->windowTitle();
            shownProgress = small->findChild<QLabel *>(QStringLiteral("backgroundBatchProgress"))->text();
            // Closing it while the batch runs only minimises it.
            small->close();
            QTest::qWait(100);
            // Minimised still counts as visible, hidden does not. If closing had hidden the
            // window, Cancel would not be clicked, and a batch left waiting would end in the
            // guard's exit code.
            if (small->isVisible())
                QTest::mouseClick(small->findChild<QPushButton *>(QStringLiteral("backgroundBatchCancel")), Qt::LeftButton);
        }
    });
    QTimer guard;
    guardAgainstHanging(guard, 20000);

    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(shownTitle, QStringLiteral("Quorvel - 1/1 - 50%"));
    QCOMPARE(shownProgress, QStringLiteral("1/1 - 50%"));
    QVERIFY(!backgroundBatchWindow());
    QVERIFY(openWindows().isEmpty());
    QVERIFY(model.expired()); // the batch ended (cancelled) and let go of its model
}

void QuorvelAppTest::smallWindowWaitsForTheLastWindow()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("a system tray is available: the batch shows there instead");
    FixtureTool tool;
    QuorvelApp app(factory());
    QPointer<ContentView> running = app.openWindow();
    QPointer<ContentView> idle = app.openWindow();
    // Held by the test so that the batch can still be cancelled after both windows are gone.
    std::shared_ptr<ProcessingViewModel> model = running->model();
    model->addFiles(QList<FileLocation>{tool.input(QStringLiteral("m42.fits"), QStringLiteral("waitterm\n"))});
    model->runQuorvel();

    running->close();
    QMessageBox *question = closeQuestion(running);
    QVERIFY(question);
    QTest::keyClick(question, Qt::Key_Return);
    QTRY_VERIFY(!running);
    // The other window still shows the app.
    QVERIFY(!QTest::qWaitFor([] { return backgroundBatchWindow() != nullptr; }, 800));
    // Now no main window is left to stand for the running batch, so the small one has to appear.
    idle->close();
    QTRY_VERIFY(!idle);
    QTRY_VERIFY(backgroundBatchWindow());
    // Cancelled through the model and not the window's own button, so the small window must notice
    // the end of the batch by itself.
    model->cancelProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!backgroundBatchWindow(), 20000);
}

void QuorvelAppTest::trayEntryFollowsTheBatch()
{
    // Built whether or not this desktop has a tray, so its contents can be checked anywhere.
    FixtureTool tool;
    auto model = std::make_shared<ProcessingViewModel>();
    model->addFiles(QList<FileLocation>{tool.input(QStringLiteral("m42.fits"), QStringLiteral("out \\r 50%\nwaitterm\n")),
                                        tool.input(QStringLiteral("m43.fits"), QString())});
    model->runQuorvel();
    // Nothing in this test deletes the tray; the pointer turning null is how its removal is seen.
    QPointer<BackgroundBatchTray> tray = new BackgroundBatchTray(model);
    auto *icon = tray->findChild<QSystemTrayIcon *>();
    QVERIFY(icon);
    // The first of two files is half done, which makes (0.5 + 0) / 2 = 25% of the batch.
    QTRY_COMPARE_WITH_TIMEOUT(icon->toolTip(), QStringLiteral("Quorvel - 1/2 - 25%"), 20000);
    const QList<QAction *> actions = icon->contextMenu()->actions();
    QCOMPARE(actions.size(), 2);
    // The first entry repeats the tooltip. It can be read without polling because the script holds
    // at 50%.
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Quorvel - 1/2 - 25%"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Cancel Batch"));

    actions.at(1)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!model->isProcessing(), 20000);
    // Cancelling ends the whole batch: m43.fits is not started in place of the cancelled file, so
    // 0 of 2 are completed.
    QCOMPARE(model->statusMessage(), QStringLiteral("Cancelled. 0/2 completed."));
    QTRY_VERIFY(!tray); // gone with the batch
}

QTEST_MAIN(QuorvelAppTest)
#include "tst_quorvelapp.moc"
