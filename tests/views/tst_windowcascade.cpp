// Ctrl+N: a new window opens a step down and right of the active one, fully on its screen.
#include "FakePicker.h"
#include "QuorvelApp.h"
#include "WindowCascade.h"

#include "views/ContentView.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

// Checks window cascading at two levels. The table-driven test feeds literal rectangles to
// WindowCascade::next and pins its arithmetic, including the wrap at each edge. The end-to-end
// test presses the New shortcut in real windows and compares each new frame with what the same
// function returns, so it proves the wiring and relies on the table for the numbers. Each new
// window becomes the active one for the next round, so the loop must wait for activation before it
// goes on.
class WindowCascadeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void next_data();
    void next();
    void ctrlNCascadesOnScreen();
};

void WindowCascadeTest::next_data()
{
    QTest::addColumn<QRect>("active");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(900, 590);
    const int s = WindowCascade::step;
    QTest::newRow("room below and right") << QRect(QPoint(100, 50), size) << screen << QPoint(100 + s, 50 + s);
    // The window starts at x 1010 and ends at 1910, leaving 10 pixels, so a larger step would
    // overrun 1920. Only x returns to 0; y still takes its step.
    QTest::newRow("at the right edge: back to the left")
        << QRect(QPoint(1920 - 900 - 10, 50), size) << screen << QPoint(0, 50 + s);
    QTest::newRow("at the bottom: back to the top") << QRect(QPoint(100, 1080 - 590 - 10), size) << screen
                                                    << QPoint(100 + s, 0);
    // After the step the window ends exactly at 1920 and 1080, so touching the edge must count as
    // fitting and not wrap.
    QTest::newRow("exactly fits") << QRect(QPoint(1920 - 900 - s, 1080 - 590 - s), size) << screen
                                  << QPoint(1920 - 900, 1080 - 590);
    QTest::newRow("panel on top, second screen to the right")
        << QRect(QPoint(1920 + 40, 28), size) << QRect(1920, 28, 1280, 996) << QPoint(1920 + 40 + s, 28 + s);
    // A step from a negative corner can still be negative, so the result is held to the screen's
    // origin.
    QTest::newRow("active window half off the screen")
        << QRect(QPoint(-400, -100), size) << screen << QPoint(0, 0);
    QTest::newRow("screen smaller than the window") << QRect(QPoint(0, 0), size) << QRect(0, 0, 800, 600)
                                                    << QPoint(0, 0);
}

void WindowCascadeTest::next()
{
    QFETCH(QRect, active);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    const QPoint corner = WindowCascade::next(active, available, active.size());
    QCOMPARE(corner, expected);
    // A window larger than the screen can't be contained in it, so that row checks the corner
    // alone.
    if (available.width() >= active.width() && available.height() >= active.height())
        QVERIFY(available.contains(QRect(corner, active.size())));
}

void WindowCascadeTest::ctrlNCascadesOnScreen()
{
    auto requests = std::make_shared<FakePicker::Requests>();
    QuorvelApp app([requests] { return std::make_unique<FakePicker>(requests); });
    QPointer<ContentView> first = app.openWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    const QRect available = first->screen()->availableGeometry();
    QVERIFY2(available.width() >= 1800, "runs on the 1920x1080 offscreen screen of its CMake entry");

    QList<QPointer<ContentView>> windows{first};
    for (int i = 0; i < 20; ++i) {
        ContentView *active = windows.constLast();
        active->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(active));
        // Read before the shortcut, since this frame is the one the new window must be offset
        // from.
        const QRect activeFrame = active->frameGeometry();
        QTest::keySequence(active, QKeySequence::New);
        // The cast gives null while no ContentView is active, and the list check rules out the
        // windows already open.
        QTRY_VERIFY(qobject_cast<ContentView *>(QApplication::activeWindow()) &&
                    !windows.contains(qobject_cast<ContentView *>(QApplication::activeWindow())));
        auto *opened = qobject_cast<ContentView *>(QApplication::activeWindow());
        windows.append(opened);
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        const QRect frame = opened->frameGeometry();
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("window %1 off the screen").arg(i + 2)));
        QCOMPARE(frame.size(), activeFrame.size());
        const QPoint expected = WindowCascade::next(activeFrame, available, frame.size());
        QCOMPARE(frame.topLeft(), expected);
    }
    // Twenty steps of 32 wrap around a 1080-high screen at least once.
    QVERIFY(std::any_of(windows.cbegin(), windows.cend(),
                        [&](const QPointer<ContentView> &w) { return w->frameGeometry().top() == available.top(); }));
    for (const QPointer<ContentView> &window : std::as_const(windows))
        window->close();
    // A QPointer turns null only when its object is destroyed, so this waits for deletion, not
    // just hiding.
    QTRY_VERIFY(std::all_of(windows.cbegin(), windows.cend(), [](const QPointer<ContentView> &w) { return !w; }));
}

QTEST_MAIN(WindowCascadeTest)
#include "tst_windowcascade.moc"
