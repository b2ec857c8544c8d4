// The console's answers to the user: selecting with the mouse and the keyboard, copying,
// scrolling with the wheel and the keys, the context menu.
#include "views/ConsoleView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace Quorvel {

namespace {
// How often the view scrolls on while the mouse selects beyond its top or bottom edge.
constexpr int autoScrollInterval = 50;

// Combining marks count, so an accented letter written as two characters does not split a word,
// and the underscore keeps a name such as log_file whole.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}
} // namespace

QString ConsoleView::selectedText() const
{
    return textRange(selectionStart(), selectionEnd());
}

// Each end is clipped on its own and their order is kept: 9 to 5 selects the same text as 5 to 9,
// but leaves the cursor at 5.
void ConsoleView::setSelection(qsizetype anchor, qsizetype cursor)
{
    m_anchor = qBound<qsizetype>(0, anchor, textSize());
    m_cursor = qBound<qsizetype>(0, cursor, textSize());
    selectionChanged();
}

void ConsoleView::selectAll()
{
    setSelection(0, textSize());
}

void ConsoleView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void ConsoleView::selectionChanged()
{
    // The selection only changes how rows are coloured, so a repaint does without relayout().
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, int(selectionStart()), int(selectionEnd()));
        event.setCursorPosition(int(m_cursor));
        QAccessible::updateAccessibility(&event);
    }
}

QMenu *ConsoleView::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *copyAction = menu->addAction(tr("&Copy"), this, &ConsoleView::copy);
    copyAction->setObjectName(QStringLiteral("copyAction"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu->addSeparator();
    QAction *selectAllAction = menu->addAction(tr("Select All"), this, &ConsoleView::selectAll);
    selectAllAction->setObjectName(QStringLiteral("selectAllAction"));
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(textSize() > 0);
    return menu;
}

void ConsoleView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ConsoleView::keyPressEvent(QKeyEvent *event)
{
    // relayout() sets the page step to the number of whole rows in view, which is the unit
    // scrollRows() takes.
    const qsizetype page = qMax(1, verticalScrollBar()->pageStep());
    if (event == QKeySequence::SelectAll)
        selectAll();
    else if (event == QKeySequence::Copy)
        copy();
    else if (event == QKeySequence::MoveToStartOfDocument)
        verticalScrollBar()->setValue(0);
    else if (event == QKeySequence::MoveToEndOfDocument)
        scrollToEnd();
    else if (event == QKeySequence::MoveToPreviousPage)
        scrollRows(-page);
    else if (event == QKeySequence::MoveToNextPage)
        scrollRows(page);
    else if (event == QKeySequence::MoveToPreviousLine)
        scrollRows(-1);
    else if (event == QKeySequence::MoveToNextLine)
        scrollRows(1);
    else
        return QAbstractScrollArea::keyPressEvent(event);
    event->accept();
}

void ConsoleView::wheelEvent(QWheelEvent *event)
{
    // Rows rather than lines, so that a line wrapped over many rows scrolls through them. A
    // touchpad turns in fractions of a notch: they add up until they make a row.
    m_wheelAngle += event->angleDelta().y();
    // With 3 lines per notch, a full notch of 120 gives 3 rows. Touchpad steps of 30 give 30 * 3 /
    // 120 = 0 rows at first and 60 * 3 / 120 = 1 at the second; that row uses up 120 / 3 = 40, and
    // 20 stay for the next event.
    const int rows = m_wheelAngle * QApplication::wheelScrollLines() / 120;
    // The minimum of 1 avoids dividing by zero when the system's setting is 0.
    m_wheelAngle -= rows * 120 / qMax(1, QApplication::wheelScrollLines());
    if (rows != 0)
        scrollRows(-rows);
    event->accept();
}

void ConsoleView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const qsizetype offset = offsetAt(event->position().toPoint());
    // With Shift the anchor stays: at anchor 5, a Shift click at 12 selects 5 to 12.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = offset;
    m_cursor = offset;
    m_selecting = true;
    m_dragPoint = event->position().toPoint();
    selectionChanged();
}

void ConsoleView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    m_dragPoint = event->position().toPoint();
    extendSelectionTo(m_dragPoint);
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    // Started only when idle, because a restart at each mouse move would put off the next tick.
    if (outside && !m_autoScroll.isActive())
        m_autoScroll.start(autoScrollInterval, this);
    else if (!outside)
        m_autoScroll.stop();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    m_selecting = false;
    m_autoScroll.stop();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Where the platform has a separate selection clipboard, as X11 does, the selected text goes
    // there for middle-click pasting, without touching what copy() stored.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    selectWordAt(offsetAt(event->position().toPoint()));
    // A drag after a double click selects on from the word, as text editors do.
    m_selecting = true;
}

void ConsoleView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_autoScroll.timerId())
        return QAbstractScrollArea::timerEvent(event);
    // Scrolling comes first: it replaces the rows, so the unmoved mouse point then maps to an
    // offset further on.
    scrollRows(m_dragPoint.y() < 0 ? -1 : 1);
    extendSelectionTo(m_dragPoint);
}

void ConsoleView::extendSelectionTo(QPoint point)
{
    const qsizetype offset = offsetAt(point);
    // Small moves that stay at one offset cause neither a repaint nor another accessibility event.
    if (offset == m_cursor)
        return;
    m_cursor = offset;
    selectionChanged();
}

void ConsoleView::selectWordAt(qsizetype offset)
{
    const QStringView all = text();
    qsizetype start = offset;
    qsizetype end = offset;
    // Grows in both directions from the offset, so a click right behind a word still selects it.
    // In "foo = 1", offset 3 gives foo, while offset 4 has no word on either side and gives the
    // equals sign. On a line feed or at the end of the text, with no word before it, the selection
    // stays empty.
    while (start > 0 && isWordCharacter(all[start - 1]))
        --start;
    while (end < all.size() && isWordCharacter(all[end]))
        ++end;
    if (start == end && end < all.size() && all[end] != u'\n')
        ++end; // not in a word: the character itself
    setSelection(start, end);
}

} // namespace Quorvel
