// The console: it shows exactly the model's text through every kind of update, wraps long
// lines, follows new output to the end (wherever the user had scrolled, but only when the text
// changed), lets the user select and copy, and tells assistive technology what it holds.
#include "ConsoleProbe.h"
#include "WindowUnderTest.h"

#include "model/ConsoleText.h"
#include "model/ProcessingViewModel.h"
#include "views/ConsoleLineIndex.h"
#include "views/ConsoleView.h"
#include "views/ConsoleWrap.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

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

using Rows = QList<qsizetype>;
} // namespace

// Each test and data row gets its own window from init, so text, selection and scroll position do
// not carry over. Most tests push text into the model, wait for the redraw and then compare what
// the console shows with the model's own text.
class ConsoleViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void wrapping_data();
    void wrapping();
    void lineIndexFollowsTheText();
    void showsExactlyTheModelText_data();
    void showsExactlyTheModelText();
    void followsOutputEvenWhenScrolledUp();
    void staysPutWhenTextDidNotChange_data();
    void staysPutWhenTextDidNotChange();
    void followsAGrowingWrappedLine();
    void wheelScrollsThroughAWrappedLine();
    void lineOfMegabytes();
    void changesCoalesceIntoOneRedraw();
    void resizeBeforeTheRefresh();
    void mouseSelectionAndCopy();
    void doubleClickSelectsAWord();
    void contextMenuCopies();
    void emptyConsoleSelectsNothing();
    void drawsInThePaletteColours();
    void accessibleAsReadOnlyText();
    void presentation();

private:
    // Looks the widget up by its object name on each call and gives null if it is not there; init
    // checks this once, so the tests can use the result directly.
    ConsoleView *console() const { return m_window->find<ConsoleView>(QStringLiteral("console")); }
    // The model changes at once, but the console catches up only in the redraw that follows from
    // the event loop. Waiting here lets the caller look at the console straight away; false means
    // that no redraw came in time.
    [[nodiscard]] bool append(const QString &chunk)
    {
        m_window->model().appendOutput(chunk);
        return m_window->nextRedraw();
    }
    // The centre of the character's cell, for mouse events sent to the viewport. The character has
    // to be in view for the point to be useful.
    QPoint pointOf(qsizetype offset) const { return console()->characterRect(offset).center(); }

    std::unique_ptr<WindowUnderTest> m_window;
};

void ConsoleViewTest::init()
{
    m_window = std::make_unique<WindowUnderTest>();
    // Answers the file dialog with no files, so that no request is left open and the queue stays
    // empty while the console is tested.
    QVERIFY(m_window->picker().answer(QList<FileLocation>()));
    QVERIFY(console());
}

void ConsoleViewTest::cleanup()
{
    m_window.reset();
}

void ConsoleViewTest::wrapping_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("columns");
    QTest::addColumn<Rows>("rowStarts");
    // Expected values are the offsets at which rows start, counted in UTF-16 units. Even an empty
    // line has one row, starting at 0.
    QTest::newRow("empty line") << QString() << 10 << Rows{0};
    QTest::newRow("fits exactly") << QStringLiteral("0123456789") << 10 << Rows{0};
    QTest::newRow("one word too long") << QStringLiteral("0123456789ab") << 10 << Rows{0, 10};
    // "done" would run to the twelfth cell, so the row ends after the space before it, at offset
    // 8. The space stays with the upper row.
    QTest::newRow("breaks after a space") << QStringLiteral("tile 12 done ok") << 10 << Rows{0, 8};
    QTest::newRow("space that fills the row") << QStringLiteral("abcdefghi xyz") << 10 << Rows{0, 10};
    // After the break behind "a " the long word has no space to break at and is cut every five
    // cells: 2, 7, 12.
    QTest::newRow("long word after a space") << QStringLiteral("a bcdefghijklmnop") << 5 << Rows{0, 2, 7, 12};
    // The tab fills the row up to cell 8, c takes the ninth and d no longer fits. The row then
    // goes back to the last break, which is after the tab.
    QTest::newRow("tab reaches the next stop") << QStringLiteral("ab\tcd") << 9 << Rows{0, 3};
    QTest::newRow("wide characters take two cells") << QStringLiteral(u"星雲星雲星") << 4 << Rows{0, 2, 4};
    // The emoji takes two units and two cells. After "a" only one cell is left, so it moves whole
    // to offset 1, and b follows at offset 3.
    QTest::newRow("no break inside a surrogate pair") << QStringLiteral(u"a😀b") << 2 << Rows{0, 1, 3};
    // The accent at offset 3 takes no cell of its own and stays with its e, so three cells hold
    // four units.
    QTest::newRow("no break before a combining mark") << QStringLiteral(u"abe\u0301cd") << 3 << Rows{0, 4};
    // The character is wider than the row but still gets one to itself; a row has to take at least
    // one character or wrapping would not advance.
    QTest::newRow("one column, wide character") << QStringLiteral(u"星x") << 1 << Rows{0, 1};
}

void ConsoleViewTest::wrapping()
{
    QFETCH(QString, line);
    QFETCH(int, columns);
    QTEST(ConsoleWrap::rowStarts(line, columns), "rowStarts");
    // A row's breaks stay where they are when the line grows: only its last row can change.
    const Rows whole = ConsoleWrap::rowStarts(line, columns);
    // Cuts the line at each length, the empty and the whole one included, and also in the middle
    // of a surrogate pair. The last row start of each prefix is left out of the comparison,
    // because text still to come may change that row.
    for (qsizetype cut = 0; cut <= line.size(); ++cut) {
        const Rows prefix = ConsoleWrap::rowStarts(QStringView(line).first(cut), columns);
        QCOMPARE(prefix.first(prefix.size() - 1), whole.first(prefix.size() - 1));
    }
}

void ConsoleViewTest::lineIndexFollowsTheText()
{
    ConsoleText text;
    ConsoleLineIndex index;
    // The second and fourth chunks redraw the unfinished last line, the third ends it and adds
    // empty ones. The index is brought up to date after each chunk and compared with a split of
    // the whole text made from scratch.
    const QStringList chunks{QStringLiteral("a\nbb"), QStringLiteral("\r 5%"), QStringLiteral("\nccc\n\n"),
                             QStringLiteral("\r9%")};
    for (const QString &chunk : chunks) {
        text.append(chunk);
        index.update(text);
        const QStringList lines = text.text().split(QLatin1Char('\n'));
        QCOMPARE(index.lineCount(), lines.size());
        for (qsizetype line = 0; line < lines.size(); ++line) {
            const qsizetype start = index.lineStart(line);
            // lineEnd needs the text's length because the last line has no line feed to end at.
            // For the others the line feed is not part of the range.
            QCOMPARE(text.text().sliced(start, index.lineEnd(line, text.text().size()) - start), lines[line]);
            // With empty lines in the text this also checks that a start offset leads to its own
            // line and not to the empty one before it.
            QCOMPARE(index.lineAt(start), line);
        }
    }
    // Clearing and refilling reach the index in a single update, so it has to notice that the text
    // was replaced and must not keep line starts from the old one.
    text.clear();
    text.append(u"fresh");
    index.update(text);
    QCOMPARE(index.lineCount(), 1);
    QCOMPARE(index.lineEnd(0, text.text().size()), 5);
}

void ConsoleViewTest::showsExactlyTheModelText_data()
{
    // Each chunk is one redraw; "<clear>" empties the console the way a new batch does.
    QTest::addColumn<QStringList>("chunks");
    QTest::newRow("whole lines") << QStringList{QStringLiteral("a\n"), QStringLiteral("b\nc\n")};
    QTest::newRow("line split over chunks") << QStringList{QStringLiteral("Load"), QStringLiteral("ing"), QStringLiteral(" weights\nTi"), QStringLiteral("ling\n")};
    // The carriage returns come at the start of a chunk and right after a line feed, so a redraw
    // has to replace the last line without touching those above it.
    QTest::newRow("progress redraws") << QStringList{QStringLiteral("tiles\n\r  5%"), QStringLiteral("\r 37% tile 12/96"),
                                                     QStringLiteral("\r 99%"), QStringLiteral("\r100% done\n"), QStringLiteral("next\n")};
    QTest::newRow("redraw then shorter") << QStringList{QStringLiteral("\rlong progress text"), QStringLiteral("\rshort"), QStringLiteral("\n")};
    // What the carriage return at the end of the first chunk does is settled only by the next
    // chunk, which here begins with a line feed.
    QTest::newRow("trailing carriage return") << QStringList{QStringLiteral("50%\r"), QStringLiteral("\n60%\r\n")};
    QTest::newRow("empty lines") << QStringList{QStringLiteral("\n\n"), QStringLiteral("x\n\n")};
    QTest::newRow("clear and refill") << QStringList{QStringLiteral("old output\nold\r tail"), QStringLiteral("<clear>"),
                                                     QStringLiteral("new\n"), QStringLiteral("\r 1%")};
    QTest::newRow("clear from unfinished line") << QStringList{QStringLiteral("\r 42%"), QStringLiteral("<clear>"), QStringLiteral("fresh")};
    QTest::newRow("non-ASCII") << QStringList{QStringLiteral(u"Étoile ✦ 星\n"), QStringLiteral(u"\r 😀 50%")};
    // 200 characters that can break at spaces, then 300 that cannot, so both ways of wrapping are
    // drawn.
    QTest::newRow("wrapped lines") << QStringList{QStringLiteral("word ").repeated(40) + QStringLiteral("\n"),
                                                  QStringLiteral("x").repeated(300)};
    QTest::newRow("more lines than fit") << QStringList{manyLines(100), QStringLiteral("\r last")};
}

void ConsoleViewTest::showsExactlyTheModelText()
{
    QFETCH(QStringList, chunks);
    ProcessingViewModel &model = m_window->model();
    for (const QString &chunk : chunks) {
        // Clearing goes through the same wait as a chunk, because the console shows the old text
        // until the next redraw.
        if (chunk == QLatin1String("<clear>")) {
            model.clearAll();
            QVERIFY(m_window->nextRedraw());
        } else {
            QVERIFY(append(chunk));
        }
        // The comparison runs after each chunk, not just at the end, so that a wrong state in
        // between is caught even if a later chunk would cover it.
        QVERIFY2(showsModelText(*console(), model.renderedOutput()), qPrintable(shownText(*console())));
        QVERIFY(endIsVisible(*console()));
        if (console()->verticalScrollBar()->maximum() == 0)
            QCOMPARE(shownFrom(*console()), 0); // all of it in view, from its first line
    }
    // Long output is only partly in view above; selecting everything compares the text outside the
    // view as well.
    console()->selectAll();
    QCOMPARE(console()->selectedText(), model.renderedOutput());
}

void ConsoleViewTest::followsOutputEvenWhenScrolledUp()
{
    QScrollBar *bar = console()->verticalScrollBar();
    QVERIFY(append(manyLines(300)));
    // Makes sure the text is really taller than the view, as following the end would otherwise
    // prove nothing.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(endIsVisible(*console()));

    // The user scrolls back to read; new output still brings the view to the end.
    bar->setValue(0);
    QVERIFY(!endIsVisible(*console()));
    QCOMPARE(console()->shownText().first(), QStringLiteral("line 0"));
    QVERIFY(append(QStringLiteral("one more line\n")));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(endIsVisible(*console()));

    // Now the new output is a progress line after the last line feed, which adds no line and only
    // fills the empty one at the end. That has to bring the view down too.
    bar->setValue(10);
    QVERIFY(append(QStringLiteral("\r 12% tile 3/24")));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(console()->shownText().last(), QStringLiteral(" 12% tile 3/24"));
    QVERIFY(endIsVisible(*console()));
    QVERIFY(showsModelText(*console(), m_window->model().renderedOutput()));
}

void ConsoleViewTest::staysPutWhenTextDidNotChange_data()
{
    // Three chunks that leave the text as it was. The middle one repeats the unfinished line the
    // test has put at the end.
    QTest::addColumn<QString>("chunk");
    QTest::newRow("empty chunk") << QString();
    QTest::newRow("same progress again") << QStringLiteral("\r 50% tile 48/96");
    QTest::newRow("bare carriage return") << QStringLiteral("\r");
}

void ConsoleViewTest::staysPutWhenTextDidNotChange()
{
    QFETCH(QString, chunk);
    QScrollBar *bar = console()->verticalScrollBar();
    // The last line has no line feed, so a carriage return goes back to its start and the same
    // words can be written over it.
    QVERIFY(append(manyLines(200) + QStringLiteral(" 50% tile 48/96")));
    bar->setValue(5);
    const quint64 revision = m_window->model().console().revision();

    // A redraw comes even when nothing changed, and it is this redraw that must leave the scroll
    // position alone. Whether to follow the end therefore depends on the text's revision, not on
    // being redrawn.
    QVERIFY(append(chunk));
    QCOMPARE(m_window->model().console().revision(), revision); // the premise: nothing new to show
    QCOMPARE(bar->value(), 5);
    // With short lines that do not wrap, the bar's value is the number of the top line.
    QCOMPARE(console()->shownText().first(), QStringLiteral("line 5"));
}

void ConsoleViewTest::followsAGrowingWrappedLine()
{
    QScrollBar *bar = console()->verticalScrollBar();
    QVERIFY(append(manyLines(100)));
    // One progress line longer than the console is wide, growing: the same line wraps onto more
    // and more rows, and the end must stay in sight.
    QString progress;
    for (int step = 0; step < 6; ++step) {
        progress += QStringLiteral(" tile %1 of 96 done,").arg(step).repeated(4);
        // Going back to the top before each step means that the view has to find the end anew.
        // Each step adds 76 characters to the same line, so the number of lines stays the same
        // while the rows grow.
        bar->setValue(0);
        QVERIFY(append(QStringLiteral("\r") + progress));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY2(endIsVisible(*console()), qPrintable(QStringLiteral("step %1").arg(step)));
    }
    // The start of the last line in the whole text. Rows that begin at or after it belong to the
    // progress line, and more than two of them show that it really wrapped.
    const qsizetype lastLine = m_window->model().renderedOutput().lastIndexOf(QLatin1Char('\n')) + 1;
    const auto rowsOfLastLine = std::count_if(console()->shownRows().cbegin(), console()->shownRows().cend(),
                                              [&](const ConsoleView::ShownRow &row) { return row.start >= lastLine; });
    QVERIFY(rowsOfLastLine > 2);
    QVERIFY(showsModelText(*console(), m_window->model().renderedOutput()));
}

void ConsoleViewTest::wheelScrollsThroughAWrappedLine()
{
    // One line of many rows: the wheel moves through its rows, not past the whole line.
    QVERIFY(append(QStringLiteral("first\n") + QStringLiteral("0123456789").repeated(400) + QStringLiteral("\nlast")));
    QVERIFY(endIsVisible(*console()));
    // The offset of the first character in view. The comparisons below use offsets because all the
    // rows in question belong to one line.
    const qsizetype endTop = shownFrom(*console());
    QWheelEvent up(QPointF(20, 20), console()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(console()->viewport(), &up);
    const qsizetype afterOneStep = shownFrom(*console());
    QVERIFY(afterOneStep < endTop);
    // "first" and its line feed take offsets 0 to 5, so the long line starts at 6. A wheel step
    // that jumped over the whole line would end at 6 or before.
    QVERIFY(afterOneStep > 6); // still inside the long line
    QVERIFY(!endIsVisible(*console()));
    QVERIFY(showsModelText(*console(), m_window->model().renderedOutput()));
    QTest::keyClick(console(), Qt::Key_End, Qt::ControlModifier);
    QVERIFY(endIsVisible(*console()));
    // A touchpad's fractions of a notch add up to the same.
    for (int i = 0; i < 8; ++i) {
        // Eight events of 15 make the 120 of one notch. Each alone may be too small to move a row,
        // so the remainder has to be carried from one event to the next.
        QWheelEvent part(QPointF(20, 20), console()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 15),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(console()->viewport(), &part);
    }
    QCOMPARE(shownFrom(*console()), afterOneStep);
    QTest::keyClick(console(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(shownFrom(*console()), 0);
}

void ConsoleViewTest::lineOfMegabytes()
{
    // Eight megabytes without a line feed, arriving in pieces: each update and repaint only
    // looks at the rows in view, so this finishes at once (a document layout took minutes).
    const QString piece = QStringLiteral("0123456789abcdef").repeated(32768);
    // Each piece is 16 x 32768 = 524288 characters, and sixteen make 8388608 in one line. Waiting
    // for a redraw after each piece repeats the update at each length on the way.
    for (int i = 0; i < 16; ++i)
        QVERIFY(append(piece));
    QVERIFY(endIsVisible(*console()));
    QVERIFY(showsModelText(*console(), m_window->model().renderedOutput()));
    // Paints the whole console once with the full line in place. Page Up then has to move back by
    // rows within that line, since there is no earlier line to go to.
    console()->grab();
    QTest::keyClick(console(), Qt::Key_PageUp);
    QVERIFY(!endIsVisible(*console()));
    QVERIFY(showsModelText(*console(), m_window->model().renderedOutput()));
}

void ConsoleViewTest::changesCoalesceIntoOneRedraw()
{
    // The spy has to exist before the first change. The loop then makes its 500 changes without
    // returning to the event loop, so no redraw can run in between.
    QSignalSpy redrawn(&m_window->view(), &ContentView::redrawn);
    for (int i = 0; i < 500; ++i)
        m_window->model().appendOutput(QStringLiteral("\r %1% tile").arg(i));
    m_window->model().appendOutput(QStringLiteral("\nlast\n"));
    QVERIFY(redrawn.wait());
    // The redraw ran after the last change and saw all of them.
    QVERIFY(showsModelText(*console(), m_window->model().renderedOutput()));
    // Only the last of the progress texts is left, and the closing line feed leaves an empty line
    // after "last".
    QCOMPARE(console()->shownText(), (QStringList{QStringLiteral(" 499% tile"), QStringLiteral("last"), QString()}));
    // Waits a little longer for a second redraw and expects none, which is why the result is
    // negated.
    QVERIFY(!QTest::qWaitFor([&] { return redrawn.size() > 1; }, 100));
    QCOMPARE(redrawn.size(), 1);
}

void ConsoleViewTest::resizeBeforeTheRefresh()
{
    // The window can lay out the console, and the user scroll it, after the model changed but
    // before the redraw that catches up with the change (the start of a batch hides the status
    // line and shows the progress row, both above the console).
    // Megabytes, so that the text's old buffer is handed back to the system when it is cleared.
    QVERIFY(append(QStringLiteral("tile done\n").repeated(1 << 20) + QStringLiteral("\r 50%")));
    // The selection reaches to offset 2000, while the new text will have six characters. It
    // belongs to the old text and must be gone after the redraw.
    console()->setSelection(100, 2000);
    m_window->model().clearAll();
    m_window->model().appendOutput(QStringLiteral("short\n"));
    // Nothing since the clearing has let the event loop run, so the console still holds line
    // starts and a scroll position from the old text. Resizing, paging and painting in this state
    // must not use them to read the new, far shorter one.
    console()->resize(console()->width() - 40, console()->height() - 30);
    QTest::keyClick(console(), Qt::Key_PageUp);
    console()->grab();
    QVERIFY(m_window->nextRedraw());
    QVERIFY(showsModelText(*console(), m_window->model().renderedOutput()));
    QVERIFY(!console()->hasSelection());
}

void ConsoleViewTest::mouseSelectionAndCopy()
{
    QVERIFY(append(QStringLiteral("Loading weights\nTiling image: 96 tiles\n")));
    QWidget *viewport = console()->viewport();
    // From "weights" on the first line to just before "96" on the second.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, pointOf(8));
    QTest::mouseMove(viewport, pointOf(30));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, pointOf(30));
    // The press on offset 8 includes that character and the release on offset 30 leaves that one
    // out: the end of a selection is exclusive. The line feed between the two lines is copied as
    // it is.
    QCOMPARE(console()->selectedText(), QStringLiteral("weights\nTiling image: "));
    QTest::keyClick(console(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("weights\nTiling image: "));

    QTest::keyClick(console(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(console()->selectedText(), m_window->model().renderedOutput());
    QTest::keyClick(console(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), m_window->model().renderedOutput());

    // A new batch empties the console and its selection.
    m_window->model().clearAll();
    QVERIFY(m_window->nextRedraw());
    QVERIFY(!console()->hasSelection());
}

void ConsoleViewTest::doubleClickSelectsAWord()
{
    QVERIFY(append(QStringLiteral("wrote M42_starless.tif in 3.2 s\n")));
    // Offset 10 is the s after the underscore. Letters, digits and the underscore count as one
    // word, while the space before it and the dot after it end it.
    QTest::mouseDClick(console()->viewport(), Qt::LeftButton, Qt::NoModifier, pointOf(10));
    QCOMPARE(console()->selectedText(), QStringLiteral("M42_starless"));
}

void ConsoleViewTest::contextMenuCopies()
{
    QVERIFY(append(QStringLiteral("alpha beta\n")));
    // Made without a parent, so the menu belongs to the caller and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(console()->createContextMenu(nullptr));
    auto *copy = menu->findChild<QAction *>(QStringLiteral("copyAction"));
    auto *selectAll = menu->findChild<QAction *>(QStringLiteral("selectAllAction"));
    QVERIFY(copy && selectAll);
    QVERIFY(!copy->isEnabled()); // nothing selected yet
    QVERIFY(selectAll->isEnabled());

    console()->setSelection(6, 10);
    // Replacing the menu deletes the old one together with its actions, so the copy action must be
    // looked up again before use.
    menu.reset(console()->createContextMenu(nullptr));
    copy = menu->findChild<QAction *>(QStringLiteral("copyAction"));
    QVERIFY(copy->isEnabled());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta"));
    menu->findChild<QAction *>(QStringLiteral("selectAllAction"))->trigger();
    QCOMPARE(console()->selectedText(), QStringLiteral("alpha beta\n"));
}

void ConsoleViewTest::emptyConsoleSelectsNothing()
{
    // With no characters to hit, neither the drag nor Ctrl+A may leave a selection behind, and
    // asking for the selected text gives an empty string.
    QTest::mousePress(console()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(console()->viewport(), QPoint(200, 100));
    QTest::mouseRelease(console()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    QTest::keyClick(console(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(!console()->hasSelection());
    QCOMPARE(console()->selectedText(), QString());
}

void ConsoleViewTest::drawsInThePaletteColours()
{
    // The stems of an M are wide enough to have pixels in the text colour itself, unblended.
    QPalette palette = console()->palette();
    palette.setColor(QPalette::Text, QColor(200, 0, 0));
    palette.setColor(QPalette::Highlight, QColor(0, 0, 220));
    console()->setPalette(palette);
    QVERIFY(append(QStringLiteral("MMMMMMMM\nselected\n")));
    const QRect first = console()->characterRect(3);
    // The first line takes offsets 0 to 8 with its line feed, so 12 lies within "selected", the
    // word that is selected as 9 to 17 below. Offset 3 stays unselected for comparison.
    const QRect second = console()->characterRect(12);
    console()->setSelection(9, 17);
    const QImage image = console()->viewport()->grab().toImage();
    // Counts the pixels of exactly this colour. The grabbed image can have more pixels than the
    // viewport has units on a high-density screen, hence the scaling of both coordinates.
    auto pixelsOf = [&](const QRect &rect, const QColor &color) {
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                count += image.pixelColor(x * image.width() / console()->viewport()->width(),
                                          y * image.height() / console()->viewport()->height()) == color;
        return count;
    };
    QVERIFY(pixelsOf(first, QColor(200, 0, 0)) > 0);
    QVERIFY(pixelsOf(second, QColor(0, 0, 220)) > 0);
    // The highlight must stay within the selection and not reach the line above.
    QCOMPARE(pixelsOf(first, QColor(0, 0, 220)), 0);
}

void ConsoleViewTest::accessibleAsReadOnlyText()
{
    QVERIFY(append(QStringLiteral("Loading weights\n 50%")));
    // QAccessible keeps and owns the interface, so it is not deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(console());
    QVERIFY(accessible);
    // The role is that of an editable text; the read-only state checked below is what tells
    // assistive technology that it cannot be changed.
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Tool output"));
    QVERIFY(accessible->state().readOnly);
    QVERIFY(accessible->state().selectableText);
    QVERIFY(accessible->state().multiLine);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), m_window->model().renderedOutput().size());
    QCOMPARE(text->text(0, text->characterCount()), m_window->model().renderedOutput());
    QCOMPARE(text->text(8, 15), QStringLiteral("weights"));
    QCOMPARE(accessible->text(QAccessible::Value), m_window->model().renderedOutput());

    // Goes the other way: a selection made by assistive technology has to reach the console itself
    // and read back with the same offsets, end exclusive.
    text->setSelection(0, 8, 15);
    QCOMPARE(console()->selectedText(), QStringLiteral("weights"));
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    QCOMPARE(start, 8);
    QCOMPARE(end, 15);
    const QRect rect = text->characterRect(8);
    QVERIFY(!rect.isEmpty());
    // characterRect and offsetAtPoint have to use the same coordinates, so the centre of a
    // character's rectangle must lead back to its offset.
    QCOMPARE(text->offsetAtPoint(rect.center()), 8);
}

void ConsoleViewTest::presentation()
{
    ConsoleView *view = console();
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Measured rather than asked: some monospaced faces do not declare their pitch.
    QCOMPARE(view->fontMetrics().horizontalAdvance(QLatin1Char('i')),
             view->fontMetrics().horizontalAdvance(QLatin1Char('W')));
    // Read-only: typing changes nothing.
    QVERIFY(append(QStringLiteral("output\n")));
    // The keys go to the console itself, with the focus set, so that an editable widget would take
    // them. Both the model's text and the shown text must be unchanged afterwards.
    view->setFocus();
    QTest::keyClicks(view, QStringLiteral("typed"));
    QTest::keyClick(view, Qt::Key_Backspace);
    QCOMPARE(m_window->model().renderedOutput(), QStringLiteral("output\n"));
    QVERIFY(showsModelText(*view, m_window->model().renderedOutput()));
    // It takes what the column leaves below the (hidden) progress and status rows.
    QWidget *area = m_window->find<QWidget>(QStringLiteral("outputArea"));
    QCOMPARE(view->parentWidget()->geometry(), area->rect());
}

// Supplies main with the application object the widgets need. The moc file is included after it
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(ConsoleViewTest)
#include "tst_consoleview.moc"
