#pragma once

#include "model/FileLocation.h"
#include "views/FilePicker.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QMessageBox;
class QMimeData;
class QSpacerItem;
class QVBoxLayout;

namespace Quorvel {

class ActionButton;
class ButtonRow;
class FileListView;
class OutputTabs;
class ProcessingViewModel;
class StrideControl;

// The content of one window: the queue and the controls on the left, the console and the
// preview of the selected file on the right.
//
// The view owns its model for the window's lifetime. Every model change schedules one redraw
// on the event loop, however many changes come before it runs; the redraw re-reads the model.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    // picker shows the file-open dialog; without one the desktop's dialog is used.
    explicit ContentView(std::unique_ptr<FilePicker> picker = {}, QWidget *parent = nullptr);
    ~ContentView() override;

    const std::shared_ptr<ProcessingViewModel> &model() const { return m_model; }

    // Queues files as if the file-open dialog had handed them back, before the window first
    // appears: the dialog that opens by itself then stays closed, unless nothing was queued.
    void startWith(const QList<FileLocation> &files);

Q_SIGNALS:
    // After each redraw, once the widgets show the model's state.
    void redrawn();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void scheduleRedraw();
    void redraw();
    void openPickerIfRequested();
    void updateTabOrder();
    // Asks whether a running batch may finish in the background (the default) or is cancelled;
    // either answer closes the window.
    void askAboutRunningBatch();
    // Where chosen, dropped and launch files all enter the queue.
    void addChosenFiles(const FilePickerOutcome &outcome);
    QList<FileLocation> droppedImages(const QMimeData *data) const;

    std::shared_ptr<ProcessingViewModel> m_model;
    std::unique_ptr<FilePicker> m_picker;
    QVBoxLayout *m_leftLayout;
    ActionButton *m_addFiles;
    FileListView *m_fileList;
    StrideControl *m_stride;
    ButtonRow *m_buttons;
    QSpacerItem *m_leftFiller;
    OutputTabs *m_output;
    QAction *m_addFilesAction;
    QAction *m_cancelAction;
    QList<QWidget *> m_tabOrder;
    bool m_redrawPending = false;
    bool m_appeared = false;
    bool m_pickerOpen = false;
    bool m_closeAnswered = false;
    QPointer<QMessageBox> m_closeQuestion;
};

} // namespace Quorvel
