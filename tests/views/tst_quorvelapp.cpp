// The application: independent windows on Ctrl+N, and a batch that outlives its window, keeping
// the application running until its files are written.
#include "FakePicker.h"
#include "FixtureTool.h"
#include "QuorvelApp.h"

#include "model/ProcessingViewModel.h"
#include "views/ContentView.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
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
} // namespace

class QuorvelAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newWindowShortcutOpensAnIndependentWindow();
    void closingTheLastWindowLetsTheBatchFinish();
    void quitsWhenTheLastWindowClosesWithoutABatch();

private:
    QuorvelApp::PickerFactory factory()
    {
        return [this] { return std::make_unique<FakePicker>(m_requests); };
    }

    std::shared_ptr<FakePicker::Requests> m_requests = std::make_shared<FakePicker::Requests>();
};

void QuorvelAppTest::newWindowShortcutOpensAnIndependentWindow()
{
    QuorvelApp app(factory());
    QPointer<ContentView> first = app.openWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    QVERIFY(first->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(first->size(), QSize(900, 560));
    QCOMPARE(first->minimumSize(), QSize(900, 560));

    QTest::keySequence(first, QKeySequence::New);
    QTRY_COMPARE(openWindows().size(), 2);
    QPointer<ContentView> second = openWindows().constFirst() == first ? openWindows().constLast() : openWindows().constFirst();
    QVERIFY(second != first);
    QVERIFY(second->model() != first->model());
    QTRY_COMPARE(m_requests->count, 2); // each window asks for files when it first appears

    second->close();
    QTRY_VERIFY(!second);
    QVERIFY(first);
    first->close();
    QTRY_VERIFY(!first);
}

void QuorvelAppTest::closingTheLastWindowLetsTheBatchFinish()
{
    FixtureTool tool;
    const FileLocation input = tool.input(QStringLiteral("orion.fits"), QStringLiteral("sleep 1200\nwrite\n"));
    const FileLocation output = ProcessingViewModel::quorvelURL(input, ProcessingViewModel::outputSuffix);
    const FileLocation mask = ProcessingViewModel::quorvelURL(input, ProcessingViewModel::maskSuffix);

    QuorvelApp app(factory());
    ContentView *window = app.openWindow();
    std::weak_ptr<ProcessingViewModel> model = window->model();
    window->model()->addFiles(QList<FileLocation>{input});
    window->model()->runQuorvel();

    QElapsedTimer clock;
    bool outputsPresentAtClose = true;
    QTimer::singleShot(200, window, [&, window] {
        outputsPresentAtClose = QFileInfo::exists(output.path());
        clock.start();
        window->close();
    });
    // Should the application never quit, this ends the loop with a code the test rejects.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    guard.start(15000);

    const int result = QApplication::exec();
    QCOMPARE(result, 0);
    QVERIFY(!outputsPresentAtClose); // the window really closed mid-batch
    QVERIFY(clock.isValid());
    QVERIFY(openWindows().isEmpty());
    // The loop ran on until the batch had written both files and let go of its model.
    QVERIFY(QFileInfo::exists(output.path()));
    QVERIFY(QFileInfo::exists(mask.path()));
    QCOMPARE(readText(output.path()), QStringLiteral("starless\n"));
    QVERIFY(model.expired());
}

void QuorvelAppTest::quitsWhenTheLastWindowClosesWithoutABatch()
{
    QuorvelApp app(factory());
    ContentView *window = app.openWindow();
    QTimer::singleShot(100, window, [window] { window->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(openWindows().isEmpty());
}

QTEST_MAIN(QuorvelAppTest)
#include "tst_quorvelapp.moc"
