/*
 * Offers the buttons that start and cancel a batch, passing clicks straight to the model. A click
 * does not update the buttons itself, and nothing here listens to the model, so the owner must
 * call refresh() when the selection, the stride or the processing state changes.
 */
#include "views/ButtonRow.h"

#include "views/ActionButton.h"

#include "model/ProcessingViewModel.h"

#include <QBoxLayout>

namespace Quorvel {

ButtonRow::ButtonRow(std::shared_ptr<ProcessingViewModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("buttonRow"));
    m_removeStars = new ActionButton(ActionButton::Look::Prominent, tr("Remove Stars"), this);
    m_removeStars->setObjectName(QStringLiteral("removeStarsButton"));
    m_removeStars->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_cancel = new ActionButton(ActionButton::Look::Bordered, tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_removeStars, 1);
    layout->addWidget(m_cancel);

    connect(m_removeStars, &QPushButton::clicked, this, [this] { m_model->runQuorvel(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model->cancelProcessing(); });
    // New buttons start out enabled and not hidden, so the model's state has to be applied once
    // here.
    refresh();
}

QList<QWidget *> ButtonRow::focusOrder() const
{
    return {m_removeStars, m_cancel};
}

void ButtonRow::refresh()
{
    const ProcessingViewModel &model = *m_model;
    m_removeStars->setEnabled(!model.selectedFileURLs().isEmpty() && model.strideValue().has_value() &&
                              !model.isProcessing());
    // The layout gives a hidden widget no room, so the start button fills the whole row while no
    // batch runs.
    m_cancel->setVisible(model.isProcessing());
}

} // namespace Quorvel
