/*
 * Shows the queue as a column of FileRowView widgets and keeps track of the selected file. refresh
 * is the way in for model changes: it updates the header, lets syncRows match the rows to the
 * queue, drops a selection whose file has left, and then refreshes each row. Clicks and the arrow
 * keys both go through select, which highlights the row and emits selectionChanged before the more
 * specific signal follows.
 */
#include "views/FileListView.h"

#include "views/BatchProgressView.h"
#include "views/FileRowView.h"
#include "views/LabelText.h"
#include "views/ThemeFonts.h"

#include "model/ProcessingViewModel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>

#include <algorithm>

namespace Quorvel {

FileListView::FileListView(std::shared_ptr<ProcessingViewModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("fileList"));
    m_header = LabelText::plain(this, QStringLiteral("queueHeader"));
    m_header->setFont(ThemeFonts::headline(font()));
    m_clearAll = new QPushButton(tr("Clear All"), this);
    m_clearAll->setObjectName(QStringLiteral("clearAllButton"));
    connect(m_clearAll, &QPushButton::clicked, this, [this] { m_model->clearAll(); });
    m_batchProgress = new BatchProgressView(this);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("fileScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes straight to the rows' buttons; a click on a row gives the list the focus, for
    // Up and Down.
    m_scroll->setFocusPolicy(Qt::ClickFocus);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("fileRows"));
    m_rowsLayout = new QVBoxLayout(content);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    // This stretch stays the last item, since syncRows inserts rows at indices in front of it; it
    // keeps a short list at the top.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(content);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_header);
    header->addStretch(1);
    header->addWidget(m_clearAll);
    layout->addLayout(header);
    layout->addWidget(m_batchProgress);
    layout->addWidget(m_scroll, 1);

    // Shortcuts, not key handlers: the scroll area and the buttons would take the arrows first.
    for (const auto &[key, step] : {std::pair{Qt::Key_Up, -1}, std::pair{Qt::Key_Down, 1}}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(true);
        // The init-capture is needed because a structured binding cannot be captured by name
        // before C++20.
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { stepSelection(step); });
    }
    refresh();
}

void FileListView::stepSelection(int step)
{
    if (m_rows.isEmpty())
        return;
    const auto selected = std::find_if(m_rows.cbegin(), m_rows.cend(),
                                       [this](const FileRowView *row) { return row->location() == m_selected; });
    const qsizetype last = m_rows.size() - 1;
    // The clamp stops at either end instead of wrapping round: with four rows and the last one
    // selected, Down gives clamp(4, 0, 3) = 3. With nothing selected, Down starts at row 0 and Up
    // at row 3.
    const qsizetype next = selected == m_rows.cend() ? (step > 0 ? 0 : last)
                                                     : std::clamp<qsizetype>((selected - m_rows.cbegin()) + step, 0, last);
    FileRowView *row = m_rows.at(next);
    const bool onRemoveButton = std::any_of(m_rows.cbegin(), m_rows.cend(),
                                            [](const FileRowView *r) { return r->removeButton()->hasFocus(); });
    select(row->location());
    m_scroll->ensureWidgetVisible(row, 0, 0);
    // Focus moves along only if it was on some row's remove button, so that the button in focus
    // belongs to the selected file. A disabled button cannot take the focus, so it is left where
    // it is during a batch.
    if (onRemoveButton && row->removeButton()->isEnabled())
        row->removeButton()->setFocus(Qt::TabFocusReason);
    // Sent even when the selection was already at the end and did not move, in which case select
    // emitted nothing.
    Q_EMIT fileSteppedTo(row->location());
}

void FileListView::refresh()
{
    const qsizetype count = m_model->selectedFileURLs().size();
    LabelText::set(m_header, count == 1 ? tr("1 file queued") : tr("%1 files queued").arg(count));
    m_clearAll->setEnabled(!m_model->isProcessing());
    m_batchProgress->refresh(*m_model);
    // Comes before the selection check and the row refreshes, so that both work on rows that match
    // the queue.
    syncRows();
    if (!m_selected.isEmpty() && !m_model->selectedFileURLs().contains(m_selected))
        select({});
    for (FileRowView *row : std::as_const(m_rows))
        row->refresh();
}

void FileListView::select(const FileLocation &file)
{
    // Selecting the current file again emits nothing, which is why clicks have a signal of their
    // own.
    if (file == m_selected)
        return;
    m_selected = file;
    for (FileRowView *row : std::as_const(m_rows))
        row->setHighlighted(row->location() == m_selected);
    Q_EMIT selectionChanged(m_selected);
}

QList<QWidget *> FileListView::focusOrder() const
{
    QList<QWidget *> order{m_clearAll};
    for (const FileRowView *row : m_rows)
        order.append(row->removeButton());
    return order;
}

void FileListView::syncRows()
{
    const QList<FileLocation> &queue = m_model->selectedFileURLs();
    // Given both end iterators, std::equal also compares the lengths, so an appended file counts
    // as a difference just as a changed order does.
    const bool same = std::equal(queue.cbegin(), queue.cend(), m_rows.cbegin(), m_rows.cend(),
                                 [](const FileLocation &location, const FileRowView *row) {
                                     return row->location() == location;
                                 });
    if (same)
        return;

    // Rows of files still queued are kept, so a removal does not rebuild the whole list.
    QHash<FileLocation, FileRowView *> existing;
    for (FileRowView *row : std::as_const(m_rows))
        existing.insert(row->location(), row);
    QList<FileRowView *> rows;
    rows.reserve(queue.size());
    for (const FileLocation &location : queue) {
        // take hands the row over and removes it from the hash, so what is left after the loop are
        // the rows whose files have gone. For a file without a row it returns null.
        FileRowView *row = existing.take(location);
        if (!row) {
            row = new FileRowView(m_model, location, m_scroll->widget());
            connect(row, &FileRowView::clicked, this, [this, row] {
                select(row->location());
                Q_EMIT fileClicked(row->location());
            });
        }
        rows.append(row);
    }
    // ContentView calls refresh from a queued redraw, not from within the removeFile call of a
    // row's button, so the row is not deleted in the middle of its own click.
    for (FileRowView *gone : std::as_const(existing))
        delete gone;
    // Rows that stay are taken out and put back by index, so that the layout follows the queue's
    // order even where new rows fall between old ones.
    for (FileRowView *row : std::as_const(rows))
        m_rowsLayout->removeWidget(row);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        m_rowsLayout->insertWidget(int(i), rows.at(i));
        // The layout would show a new row only from the event loop: until then Tab skips it.
        rows.at(i)->show();
    }
    m_rows = std::move(rows);
}

} // namespace Quorvel
