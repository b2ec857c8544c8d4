// The console: it shows exactly the model's text through every kind of update, and it follows
// new output to the end, wherever the user had scrolled, but only when the text changed.
#include "WindowUnderTest.h"

#include "model/ProcessingViewModel.h"
#include "views/ConsoleView.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace Quorvel;
using namespace Quorvel::Testing;

namespace {
QString manyLines(int count, const QString &prefix = QStringLiteral("line"))
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1 %2\n").arg(prefix).arg(i);
    return text;
}

// True when the end of the text lies inside the console's visible area.
bool endIsVisible(ConsoleView *console)
{
    QTextCursor end(console->document());
    end.movePosition(QTextCursor::End);
    const QRect caret = console->cursorRect(end);
    return caret.top() >= 0 && caret.bottom() <= console->viewport()->height();
}
} // namespace

class ConsoleViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void showsExactlyTheModelText_data();
    void showsExactlyTheModelText();
    void followsOutputEvenWhenScrolledUp();
    void staysPutWhenTextDidNotChange_data();
    void staysPutWhenTextDidNotChange();
    void followsAGrowingWrappedLine();
    void changesCoalesceIntoOneRedraw();
    void presentation();

private:
    ConsoleView *console() const { return m_window->find<ConsoleView>(QStringLiteral("console")); }
    [[nodiscard]] bool append(const QString &chunk)
    {
        m_window->model().appendOutput(chunk);
        return m_window->nextRedraw();
    }

    std::unique_ptr<WindowUnderTest> m_window;
};

void ConsoleViewTest::init()
{
    m_window = std::make_unique<WindowUnderTest>();
    QVERIFY(m_window->picker().answer(QList<FileLocation>()));
    QVERIFY(console());
}

void ConsoleViewTest::cleanup()
{
    m_window.reset();
}

void ConsoleViewTest::showsExactlyTheModelText_data()
{
    // Each chunk is one redraw; "<clear>" empties the console the way a new batch does.
    QTest::addColumn<QStringList>("chunks");
    QTest::newRow("whole lines") << QStringList{QStringLiteral("a\n"), QStringLiteral("b\nc\n")};
    QTest::newRow("line split over chunks") << QStringList{QStringLiteral("Load"), QStringLiteral("ing"), QStringLiteral(" weights\nTi"), QStringLiteral("ling\n")};
    QTest::newRow("progress redraws") << QStringList{QStringLiteral("tiles\n\r  5%"), QStringLiteral("\r 37% tile 12/96"),
                                                     QStringLiteral("\r 99%"), QStringLiteral("\r100% done\n"), QStringLiteral("next\n")};
    QTest::newRow("redraw then shorter") << QStringList{QStringLiteral("\rlong progress text"), QStringLiteral("\rshort"), QStringLiteral("\n")};
    QTest::newRow("trailing carriage return") << QStringList{QStringLiteral("50%\r"), QStringLiteral("\n60%\r\n")};
    QTest::newRow("empty lines") << QStringList{QStringLiteral("\n\n"), QStringLiteral("x\n\n")};
    QTest::newRow("clear and refill") << QStringList{QStringLiteral("old output\nold\r tail"), QStringLiteral("<clear>"),
                                                     QStringLiteral("new\n"), QStringLiteral("\r 1%")};
    QTest::newRow("clear from unfinished line") << QStringList{QStringLiteral("\r 42%"), QStringLiteral("<clear>"), QStringLiteral("fresh")};
    QTest::newRow("non-ASCII") << QStringList{QStringLiteral(u"Étoile ✦ 星\n"), QStringLiteral(u"\r 😀 50%")};
}

void ConsoleViewTest::showsExactlyTheModelText()
{
    QFETCH(QStringList, chunks);
    ProcessingViewModel &model = m_window->model();
    for (const QString &chunk : chunks) {
        if (chunk == QLatin1String("<clear>")) {
            model.clearAll();
            QVERIFY(m_window->nextRedraw());
        } else {
            QVERIFY(append(chunk));
        }
        QCOMPARE(console()->toPlainText(), model.renderedOutput());
        QCOMPARE(console()->document()->characterCount() - 1, model.renderedOutput().size());
    }
}

void ConsoleViewTest::followsOutputEvenWhenScrolledUp()
{
    QScrollBar *bar = console()->verticalScrollBar();
    QVERIFY(append(manyLines(300)));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(endIsVisible(console()));

    // The user scrolls back to read; new output still brings the view to the end.
    bar->setValue(0);
    QVERIFY(!endIsVisible(console()));
    QVERIFY(append(QStringLiteral("one more line\n")));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(endIsVisible(console()));

    bar->setValue(10);
    QVERIFY(append(QStringLiteral("\r 12% tile 3/24")));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(console()->document()->lastBlock().text() == QLatin1String(" 12% tile 3/24"));
    QVERIFY(endIsVisible(console()));
}

void ConsoleViewTest::staysPutWhenTextDidNotChange_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::newRow("empty chunk") << QString();
    QTest::newRow("same progress again") << QStringLiteral("\r 50% tile 48/96");
    QTest::newRow("bare carriage return") << QStringLiteral("\r");
}

void ConsoleViewTest::staysPutWhenTextDidNotChange()
{
    QFETCH(QString, chunk);
    QScrollBar *bar = console()->verticalScrollBar();
    QVERIFY(append(manyLines(200) + QStringLiteral(" 50% tile 48/96")));
    bar->setValue(5);
    const quint64 revision = m_window->model().console().revision();

    QVERIFY(append(chunk));
    QCOMPARE(m_window->model().console().revision(), revision); // the premise: nothing new to show
    QCOMPARE(bar->value(), 5);
    QCOMPARE(console()->toPlainText(), m_window->model().renderedOutput());
}

void ConsoleViewTest::followsAGrowingWrappedLine()
{
    QScrollBar *bar = console()->verticalScrollBar();
    QVERIFY(append(manyLines(100)));
    // One progress line longer than the console is wide, growing: the same block wraps onto more
    // and more lines, and the end must stay in sight.
    QString progress;
    for (int step = 0; step < 6; ++step) {
        progress += QStringLiteral(" tile %1 of 96 done,").arg(step).repeated(4);
        bar->setValue(0);
        QVERIFY(append(QStringLiteral("\r") + progress));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY2(endIsVisible(console()), qPrintable(QStringLiteral("step %1").arg(step)));
    }
    QVERIFY(console()->document()->lastBlock().layout()->lineCount() > 2);
}

void ConsoleViewTest::changesCoalesceIntoOneRedraw()
{
    QSignalSpy redrawn(&m_window->view(), &ContentView::redrawn);
    for (int i = 0; i < 500; ++i)
        m_window->model().appendOutput(QStringLiteral("\r %1% tile").arg(i));
    m_window->model().appendOutput(QStringLiteral("\nlast\n"));
    QVERIFY(redrawn.wait());
    // The redraw ran after the last change and saw all of them.
    QCOMPARE(console()->toPlainText(), m_window->model().renderedOutput());
    QVERIFY(!QTest::qWaitFor([&] { return redrawn.size() > 1; }, 100));
    QCOMPARE(redrawn.size(), 1);
}

void ConsoleViewTest::presentation()
{
    ConsoleView *view = console();
    QVERIFY(view->isReadOnly());
    QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Measured rather than asked: some monospaced faces do not declare their pitch.
    QCOMPARE(view->fontMetrics().horizontalAdvance(QLatin1Char('i')),
             view->fontMetrics().horizontalAdvance(QLatin1Char('W')));
    QVERIFY(!view->isUndoRedoEnabled());
    // It takes what the column leaves below the (hidden) progress and status rows.
    QWidget *area = m_window->find<QWidget>(QStringLiteral("outputArea"));
    QCOMPARE(view->parentWidget()->geometry(), area->rect());
}

QTEST_MAIN(ConsoleViewTest)
#include "tst_consoleview.moc"
