#include "views/ConsoleView.h"

#include "views/ThemeFonts.h"

#include "model/ConsoleText.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace Quorvel {

ConsoleView::ConsoleView(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("console"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Undo history would keep every progress line ever replaced.
    setUndoRedoEnabled(false);
    setFont(ThemeFonts::monospaced());
    // The rounded panel around the console paints the background.
    viewport()->setAutoFillBackground(false);
}

void ConsoleView::refresh(const ConsoleText &console)
{
    const bool firstLoad = !m_loaded;
    if (firstLoad || console.clearCount() != m_shownClearCount)
        replaceAll(console);
    else if (console.revision() != m_shownRevision)
        replaceTail(console);
    const bool changed = console.revision() != m_shownRevision;
    m_shownRevision = console.revision();
    if (changed && !firstLoad)
        scrollToEnd();
}

void ConsoleView::replaceAll(const ConsoleText &console)
{
    m_loaded = true;
    m_shownClearCount = console.clearCount();
    m_shownFinishedLength = console.finishedLength();
    // toString() makes the document's own copy; nothing here shares the model's buffer.
    setPlainText(QStringView(console.text()).toString());
}

void ConsoleView::replaceTail(const ConsoleText &console)
{
    // Document positions match string indices one to one: each line feed is one block
    // separator, and the console never holds a carriage return.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(int(m_shownFinishedLength));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QStringView tail = QStringView(console.text()).sliced(m_shownFinishedLength);
    if (tail.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(tail.toString());
    cursor.endEditBlock();
    m_shownFinishedLength = console.finishedLength();
}

void ConsoleView::scrollToEnd()
{
    // The scroll range only follows a change of the block count by itself; a last line that
    // wraps onto more lines would leave its end below the view. Announcing the document size
    // has the editor recompute the range, which costs only the lines in view.
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    Q_EMIT layout->documentSizeChanged(layout->documentSize());
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

} // namespace Quorvel
