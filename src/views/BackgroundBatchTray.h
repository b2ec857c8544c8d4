#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace Quorvel {

class ProcessingViewModel;

// A system tray entry that stands for a batch whose own window was closed: the progress in its
// tooltip and menu, and a Cancel. It goes away when the batch ends.
class BackgroundBatchTray : public QObject
{
    Q_OBJECT

public:
    explicit BackgroundBatchTray(std::shared_ptr<ProcessingViewModel> model, QObject *parent = nullptr);
    ~BackgroundBatchTray() override;

private:
    void scheduleRefresh();
    void refresh();

    std::shared_ptr<ProcessingViewModel> m_model;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon;
    QAction *m_progress;
    bool m_refreshPending = false;
};

} // namespace Quorvel
