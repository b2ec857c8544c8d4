// The window from the keyboard: Ctrl+O adds files, Return and Enter press the focused "Remove
// Stars", Escape cancels the running batch, Tab walks the controls top to bottom, and the button
// with the focus shows a ring that can be seen.
#include "FixtureTool.h"
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/ActionButton.h"
#include "views/ThemeColors.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
constexpr int timeout = 20000;

// A window with the launch dialog answered, shown and active so that key presses reach it.
bool ready(WindowUnderTest &window, const QList<FileLocation> &files = {})
{
    if (files.isEmpty()) {
        if (!QTest::qWaitFor([&] { return window.picker().isOpen(); }) || !window.picker().answer(QList<FileLocation>()))
            return false;
    } else if (!window.queue(files)) {
        return false;
    }
    window.view().activateWindow();
    return QTest::qWaitForWindowActive(&window.view());
}

// Where Tab leads from the focused widget: the object name, with the file for a row's button.
QString focusName(QWidget *root)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("(none)");
    if (focus->objectName() == QLatin1String("removeButton"))
        return QStringLiteral("remove ") + WindowUnderTest::labelText(focus->parentWidget(), QStringLiteral("fileName"));
    for (QWidget *w = focus; w && w != root; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("outputArea"))
            return QStringLiteral("console");
    }
    return focus->objectName();
}
} // namespace

class KeyboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ctrlOOpensTheDialogOutsideABatch();
    void keysPressRemoveStars_data();
    void keysPressRemoveStars();
    void escapeCancelsTheRunningBatch();
    void tabFollowsTheLayout();
    void focusRingShowsOnTheBlueButton();
};

void KeyboardTest::ctrlOOpensTheDialogOutsideABatch()
{
    FixtureTool tool;
    WindowUnderTest window;
    QVERIFY(ready(window));
    QCOMPARE(window.picker().count, 1);

    // With an empty queue, and again with files queued.
    QTest::keySequence(&window.view(), QKeySequence::Open);
    QTRY_COMPARE(window.picker().count, 2);
    const FileLocation slow = tool.input(QStringLiteral("slow.fits"), QStringLiteral("waitterm\n"));
    QVERIFY(window.picker().answer(QList<FileLocation>{slow}));
    QTRY_VERIFY(window.shows(QStringLiteral("fileList")));
    QTest::keySequence(&window.view(), QKeySequence::Open);
    QTRY_COMPARE(window.picker().count, 3);
    QVERIFY(window.picker().answer(QList<FileLocation>()));

    // Not while a batch runs.
    window.model().runQuorvel();
    QTRY_VERIFY(window.shows(QStringLiteral("cancelButton")));
    QTest::keySequence(&window.view(), QKeySequence::Open);
    QVERIFY(!QTest::qWaitFor([&] { return window.picker().count > 3; }, 300));
    QVERIFY(!window.model().showFilePicker());
    window.model().cancelProcessing();
    QTRY_VERIFY_WITH_TIMEOUT(!window.model().isProcessing(), timeout);
}

void KeyboardTest::keysPressRemoveStars_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void KeyboardTest::keysPressRemoveStars()
{
    QFETCH(int, key);
    FixtureTool tool;
    WindowUnderTest window;
    QVERIFY(ready(window, {tool.input(QStringLiteral("m42.fits"), QStringLiteral("write\n"))}));
    auto *removeStars = window.find<QPushButton>(QStringLiteral("removeStarsButton"));
    removeStars->setFocus(Qt::TabFocusReason);
    QVERIFY(removeStars->hasFocus());

    QTest::keyClick(removeStars, Qt::Key(key));
    QTRY_COMPARE_WITH_TIMEOUT(window.model().statusMessage(), QStringLiteral("Done. 1/1 succeeded."), timeout);
}

void KeyboardTest::escapeCancelsTheRunningBatch()
{
    FixtureTool tool;
    WindowUnderTest window;
    QVERIFY(ready(window, {tool.input(QStringLiteral("a.fits"), QStringLiteral("out \\r 10%\nwaitterm\n")),
                           tool.input(QStringLiteral("b.fits"), QString())}));
    // Idle, Escape changes nothing.
    QTest::keyClick(&window.view(), Qt::Key_Escape);
    QVERIFY(!QTest::qWaitFor([&] { return window.model().isProcessing(); }, 100));
    QVERIFY(window.model().statusMessage().isEmpty());

    window.model().runQuorvel();
    QTRY_VERIFY_WITH_TIMEOUT(window.model().runningFilePercent() == 10.0, timeout);
    QTest::keyClick(&window.view(), Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(window.model().statusMessage(), QStringLiteral("Cancelled. 0/2 completed."), timeout);
}

void KeyboardTest::tabFollowsTheLayout()
{
    FixtureTool tool;
    WindowUnderTest window;
    QVERIFY(ready(window, window.touchAll({QStringLiteral("a.fits"), QStringLiteral("b.fits")})));
    // A file queued later still comes before the stride field.
    QTest::keySequence(&window.view(), QKeySequence::Open);
    QTRY_VERIFY(window.picker().isOpen());
    QVERIFY(window.picker().answer(QList<FileLocation>{window.touch(QStringLiteral("c.fits"))}));
    QTRY_COMPARE(window.view().findChildren<QWidget *>(QStringLiteral("fileRow")).size(), 3);

    window.find<QWidget>(QStringLiteral("clearAllButton"))->setFocus(Qt::TabFocusReason);
    QStringList visited{focusName(&window.view())};
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(focusName(&window.view()));
    }
    const QStringList expected = {QStringLiteral("clearAllButton"), QStringLiteral("remove a.fits"),
                                  QStringLiteral("remove b.fits"),  QStringLiteral("remove c.fits"),
                                  QStringLiteral("strideField"),    QStringLiteral("removeStarsButton"),
                                  QStringLiteral("qt_tabwidget_tabbar"), QStringLiteral("console")};
    QCOMPARE(visited, expected);
}

void KeyboardTest::focusRingShowsOnTheBlueButton()
{
    QWidget host;
    auto *button = new ActionButton(ActionButton::Look::Prominent, QStringLiteral("Remove Stars"), &host);
    auto *other = new QPushButton(QStringLiteral("other"), &host);
    button->setGeometry(10, 10, 200, 40);
    other->setGeometry(10, 60, 100, 30);
    host.show();
    host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    other->setFocus();
    const QImage plain = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    QVERIFY(button->hasFocus());
    const QImage focused = button->grab().toImage();

    // Along the left edge, a few pixels in: the fill without focus, the ring with it, and the
    // ring stands out from the fill at least as much as WCAG asks of controls (3:1).
    const ProminentColors colors = ThemeColors::prominent(button->palette());
    const QPoint probe(int(3 * plain.devicePixelRatio()), plain.height() / 2);
    QCOMPARE(plain.pixelColor(probe).rgb(), colors.fill.rgb());
    QVERIFY2(ThemeColors::contrast(focused.pixelColor(probe), colors.fill) >= 3.0,
             qPrintable(focused.pixelColor(probe).name()));
}

QTEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
