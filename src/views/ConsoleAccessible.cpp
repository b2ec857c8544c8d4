/*
 * Presents a ConsoleView to Qt's accessibility framework as text. A factory, registered once,
 * gives Qt the interface for a console; requests then arrive as int offsets and screen points and
 * are passed on to the view, which holds the selection and clips ranges. Answers go back the same
 * way, with sizes and offsets clamped to int and rectangles mapped to the screen. No text or
 * selection is kept here, so an answer reflects the view at the time of asking.
 */
#include "views/ConsoleAccessible.h"

#include "views/ConsoleView.h"

#include <mutex>

namespace Quorvel {

namespace {
// Qt offers each class name in an object's inheritance chain to the factories, so a null answer
// here leaves the object to the others.
QAccessibleInterface *consoleInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String(ConsoleView::staticMetaObject.className()) && object && object->isWidgetType())
        return new ConsoleAccessible(static_cast<ConsoleView *>(object));
    return nullptr;
}

int clampToInt(qsizetype value)
{
    // Text past INT_MAX has no int offset: 3,000,000,000 becomes 2,147,483,647 instead of wrapping
    // to a negative number.
    return int(qMin<qsizetype>(value, INT_MAX));
}
} // namespace

ConsoleAccessible::ConsoleAccessible(ConsoleView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

void ConsoleAccessible::install()
{
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(consoleInterface); });
}

ConsoleView *ConsoleAccessible::view() const
{
    return static_cast<ConsoleView *>(widget());
}

QAccessible::State ConsoleAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.editable = false;
    state.selectableText = true;
    state.multiLine = true;
    return state;
}

QString ConsoleAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return view()->textRange(0, view()->textSize());
    return QAccessibleWidget::text(kind);
}

void *ConsoleAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // QAccessibleWidget does not offer the text interface, so without this branch a screen reader
    // could not reach the text methods.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void ConsoleAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && view()->hasSelection()) {
        *startOffset = clampToInt(view()->selectionStart());
        *endOffset = clampToInt(view()->selectionEnd());
    }
}

int ConsoleAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

// The view has room for one selection, so adding one replaces whatever was selected.
void ConsoleAccessible::addSelection(int startOffset, int endOffset)
{
    view()->setSelection(startOffset, endOffset);
}

void ConsoleAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto its end: 5 to 9 becomes 9 to 9, which counts as none.
    if (selectionIndex == 0)
        view()->setSelection(view()->selectionEnd(), view()->selectionEnd());
}

void ConsoleAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int ConsoleAccessible::cursorPosition() const
{
    return clampToInt(view()->hasSelection() ? view()->selectionEnd() : view()->selectionStart());
}

void ConsoleAccessible::setCursorPosition(int position)
{
    view()->setSelection(position, position);
}

QString ConsoleAccessible::text(int startOffset, int endOffset) const
{
    return view()->textRange(startOffset, endOffset);
}

int ConsoleAccessible::characterCount() const
{
    return clampToInt(view()->textSize());
}

QRect ConsoleAccessible::characterRect(int offset) const
{
    const QRect rect = view()->characterRect(offset);
    // An offset outside the view has no rectangle, and mapping one would give it a place on the
    // screen.
    if (rect.isNull())
        return rect;
    return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int ConsoleAccessible::offsetAtPoint(const QPoint &point) const
{
    return clampToInt(view()->offsetAt(view()->viewport()->mapFromGlobal(point)));
}

void ConsoleAccessible::scrollToSubstring(int startIndex, int)
{
    view()->scrollToOffset(startIndex);
}

QString ConsoleAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // Plain text: one run without attributes.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

} // namespace Quorvel
