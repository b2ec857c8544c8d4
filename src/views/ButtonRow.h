#pragma once

#include <QWidget>

#include <memory>

namespace Quorvel {

class ActionButton;
class ProcessingViewModel;

// "Remove Stars", and "Cancel" while a batch runs.
class ButtonRow : public QWidget
{
    Q_OBJECT

public:
    explicit ButtonRow(std::shared_ptr<ProcessingViewModel> model, QWidget *parent = nullptr);

    void refresh();
    // The controls Tab visits, left to right.
    QList<QWidget *> focusOrder() const;

private:
    std::shared_ptr<ProcessingViewModel> m_model;
    ActionButton *m_removeStars;
    ActionButton *m_cancel;
};

} // namespace Quorvel
