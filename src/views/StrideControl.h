#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;

namespace Quorvel {

class ProcessingViewModel;

// The stride field with its label and, while the text is no valid stride, a hint.
class StrideControl : public QWidget
{
    Q_OBJECT

public:
    explicit StrideControl(std::shared_ptr<ProcessingViewModel> model, QWidget *parent = nullptr);

    void refresh();
    // The controls Tab visits, top to bottom.
    QList<QWidget *> focusOrder() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    std::shared_ptr<ProcessingViewModel> m_model;
    QLabel *m_label;
    QLineEdit *m_field;
    QLabel *m_hint;
};

} // namespace Quorvel
