/*
 * Builds the window's two columns around one shared ProcessingViewModel and keeps them in step
 * with it. A model change reaches scheduleRedraw, which queues one redraw; redraw reads the model
 * again, refreshes the parts and then opens the file dialog if the model asks for it. Files from
 * the dialog, a drop or startWith meet in addChosenFiles, which does nothing while a batch runs.
 * Closing during a batch is held back until askAboutRunningBatch has its answer.
 */
#include "views/ContentView.h"

#include "views/ActionButton.h"
#include "views/ButtonRow.h"
#include "views/DialogFolder.h"
#include "views/FileDialogPicker.h"
#include "views/FileListView.h"
#include "views/ImageTypes.h"
#include "views/OutputTabs.h"
#include "views/StrideControl.h"
#include "views/WindowTitle.h"

#include "model/ProcessingViewModel.h"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>

namespace Quorvel {

namespace {
constexpr int leftColumnWidth = 320;
constexpr QSize windowSize(900, 560);
} // namespace

// A null picker is replaced by the real file dialog, so m_picker can be used without a check. The
// widgets and actions are all created before the final redraw, which touches every one of them.
ContentView::ContentView(std::unique_ptr<FilePicker> picker, QWidget *parent)
    : QWidget(parent),
      m_model(std::make_shared<ProcessingViewModel>()),
      m_picker(picker ? std::move(picker) : std::make_unique<FileDialogPicker>())
{
    setObjectName(QStringLiteral("contentView"));
    setMinimumSize(windowSize);
    resize(windowSize);
    setAcceptDrops(true);

    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("leftColumn"));
    left->setFixedWidth(leftColumnWidth);
    m_addFiles = new ActionButton(ActionButton::Look::Prominent, tr("Add Files"), left);
    m_addFiles->setObjectName(QStringLiteral("addFilesButton"));
    m_addFiles->setSymbol(Symbol::PlusCircle);
    m_addFiles->setFocusPolicy(Qt::NoFocus);
    m_addFiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_fileList = new FileListView(m_model, left);
    m_stride = new StrideControl(m_model, left);
    m_buttons = new ButtonRow(m_model, left);
    // Holds the column's content at the top while there is no list to take the height.
    m_leftFiller = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);

    m_leftLayout = new QVBoxLayout(left);
    m_leftLayout->setContentsMargins(0, 0, 0, 0);
    m_leftLayout->setSpacing(12);
    m_leftLayout->addWidget(m_addFiles);
    m_leftLayout->addWidget(m_fileList, 1);
    m_leftLayout->addWidget(m_stride, 0, Qt::AlignHCenter);
    m_leftLayout->addWidget(m_buttons);
    m_leftLayout->addItem(m_leftFiller);

    m_output = new OutputTabs(m_model, this);

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(16);
    // Both columns start at the top and run the full height: the queue list grows into it.
    root->addWidget(left);
    root->addWidget(m_output, 1);

    connect(m_addFiles, &QPushButton::clicked, this, [this] { m_model->showPicker(); });
    // FileListView emits selectionChanged before fileClicked or fileSteppedTo, so the output side
    // already knows the new file when it is told to show its preview.
    connect(m_fileList, &FileListView::selectionChanged, m_output, &OutputTabs::setSelectedFile);
    connect(m_fileList, &FileListView::fileClicked, m_output, &OutputTabs::showPreviewOfSelection);
    connect(m_fileList, &FileListView::fileSteppedTo, m_output, &OutputTabs::bringPreviewOfSelectionForward);

    // "Add Files" takes no focus; Ctrl+O reaches it from the keyboard.
    m_addFilesAction = new QAction(tr("Add Files"), this);
    m_addFilesAction->setObjectName(QStringLiteral("addFilesAction"));
    m_addFilesAction->setShortcut(QKeySequence::Open);
    m_addFilesAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_addFilesAction);
    // The action is disabled only in the queued redraw, so the shortcut can still fire just after
    // a batch has started; hence the check here.
    connect(m_addFilesAction, &QAction::triggered, this, [this] {
        if (!m_model->isProcessing())
            m_model->showPicker();
    });
    m_cancelAction = new QAction(tr("Cancel"), this);
    m_cancelAction->setObjectName(QStringLiteral("cancelAction"));
    m_cancelAction->setShortcut(QKeySequence::Cancel);
    m_cancelAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_cancelAction);
    connect(m_cancelAction, &QAction::triggered, this, [this] { m_model->cancelProcessing(); });
    connect(m_model.get(), &ProcessingViewModel::objectWillChange, this, &ContentView::scheduleRedraw);
    redraw();
}

ContentView::~ContentView()
{
    // A running batch can outlive the window and keep changing the model.
    disconnect(m_model.get(), nullptr, this, nullptr);
}

void ContentView::scheduleRedraw()
{
    // objectWillChange fires before the change: the redraw has to run later to see it.
    if (m_redrawPending)
        return;
    // Stays set until redraw runs: ten changes made in one event handler post one call, not ten.
    m_redrawPending = true;
    QMetaObject::invokeMethod(this, &ContentView::redraw, Qt::QueuedConnection);
}

void ContentView::redraw()
{
    // Cleared before the model is read, so that a change made during this redraw schedules another
    // one instead of being lost.
    m_redrawPending = false;
    const ProcessingViewModel &model = *m_model;
    const bool queued = !model.selectedFileURLs().isEmpty();

    m_addFiles->setEnabled(!model.isProcessing());
    m_addFilesAction->setEnabled(!model.isProcessing());
    m_cancelAction->setEnabled(model.isProcessing());
    m_fileList->setVisible(queued);
    m_stride->setVisible(queued);
    m_buttons->setVisible(queued);
    const QSizePolicy::Policy filler = queued ? QSizePolicy::Fixed : QSizePolicy::Expanding;
    // The filler expands only while the queue is empty; once the list is visible it would compete
    // with it for the height. A spacer already in a layout does not announce its new size, so the
    // layout has to be invalidated by hand.
    if (m_leftFiller->sizePolicy().verticalPolicy() != filler) {
        m_leftFiller->changeSize(0, 0, QSizePolicy::Minimum, filler);
        m_leftLayout->invalidate();
    }
    m_fileList->refresh();
    m_stride->refresh();
    m_buttons->refresh();
    // Has to follow the list's refresh, which creates and deletes the rows whose buttons go into
    // the order.
    updateTabOrder();
    m_output->refresh();
    const QString title = WindowTitle::of(model);
    if (windowTitle() != title)
        setWindowTitle(title);
    openPickerIfRequested();
    Q_EMIT redrawn();
}

void ContentView::updateTabOrder()
{
    // Rows are created as files arrive, after everything else: without this Tab would visit
    // them last, below the buttons and the console.
    const QList<QWidget *> order = m_fileList->focusOrder() + m_stride->focusOrder() + m_buttons->focusOrder();
    // Redraws are frequent and mostly leave the same widgets in place, so the chain is rebuilt
    // only when the list of controls differs. For A, B, C it is linked pairwise: A to B, then B to
    // C.
    if (order == m_tabOrder)
        return;
    m_tabOrder = order;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

void ContentView::openPickerIfRequested()
{
    // The model's request stays set while the dialog is up, and each redraw in that time comes
    // through here; m_pickerOpen keeps those from opening a second dialog.
    if (!m_model->showFilePicker() || m_pickerOpen)
        return;
    m_pickerOpen = true;
    // The answer comes after this method has returned, when the view may be gone, so the callback
    // holds a QPointer and not a bare this.
    m_picker->open(this, [view = QPointer<ContentView>(this)](const FilePickerOutcome &outcome) {
        if (!view)
            return;
        // Both flags are reset in one go. Redraws are queued, so none can run between the two
        // lines, find the request still set and open the dialog again.
        view->m_pickerOpen = false;
        view->m_model->setShowFilePicker(false);
        view->addChosenFiles(outcome);
    });
}

void ContentView::addChosenFiles(const FilePickerOutcome &outcome)
{
    // The queue is frozen while a batch runs, whichever way files arrive.
    if (m_model->isProcessing())
        return;
    m_model->addFiles(outcome);
    // The next dialog starts where these files came from, in this run and the next ones.
    const auto *chosen = std::get_if<QList<FileLocation>>(&outcome);
    // A failure holds no list and a cancelled dialog gives an empty one; neither changes the
    // remembered folder. Nor does a choice whose last file did not end up in the queue.
    if (chosen && !chosen->isEmpty() && m_model->selectedFileURLs().contains(chosen->constLast()))
        DialogFolder::remember(chosen->constLast());
}

// Works by setting m_appeared early, which showEvent takes to mean that the opening dialog is not
// wanted. If the queue is still empty the flag stays as it was and the dialog opens on first show.
void ContentView::startWith(const QList<FileLocation> &files)
{
    addChosenFiles(files);
    if (!m_model->selectedFileURLs().isEmpty())
        m_appeared = true;
}

// Show events also come when a hidden window returns, so m_appeared limits the automatic dialog to
// the first one.
void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_model->showPicker();
    }
}

// A change of theme or font is no model change, so nothing else would ask for this redraw. File
// rows, for one, apply their tints again when refreshed.
void ContentView::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
        scheduleRedraw();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void ContentView::closeEvent(QCloseEvent *event)
{
    // After an answer the batch may still be running, as "Finish in Background" intends;
    // m_closeAnswered lets that second close through.
    if (!m_model->isProcessing() || m_closeAnswered) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    askAboutRunningBatch();
}

// Opens the question without blocking and returns while closeEvent has already refused the close.
// The answer arrives later through finished, which closes the window again if the user chose to
// leave.
void ContentView::askAboutRunningBatch()
{
    // A second attempt to close brings the open question forward. The box deletes itself on
    // closing, which sets this QPointer back to null.
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, tr("Quorvel"), tr("A batch is still running in this window."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("closeQuestion"));
    box->setInformativeText(tr("It can finish in the background, or stop now. Files already written stay."));
    QPushButton *finish = box->addButton(tr("Finish in Background"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(tr("Cancel Batch"), QMessageBox::DestructiveRole);
    QPushButton *keep = box->addButton(tr("Keep Window Open"), QMessageBox::RejectRole);
    finish->setObjectName(QStringLiteral("finishInBackground"));
    cancel->setObjectName(QStringLiteral("cancelBatch"));
    keep->setObjectName(QStringLiteral("keepWindowOpen"));
    box->setDefaultButton(finish);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [this, box, finish, cancel] {
        QAbstractButton *answer = box->clickedButton();
        if (answer == cancel)
            m_model->cancelProcessing();
        if (answer == finish || answer == cancel) {
            // Must be set before close(), which leads straight back into closeEvent; with the
            // batch still running, the close would be refused again. "Keep Window Open" and Escape
            // skip this block and leave the batch alone.
            m_closeAnswered = true;
            close();
        }
    });
    m_closeQuestion = box;
    box->open();
}

// Shared by the drag and drop handlers, so that what is accepted on entering matches what a drop
// would add. Other items in a mixed drag are skipped one by one, and a folder with an image's name
// fails the isFile test. During a batch the result is empty, which makes the handlers refuse the
// drag.
QList<FileLocation> ContentView::droppedImages(const QMimeData *data) const
{
    QList<FileLocation> images;
    if (!data || m_model->isProcessing())
        return images;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (ImageTypes::isImageFile(path) && QFileInfo(path).isFile())
            images.append(FileLocation(path));
    }
    return images;
}

void ContentView::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedImages(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ContentView::dragMoveEvent(QDragMoveEvent *event)
{
    if (droppedImages(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ContentView::dropEvent(QDropEvent *event)
{
    // Worked out afresh, since a batch may have started or a file may have gone since the drag
    // entered.
    const QList<FileLocation> images = droppedImages(event->mimeData());
    if (images.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    addChosenFiles(images);
}

} // namespace Quorvel
