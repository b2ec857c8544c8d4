#pragma once

#include "views/ConsoleLineIndex.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>

class QMenu;
class QTextLayout;

namespace Quorvel {

class ConsoleText;

// Shows the console text: monospaced, read-only, selectable and copyable, wrapped at the
// widget's width, following new output to its end.
//
// The tool can print for hours, so the view never holds the text itself: it draws the rows in
// view straight from the model's text, found through an index of where each line starts. An
// update costs time in proportion to what was appended, memory one offset per line, and a
// repaint only the rows in view, however long the text or any single line of it.
//
// The vertical scroll bar counts lines: its value is the line at the top. Scrolling with the
// wheel or the keys also moves through the rows of a wrapped line.
class ConsoleView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // A row in view: the part of the text it shows and where it is drawn, in viewport pixels.
    struct ShownRow
    {
        qsizetype start = 0;
        qsizetype end = 0;
        QRect rect;
    };

    explicit ConsoleView(QWidget *parent = nullptr);
    ~ConsoleView() override;

    // Catches up with console and, when its text really changed, scrolls to the end, wherever
    // the user had scrolled to. The view reads console whenever it draws, so console must stay
    // alive as long as the view is shown.
    void refresh(const ConsoleText &console);

    qsizetype lineCount() const { return m_index.lineCount(); }
    const QList<ShownRow> &shownRows() const { return m_rows; }
    // The text of the rows in view, top to bottom.
    QStringList shownText() const;
    bool isAtEnd() const { return m_atEnd; }

    bool hasSelection() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    void selectAll();
    void copy() const;
    // The menu the context-menu request shows; the caller owns it.
    QMenu *createContextMenu(QWidget *parent);

    // The console's own text, for accessibility: [start, end) clipped to the text.
    QString textRange(qsizetype start, qsizetype end) const;
    qsizetype textSize() const;
    qsizetype selectionStart() const { return qMin(m_anchor, m_cursor); }
    qsizetype selectionEnd() const { return qMax(m_anchor, m_cursor); }
    void setSelection(qsizetype anchor, qsizetype cursor);
    // Where the character at offset is drawn, in viewport pixels; empty when not in view.
    QRect characterRect(qsizetype offset) const;
    // The text offset under a point of the viewport, the nearest one when outside the text.
    qsizetype offsetAt(QPoint point) const;
    void scrollToOffset(qsizetype offset);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // A position in the text's rows: a line and the row of it at the top of the view.
    struct RowPosition
    {
        qsizetype line = 0;
        qsizetype row = 0;
    };

    void catchUp();
    QStringView text() const;
    QStringView lineText(qsizetype line) const;
    int columns() const;
    int rowHeight() const;
    QList<qsizetype> rowStartsOf(qsizetype line) const;
    QStringView rowText(const ShownRow &row) const;
    void setupLayout(QTextLayout &layout, const ShownRow &row) const;

    void relayout();
    void scrollRows(qsizetype rows);
    void scrollToEnd();

    void extendSelectionTo(QPoint point);
    void selectWordAt(qsizetype offset);
    void selectionChanged();
    void announceTextChange(qsizetype from);

    const ConsoleText *m_console = nullptr;
    ConsoleLineIndex m_index;
    bool m_loaded = false;
    quint64 m_shownClearCount = 0;
    quint64 m_shownRevision = 0;
    qsizetype m_shownFinishedLength = 0;

    // The rows of the last long line wrapped, which a relayout asks for more than once.
    struct WrappedLine
    {
        qsizetype start = -1;
        qsizetype length = 0;
        int columns = 0;
        quint64 clears = 0;
        quint64 revision = 0;
        QList<qsizetype> rowStarts;
    };
    mutable WrappedLine m_lastWrapped;

    RowPosition m_top;
    bool m_atEnd = true;
    bool m_settingScrollBar = false;
    QList<ShownRow> m_rows;

    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
    bool m_selecting = false;
    QPoint m_dragPoint;
    int m_wheelAngle = 0;
    QBasicTimer m_autoScroll;
};

} // namespace Quorvel
