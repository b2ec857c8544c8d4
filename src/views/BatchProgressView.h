#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace Quorvel {

class ProcessingViewModel;

// The whole batch's progress while it runs: a bar and "2/5 - 40%" (files finished plus the
// running file's share, over the total).
class BatchProgressView : public QWidget
{
    Q_OBJECT

public:
    explicit BatchProgressView(QWidget *parent = nullptr);

    void refresh(const ProcessingViewModel &model);

private:
    QProgressBar *m_bar;
    QLabel *m_label;
};

} // namespace Quorvel
