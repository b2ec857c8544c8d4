/*
 * Shows a running batch in the system tray and lets the user cancel it. Each change signal from
 * the model leads to a queued refresh, which reads the model again and either updates the texts
 * or, once processing is over, removes the icon and this object.
 */
#include "views/BackgroundBatchTray.h"

#include "views/WindowTitle.h"

#include "model/ProcessingViewModel.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace Quorvel {

BackgroundBatchTray::BackgroundBatchTray(std::shared_ptr<ProcessingViewModel> model, QObject *parent)
    : QObject(parent), m_model(std::move(model)), m_menu(std::make_unique<QMenu>())
{
    m_progress = m_menu->addAction(QString());
    m_progress->setEnabled(false);
    QAction *cancel = m_menu->addAction(tr("Cancel Batch"));
    connect(cancel, &QAction::triggered, this, [this] { m_model->cancelProcessing(); });

    m_icon = new QSystemTrayIcon(QApplication::windowIcon(), this);
    m_icon->setContextMenu(m_menu.get());
    connect(m_model.get(), &ProcessingViewModel::objectWillChange, this, &BackgroundBatchTray::scheduleRefresh);
    refresh();
    m_icon->show();
}

BackgroundBatchTray::~BackgroundBatchTray()
{
    // Members are destroyed before QObject drops its connections, so a signal in between would
    // reach a half-destroyed object.
    disconnect(m_model.get(), nullptr, this, nullptr);
}

void BackgroundBatchTray::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, &BackgroundBatchTray::refresh, Qt::QueuedConnection);
}

void BackgroundBatchTray::refresh()
{
    // Cleared first, so a change announced from here on queues another refresh.
    m_refreshPending = false;
    if (!m_model->isProcessing()) {
        m_icon->hide();
        deleteLater();
        return;
    }
    const QString title = WindowTitle::of(*m_model);
    m_icon->setToolTip(title);
    m_progress->setText(title);
}

} // namespace Quorvel
