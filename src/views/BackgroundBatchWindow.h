#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;

namespace Quorvel {

class ActionButton;
class ProcessingViewModel;

// A small window that stands for a batch whose own window was closed, on desktops without a
// system tray: its progress and a Cancel. It closes itself when the batch ends. While the batch
// runs, closing it only minimises it, so the batch never runs unseen.
class BackgroundBatchWindow : public QWidget
{
    Q_OBJECT

public:
    explicit BackgroundBatchWindow(std::shared_ptr<ProcessingViewModel> model, QWidget *parent = nullptr);
    ~BackgroundBatchWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();

    std::shared_ptr<ProcessingViewModel> m_model;
    QLabel *m_progressText;
    QProgressBar *m_bar;
    ActionButton *m_cancel;
    bool m_refreshPending = false;
};

} // namespace Quorvel
