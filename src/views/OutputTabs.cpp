/*
 * Keeps the two tabs in step with the model and the selected file. Refreshes, selection changes
 * and tab switches all end in syncPreview, which either shows a reason for the missing preview or
 * loads the result. Loading waits until the preview tab is current, and the tab switch itself then
 * triggers it through currentChanged.
 */
#include "views/OutputTabs.h"

#include "views/OutputArea.h"
#include "views/preview/CompareView.h"
#include "views/preview/PreviewPanel.h"

#include "model/ProcessingViewModel.h"

namespace Quorvel {

OutputTabs::OutputTabs(std::shared_ptr<ProcessingViewModel> model, QWidget *parent)
    : QTabWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("outputTabs"));
    setDocumentMode(true);
    m_output = new OutputArea(this);
    m_preview = new PreviewPanel(this);
    addTab(m_output, tr("Console"));
    addTab(m_preview, tr("Preview"));
    // Connected after the tabs are added, so the signal from the first addTab does not reach
    // syncPreview.
    connect(this, &QTabWidget::currentChanged, this, &OutputTabs::syncPreview);
}

void OutputTabs::refresh()
{
    const ProcessingViewModel &model = *m_model;
    m_output->refresh(model);
    // A batch that starts is followed in the console.
    if (model.isProcessing() && !m_wasProcessing)
        setCurrentWidget(m_output);
    m_wasProcessing = model.isProcessing();
    syncPreview();
}

void OutputTabs::setSelectedFile(const FileLocation &file)
{
    m_selected = file;
    syncPreview();
}

void OutputTabs::showPreviewOfSelection()
{
    if (!selectionSucceeded())
        return;
    setCurrentWidget(m_preview);
    m_preview->compareView()->setFocus(Qt::MouseFocusReason);
}

void OutputTabs::bringPreviewOfSelectionForward()
{
    if (selectionSucceeded())
        setCurrentWidget(m_preview);
}

bool OutputTabs::selectionSucceeded() const
{
    // A file without a result counts the same as a failed one.
    return !m_selected.isEmpty() && m_model->fileResults().value(m_selected, false);
}

// Expects that selectionSucceeded is false: any result found here is then a failure. The running
// file is tested before the batch as a whole, or it would be reported as waiting.
QString OutputTabs::whyNoPreview() const
{
    const ProcessingViewModel &model = *m_model;
    if (m_selected.isEmpty())
        return tr("Select a file in the queue to compare it with its starless image.");
    const QString name = m_selected.lastPathComponent();
    const auto result = model.fileResults().constFind(m_selected);
    if (result != model.fileResults().cend())
        return tr("The stars could not be removed from %1: the console tells why.").arg(name);
    if (model.runningFile() == m_selected)
        return tr("The stars are being removed from %1.").arg(name);
    if (model.isProcessing())
        return tr("%1 waits for its turn in the batch.").arg(name);
    return tr("Press Remove Stars to compare %1 with its starless image.").arg(name);
}

void OutputTabs::syncPreview()
{
    if (!selectionSucceeded()) {
        const QString message = whyNoPreview();
        // Repeated refreshes with an unchanged reason leave the panel untouched.
        if (!m_preview->shownInput().isEmpty() || m_preview->compareView()->message() != message)
            m_preview->showNothing(message);
        return;
    }
    // Reading a large pair takes seconds and a few hundred MB: only for a preview in view.
    if (currentWidget() == m_preview && m_preview->shownInput() != m_selected)
        m_preview->showResult(m_selected);
}

} // namespace Quorvel
