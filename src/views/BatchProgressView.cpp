/*
 * Shows the progress of a batch as a bar with a text beside it, and hides both when none runs. It
 * neither keeps the model nor listens to it, so its owner must call refresh() after each change.
 */
#include "views/BatchProgressView.h"

#include "views/LabelText.h"
#include "views/WindowTitle.h"

#include "model/ProcessingViewModel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace Quorvel {

namespace {
// Tenths of a percent, so a long file's bar moves smoothly.
constexpr int barSteps = 1000;
} // namespace

BatchProgressView::BatchProgressView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("batchProgress"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("batchProgressBar"));
    m_bar->setRange(0, barSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->setAccessibleName(tr("Batch progress"));
    m_label = LabelText::plain(this, QStringLiteral("batchProgressLabel"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_bar, 1);
    layout->addWidget(m_label);
}

void BatchProgressView::refresh(const ProcessingViewModel &model)
{
    setVisible(model.isProcessing());
    // The hidden bar and label keep their last values until a refresh during the next batch
    // replaces them.
    if (!model.isProcessing())
        return;
    // Truncated, not rounded: 0.9996 gives 999, so the bar is full only at a fraction of 1.
    const int value = int(model.batchProgress().fraction * barSteps);
    if (m_bar->value() != value)
        m_bar->setValue(value);
    LabelText::set(m_label, WindowTitle::progress(model));
}

} // namespace Quorvel
