/*
 * Stands in for a closed window while its batch runs, sharing ownership of the model so that it
 * stays alive. Model signals are gathered into one queued refresh, which updates the title, text
 * and bar. The batch's state also decides what closing means: closeEvent() refuses while it runs,
 * and refresh() closes the window once it has ended.
 */
#include "views/BackgroundBatchWindow.h"

#include "views/ActionButton.h"
#include "views/LabelText.h"
#include "views/WindowTitle.h"

#include "model/ProcessingViewModel.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>

namespace Quorvel {

BackgroundBatchWindow::BackgroundBatchWindow(std::shared_ptr<ProcessingViewModel> model, QWidget *parent)
    : QWidget(parent, Qt::Window), m_model(std::move(model))
{
    setObjectName(QStringLiteral("backgroundBatchWindow"));
    // An accepted close also deletes the window, so nothing else has to free it after the batch.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *heading = LabelText::plain(this, QStringLiteral("backgroundBatchHeading"));
    heading->setText(tr("The batch of a closed window is still running."));
    m_progressText = LabelText::plain(this, QStringLiteral("backgroundBatchProgress"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("backgroundBatchBar"));
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_cancel = new ActionButton(ActionButton::Look::Bordered, tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("backgroundBatchCancel"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(heading);
    auto *row = new QHBoxLayout;
    row->addWidget(m_bar, 1);
    row->addWidget(m_progressText);
    layout->addLayout(row);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    setMinimumWidth(360);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model->cancelProcessing(); });
    connect(m_model.get(), &ProcessingViewModel::objectWillChange, this, &BackgroundBatchWindow::scheduleRefresh);
    refresh();
}

BackgroundBatchWindow::~BackgroundBatchWindow()
{
    disconnect(m_model.get(), nullptr, this, nullptr);
}

void BackgroundBatchWindow::scheduleRefresh()
{
    // The model announces a change before making it.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // Queued, so the model is read after the announced change has been made; a direct call would
    // show the old state. Five signals before the event loop runs again give one refresh.
    QMetaObject::invokeMethod(this, &BackgroundBatchWindow::refresh, Qt::QueuedConnection);
}

void BackgroundBatchWindow::refresh()
{
    m_refreshPending = false;
    if (!m_model->isProcessing()) {
        // Passes through closeEvent(), which accepts because isProcessing() is now false.
        close();
        return;
    }
    setWindowTitle(WindowTitle::of(*m_model));
    LabelText::set(m_progressText, WindowTitle::progress(*m_model));
    // The cast drops the remainder: a fraction of 0.4256 gives 425 of 1000.
    m_bar->setValue(int(m_model->batchProgress().fraction * 1000));
}

void BackgroundBatchWindow::closeEvent(QCloseEvent *event)
{
    if (m_model->isProcessing()) {
        // An ignored close leaves the window alive despite WA_DeleteOnClose.
        event->ignore();
        showMinimized();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace Quorvel
