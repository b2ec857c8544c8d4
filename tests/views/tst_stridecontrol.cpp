// The stride field: the hint and "Remove Stars" follow every keystroke, Return repairs the value,
// and redraws never disturb the caret of the field being typed in.
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Quorvel;
using namespace Quorvel::Testing;

// QTest runs init() before and cleanup() after every test function and every data row, so each
// case starts from a fresh window with one queued file and a stride of 384. The model and the
// field text are compared right after a key press, while the hint is polled because it follows
// with a redraw.
class StrideControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void typingUpdatesHintAndButton_data();
    void typingUpdatesHintAndButton();
    void returnRepairs_data();
    void returnRepairs();
    void caretStaysWhileHintComesAndGoes();

private:
    // This and the two helpers below look the widget up on each call, so no pointer is kept across
    // a redraw.
    QLineEdit *field() const { return m_window->find<QLineEdit>(QStringLiteral("strideField")); }
    bool hintShown() const { return m_window->shows(QStringLiteral("strideHint")); }
    // Serves as a test of the stride alone only because init() has queued a file.
    bool canRun() const { return m_window->find<QPushButton>(QStringLiteral("removeStarsButton"))->isEnabled(); }

    // Held by pointer so that the window can be rebuilt for each data row while the test object
    // lives on.
    std::unique_ptr<WindowUnderTest> m_window;
};

void StrideControlTest::init()
{
    m_window = std::make_unique<WindowUnderTest>();
    // If a check in init() fails, QTest skips the test function, so the tests can take the queued
    // file for granted.
    QVERIFY(m_window->queue({m_window->touch(QStringLiteral("ngc7000.tif"))}));
    QVERIFY(!hintShown());
    QVERIFY(canRun());
    QCOMPARE(field()->placeholderText(), QStringLiteral("stride"));
    QCOMPARE(m_window->find<QLabel>(QStringLiteral("strideHint"))->text(), QStringLiteral("Must be even, 2-512"));
}

void StrideControlTest::cleanup()
{
    m_window.reset();
}

void StrideControlTest::typingUpdatesHintAndButton_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::newRow("default") << QStringLiteral("384") << true;
    // Both ends of the range are valid. The rows with 0 and 514 use the nearest even numbers
    // outside it, so they fail on range alone, just as 385 fails on being odd alone.
    QTest::newRow("smallest") << QStringLiteral("2") << true;
    QTest::newRow("largest") << QStringLiteral("512") << true;
    QTest::newRow("odd") << QStringLiteral("385") << false;
    QTest::newRow("too small") << QStringLiteral("0") << false;
    QTest::newRow("too large") << QStringLiteral("514") << false;
    QTest::newRow("not a number") << QStringLiteral("abc") << false;
    QTest::newRow("empty") << QString() << false;
}

void StrideControlTest::typingUpdatesHintAndButton()
{
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    field()->setFocus();
    field()->selectAll();
    // Clearing the field first forces the invalid state, so a valid row has to make the hint
    // disappear and not merely find it absent.
    QTest::keyClick(field(), Qt::Key_Backspace);
    QCOMPARE(m_window->model().strideText(), QString());
    QTRY_VERIFY(hintShown());
    QVERIFY(!canRun());

    // Typing 384 passes through 3, which is invalid, and 38, which is valid; only the final state
    // is checked.
    QTest::keyClicks(field(), typed);
    QCOMPARE(m_window->model().strideText(), typed);
    QTRY_COMPARE(hintShown(), !valid);
    QCOMPARE(canRun(), valid);
    // Invalid text must stay as typed, since repair waits for Return.
    QCOMPARE(field()->text(), typed);
}

void StrideControlTest::returnRepairs_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("repaired");
    QTest::newRow("odd lowered to even") << QStringLiteral("385") << QStringLiteral("384");
    // Values outside the range move to its nearest end: 1 becomes 2 and 9999 becomes 512.
    QTest::newRow("below range") << QStringLiteral("1") << QStringLiteral("2");
    QTest::newRow("above range") << QStringLiteral("9999") << QStringLiteral("512");
    // Text that is not a number falls back to 384; the 7 in it is not used.
    QTest::newRow("not a number") << QStringLiteral("x7") << QStringLiteral("384");
    QTest::newRow("already valid") << QStringLiteral("64") << QStringLiteral("64");
}

void StrideControlTest::returnRepairs()
{
    QFETCH(QString, typed);
    QFETCH(QString, repaired);
    field()->setFocus();
    field()->selectAll();
    QTest::keyClicks(field(), typed);
    QTest::keyClick(field(), Qt::Key_Return);
    QTRY_COMPARE(field()->text(), repaired);
    // The repair must reach the model as well, or the field would show a value that is not the one
    // in use.
    QCOMPARE(m_window->model().strideText(), repaired);
    QTRY_VERIFY(!hintShown());
    QVERIFY(canRun());
}

void StrideControlTest::caretStaysWhileHintComesAndGoes()
{
    field()->setFocus();
    QTRY_VERIFY(field()->hasFocus());
    // Placed inside the number, because a caret at the end would look right even if a redraw had
    // moved it there.
    field()->setCursorPosition(1); // 3|84
    QTest::keyClick(field(), Qt::Key_5);
    QCOMPARE(field()->text(), QStringLiteral("3584"));
    // 3584 is even but above 512. Waiting for the hint ensures that the redraw has happened before
    // the caret is checked.
    QTRY_VERIFY(hintShown());
    QCOMPARE(field()->cursorPosition(), 2);
    QVERIFY(field()->hasFocus());

    QTest::keyClick(field(), Qt::Key_Backspace);
    QCOMPARE(field()->text(), QStringLiteral("384"));
    QTRY_VERIFY(!hintShown());
    QCOMPARE(field()->cursorPosition(), 1);
    QVERIFY(field()->hasFocus());

    // Typing on from the kept caret lands where the user expects.
    QTest::keyClicks(field(), QStringLiteral("0"));
    // At position 1 the 0 turns 384 into 3084; a caret that had jumped to the end would give 3840.
    QTRY_COMPARE(m_window->model().strideText(), QStringLiteral("3084"));
    QCOMPARE(field()->cursorPosition(), 2);
}

QTEST_MAIN(StrideControlTest)
#include "tst_stridecontrol.moc"
