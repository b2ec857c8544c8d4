/*
 * Lays out and draws a growing console text, painting only the rows in view. refresh() compares
 * the model's counters with the ones last shown; relayout() then brings the line index up to date,
 * turns the top position into a list of placed rows and sets the scroll bar. Drawing, hit testing
 * and character rectangles read that list. Scrolling changes m_top or m_atEnd and calls relayout()
 * again, so those two decide what is shown. Line lookups need catchUp() first, since the model can
 * change between refreshes.
 */
#include "views/ConsoleView.h"

#include "views/ConsoleAccessible.h"
#include "views/ConsoleWrap.h"
#include "views/ThemeFonts.h"

#include "model/ConsoleText.h"

#include <QAccessible>
#include <QEvent>

#include <algorithm>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

namespace Quorvel {

namespace {
// Space between the text and the console's edge.
constexpr int margin = 4;
} // namespace

ConsoleView::ConsoleView(QWidget *parent) : QAbstractScrollArea(parent)
{
    ConsoleAccessible::install();
    setObjectName(QStringLiteral("console"));
    setAccessibleName(tr("Tool output"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setFont(ThemeFonts::monospaced());
    viewport()->setCursor(Qt::IBeamCursor);
    // The rounded panel around the console paints the background.
    viewport()->setAutoFillBackground(false);
    relayout();
}

ConsoleView::~ConsoleView() = default;

void ConsoleView::refresh(const ConsoleText &console)
{
    m_console = &console;
    const bool firstLoad = !m_loaded;
    const bool cleared = console.clearCount() != m_shownClearCount;
    const bool changed = console.revision() != m_shownRevision;
    if (!firstLoad && !cleared && !changed)
        return;
    m_loaded = true;
    // Finished text stays as it was, so only what follows the shorter finished part can differ:
    // with 100 characters finished before and 140 now, the change is reported from 100, which
    // covers the line that was still open. This has to be worked out before m_shownFinishedLength
    // is overwritten.
    const qsizetype changedFrom = cleared ? 0 : qMin(m_shownFinishedLength, console.finishedLength());
    m_shownClearCount = console.clearCount();
    m_shownRevision = console.revision();
    m_shownFinishedLength = console.finishedLength();
    if (cleared) {
        m_anchor = m_cursor = 0;
        m_top = {};
    }
    if (changed && !firstLoad)
        m_atEnd = true;
    relayout();
    if (changed)
        announceTextChange(changedFrom);
}

QStringView ConsoleView::text() const
{
    return m_console ? QStringView(m_console->text()) : QStringView();
}

qsizetype ConsoleView::textSize() const
{
    return text().size();
}

QString ConsoleView::textRange(qsizetype start, qsizetype end) const
{
    const QStringView all = text();
    // Start is clipped first and then serves as the lower bound for end, so a reversed range gives
    // an empty string: in 10 characters, 8 to 20 becomes 8 to 10 and 7 to 3 becomes 7 to 7.
    start = qBound<qsizetype>(0, start, all.size());
    end = qBound(start, end, all.size());
    return all.sliced(start, end - start).toString();
}

void ConsoleView::catchUp()
{
    // A resize or the user can come between a change of the model and the refresh that follows
    // it: the index catches up first, so that it never points past the text.
    if (m_console)
        m_index.update(*m_console);
    m_anchor = qMin(m_anchor, textSize());
    m_cursor = qMin(m_cursor, textSize());
    // There is at least one line, so the result is never negative. The row is left alone here;
    // relayout() limits it once it knows how the line wraps.
    m_top.line = qMin(m_top.line, m_index.lineCount() - 1);
}

QStringView ConsoleView::lineText(qsizetype line) const
{
    const qsizetype start = m_index.lineStart(line);
    return text().sliced(start, m_index.lineEnd(line, textSize()) - start);
}

int ConsoleView::columns() const
{
    const qreal cell = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M'));
    // A viewport 808 pixels wide with 8-pixel cells holds (808 - 8) / 8 = 100 columns.
    return qMax(1, int((viewport()->width() - 2 * margin) / cell));
}

int ConsoleView::rowHeight() const
{
    return qMax(1, fontMetrics().lineSpacing());
}

QList<qsizetype> ConsoleView::rowStartsOf(qsizetype line) const
{
    const QStringView content = lineText(line);
    const int width = columns();
    // Short lines wrap faster than a cache is looked up.
    if (content.size() < 4 * width)
        return ConsoleWrap::rowStarts(content, width);
    // A finished line stays as it is until the console is cleared; the last one can be redrawn
    // by any change.
    const qsizetype start = m_index.lineStart(line);
    const quint64 clears = m_console ? m_console->clearCount() : 0;
    // Zero for a finished line lets its cached rows survive new output, while a long last line is
    // wrapped again after each revision. The clear count is part of the key because a new line
    // after a clear can have the same start and length.
    const quint64 revision = m_console && line + 1 == m_index.lineCount() ? m_console->revision() : 0;
    if (m_lastWrapped.start != start || m_lastWrapped.length != content.size() || m_lastWrapped.columns != width
        || m_lastWrapped.clears != clears || m_lastWrapped.revision != revision)
        m_lastWrapped = {start, content.size(), width, clears, revision, ConsoleWrap::rowStarts(content, width)};
    return m_lastWrapped.rowStarts;
}

QStringView ConsoleView::rowText(const ShownRow &row) const
{
    // Rows are laid out for the text as it was at the last refresh; until the next one, a
    // redrawn last line may have become shorter.
    const QStringView all = text();
    const qsizetype start = qMin(row.start, all.size());
    return all.sliced(start, qMin(row.end, all.size()) - start);
}

// Layout

void ConsoleView::relayout()
{
    catchUp();
    const qsizetype rowsInView = qMax(1, (viewport()->height() - 2 * margin) / rowHeight());
    // The top position from which the rest of the text just fits: the end.
    RowPosition end{m_index.lineCount() - 1, 0};
    {
        QList<qsizetype> rows = rowStartsOf(end.line);
        qsizetype counted = 0;
        end.row = rows.size();
        while (counted < rowsInView) {
            if (end.row == 0) {
                if (end.line == 0)
                    break;
                rows = rowStartsOf(--end.line);
                end.row = rows.size();
            }
            --end.row;
            ++counted;
        }
    }
    // A top beyond this position would leave blank space below the text, which can happen when the
    // view grows or the text wraps into fewer rows.
    if (m_atEnd || end.line < m_top.line || (end.line == m_top.line && end.row < m_top.row)) {
        m_atEnd = true;
        m_top = end;
    }

    m_rows.clear();
    const int bottom = viewport()->height();
    const int height = rowHeight();
    const int width = viewport()->width() - 2 * margin;
    int y = margin;
    for (qsizetype line = m_top.line; line < m_index.lineCount() && y < bottom; ++line) {
        const QList<qsizetype> starts = rowStartsOf(line);
        const qsizetype lineStart = m_index.lineStart(line);
        const qsizetype lineLength = m_index.lineEnd(line, textSize()) - lineStart;
        // After widening, the top line may have fewer rows than before: row 7 of a line that now
        // has 5 becomes row 4.
        qsizetype row = line == m_top.line ? qMin(m_top.row, starts.size() - 1) : 0;
        for (; row < starts.size() && y < bottom; ++row, y += height) {
            // The line's last row ends before its line feed, which paintEvent() looks for at the
            // row's end.
            const qsizetype rowEnd = row + 1 < starts.size() ? starts[row + 1] : lineLength;
            m_rows.append({lineStart + starts[row], lineStart + rowEnd, QRect(margin, y, width, height)});
        }
    }

    // Setting the range and value can call scrollContentsBy(), which would take it for the user's
    // scrolling and put the top back to row 0 of its line.
    m_settingScrollBar = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, int(qMin<qsizetype>(end.line, INT_MAX)));
    bar->setPageStep(int(rowsInView));
    bar->setSingleStep(1);
    bar->setValue(int(qMin<qsizetype>(m_top.line, INT_MAX)));
    m_settingScrollBar = false;
    viewport()->update();
}

void ConsoleView::scrollContentsBy(int, int)
{
    if (m_settingScrollBar)
        return;
    const QScrollBar *bar = verticalScrollBar();
    // The bar counts lines, so its maximum stands for the end position even when that lies some
    // rows into the line; other values start at the line's first row.
    m_atEnd = bar->value() >= bar->maximum();
    if (!m_atEnd)
        m_top = {bar->value(), 0};
    relayout();
}

void ConsoleView::scrollRows(qsizetype rows)
{
    catchUp();
    RowPosition top = m_top;
    for (; rows < 0; ++rows) {
        if (top.row > 0) {
            --top.row;
        } else if (top.line > 0) {
            --top.line;
            top.row = rowStartsOf(top.line).size() - 1;
        } else {
            break;
        }
    }
    for (; rows > 0; --rows) {
        if (top.row + 1 < rowStartsOf(top.line).size()) {
            ++top.row;
        } else if (top.line + 1 < m_index.lineCount()) {
            ++top.line;
            top.row = 0;
        } else {
            break;
        }
    }
    m_top = top;
    m_atEnd = false; // relayout() finds out whether this is the end
    relayout();
}

void ConsoleView::scrollToEnd()
{
    m_atEnd = true;
    relayout();
}

void ConsoleView::scrollToOffset(qsizetype offset)
{
    catchUp();
    offset = qBound<qsizetype>(0, offset, textSize());
    const qsizetype line = m_index.lineAt(offset);
    const QList<qsizetype> starts = rowStartsOf(line);
    const qsizetype inLine = offset - m_index.lineStart(line);
    // Finds the last row starting at or before the offset: with starts 0, 80 and 160, offset 80
    // gives 2 - 1 = row 1 and offset 79 gives row 0.
    const qsizetype row = std::upper_bound(starts.cbegin(), starts.cend(), inLine) - starts.cbegin() - 1;
    for (const ShownRow &shown : std::as_const(m_rows)) {
        if (offset >= shown.start && offset <= shown.end && shown.rect.bottom() < viewport()->height())
            return;
    }
    m_top = {line, qMax<qsizetype>(0, row)};
    m_atEnd = false;
    relayout();
}

// Drawing

void ConsoleView::setupLayout(QTextLayout &layout, const ShownRow &row) const
{
    // Painting, offsetAt() and characterRect() share this layout, so a click lands on the
    // character drawn there.
    layout.setText(rowText(row).toString());
    layout.setFont(font());
    QTextOption option;
    // The text is wrapped already; a second wrap here would leave text beyond the one line laid
    // out below.
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(ConsoleWrap::tabCells * QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(viewport()->width());
    // Every row keeps the font's own baseline, whatever fallback font a character needs.
    line.setPosition(QPointF(0, QFontMetricsF(font()).ascent() - line.ascent()));
    layout.endLayout();
}

void ConsoleView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    const qreal cell = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M'));

    for (const ShownRow &row : std::as_const(m_rows)) {
        QTextLayout layout;
        setupLayout(layout, row);
        QList<QTextLayout::FormatRange> selections;
        // The test includes from == row.end so that a selection of just the line feed gets here:
        // for a row 10 to 15 and a selection 15 to 16 there is no text to mark, only the cell for
        // the line feed.
        if (from < to && from <= row.end && to > row.start) {
            const qsizetype start = qMax(from, row.start) - row.start;
            const qsizetype end = qMin(to, row.end) - row.start;
            if (end > start)
                selections.append({int(start), int(end - start), selected});
            // A selected line feed shows as one selected cell after the line's text.
            if (to > row.end && row.end < textSize() && text()[row.end] == u'\n') {
                const qreal x = row.rect.left() + layout.lineAt(0).naturalTextWidth();
                painter.fillRect(QRectF(x, row.rect.top(), cell, row.rect.height()), selected.background());
            }
        }
        layout.draw(&painter, row.rect.topLeft(), selections);
    }
}

QStringList ConsoleView::shownText() const
{
    QStringList rows;
    for (const ShownRow &row : m_rows)
        rows.append(rowText(row).toString());
    return rows;
}

QRect ConsoleView::characterRect(qsizetype offset) const
{
    for (const ShownRow &row : m_rows) {
        if (offset < row.start || offset > row.end)
            continue;
        QTextLayout layout;
        setupLayout(layout, row);
        const QTextLine line = layout.lineAt(0);
        const int inRow = int(offset - row.start);
        const qreal x = line.cursorToX(inRow);
        const qreal next = inRow < layout.text().size() ? line.cursorToX(inRow + 1) : x + fontMetrics().averageCharWidth();
        return QRectF(row.rect.left() + x, row.rect.top(), qMax<qreal>(1, next - x), row.rect.height()).toAlignedRect();
    }
    return QRect();
}

qsizetype ConsoleView::offsetAt(QPoint point) const
{
    if (m_rows.isEmpty())
        return 0;
    if (point.y() < m_rows.first().rect.top())
        return m_rows.first().start;
    for (const ShownRow &row : m_rows) {
        if (point.y() >= row.rect.bottom() + 1)
            continue;
        QTextLayout layout;
        setupLayout(layout, row);
        return row.start + layout.lineAt(0).xToCursor(point.x() - row.rect.left());
    }
    return m_rows.last().end;
}

void ConsoleView::announceTextChange(qsizetype from)
{
    if (!QAccessible::isActive())
        return;
    // The view keeps no copy of earlier text, so the removed part is reported as empty and
    // everything from the changed offset on as inserted.
    QAccessibleTextUpdateEvent event(this, int(qMin<qsizetype>(from, INT_MAX)), QString(), textRange(from, textSize()));
    QAccessible::updateAccessibility(&event);
}

void ConsoleView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void ConsoleView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

} // namespace Quorvel
