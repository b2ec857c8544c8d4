#pragma once

#include "model/FileLocation.h"

#include <QHash>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Quorvel {

class BatchProgressView;
class FileRowView;
class ProcessingViewModel;

// The queue: a header with the file count and "Clear All", the batch's progress while it runs,
// then one row per queued file in a list that scrolls vertically. A click on a row selects its
// file (view state, for the preview); the selection goes when the file leaves the queue. Up and
// Down move the selection while the focus is in the list (after a click on a row, or on "Clear
// All" or a row's remove button, which then follows the selection).
class FileListView : public QWidget
{
    Q_OBJECT

public:
    explicit FileListView(std::shared_ptr<ProcessingViewModel> model, QWidget *parent = nullptr);

    void refresh();
    // The controls Tab visits, top to bottom: "Clear All", then each row's remove button.
    QList<QWidget *> focusOrder() const;

    // The selected file; empty when none is.
    const FileLocation &selectedFile() const { return m_selected; }
    void select(const FileLocation &file);

Q_SIGNALS:
    // The user clicked a row (also the one already selected).
    void fileClicked(const Quorvel::FileLocation &file);
    // The user moved the selection to file with Up or Down.
    void fileSteppedTo(const Quorvel::FileLocation &file);
    void selectionChanged(const Quorvel::FileLocation &file);

private:
    void syncRows();
    // Selects the row step rows below the selected one (above when negative), or the first
    // (last) when none is selected.
    void stepSelection(int step);

    std::shared_ptr<ProcessingViewModel> m_model;
    QLabel *m_header;
    QPushButton *m_clearAll;
    BatchProgressView *m_batchProgress;
    QScrollArea *m_scroll;
    QVBoxLayout *m_rowsLayout;
    QList<FileRowView *> m_rows; // in queue order
    FileLocation m_selected;
};

} // namespace Quorvel
