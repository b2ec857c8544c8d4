/*
 * Stacks a busy row, a status line and the console, and fills them from the model on each refresh.
 * The status text and icon are costly to restyle, so applyStatus runs only when the message
 * differs from m_shownStatus. Font, palette and style changes clear that cache instead of
 * redrawing at once, which leaves the restyling to the next refresh.
 */
#include "views/OutputArea.h"

#include "views/ConsoleView.h"
#include "views/LabelText.h"
#include "views/RoundedPanel.h"
#include "views/StatusStyle.h"
#include "views/ThemeFonts.h"

#include "model/ProcessingViewModel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>

namespace Quorvel {

OutputArea::OutputArea(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("outputArea"));

    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(QStringLiteral("progressRow"));
    m_busy = new QProgressBar(m_progressRow);
    m_busy->setObjectName(QStringLiteral("busyIndicator"));
    // An empty range puts the bar in its indeterminate state, so it needs no progress values.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(48, 10);
    m_processing = LabelText::plain(m_progressRow, QStringLiteral("processingLabel"));
    m_processing->setText(tr("Processing..."));
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    progressLayout->addWidget(m_busy);
    progressLayout->addWidget(m_processing);
    progressLayout->addStretch(1);

    m_statusLine = new QWidget(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusIcon = LabelText::plain(m_statusLine, QStringLiteral("statusIcon"));
    m_statusText = LabelText::plain(m_statusLine, QStringLiteral("statusText"));
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *statusLayout = new QHBoxLayout(m_statusLine);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    statusLayout->addWidget(m_statusIcon);
    statusLayout->addWidget(m_statusText, 1);

    auto *panel = new RoundedPanel(6, true, this);
    panel->setObjectName(QStringLiteral("consolePanel"));
    m_console = new ConsoleView(panel);
    auto *panelLayout = new QVBoxLayout(panel);
    // The one-pixel margin keeps the console from covering the outline that the panel paints along
    // its edge.
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->addWidget(m_console);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_progressRow);
    layout->addWidget(m_statusLine);
    layout->addWidget(panel, 1);
    // Comes last because it needs m_statusText to exist.
    applyFonts();
}

void OutputArea::refresh(const ProcessingViewModel &model)
{
    m_progressRow->setVisible(model.isProcessing());
    ThemeColors::tint(m_processing, NamedColor::Secondary);
    m_statusLine->setVisible(!model.statusMessage().isEmpty());
    // An unset m_shownStatus differs from every message, the empty one included, so a reset always
    // leads to applyStatus.
    if (m_shownStatus != model.statusMessage())
        applyStatus(model.statusMessage());
    m_console->refresh(model.console());
}

void OutputArea::applyStatus(const QString &message)
{
    // An empty message is recorded as well, or each refresh would come back here. The old text and
    // icon can stay, since refresh hides the line.
    m_shownStatus = message;
    if (message.isEmpty())
        return;
    const NamedColor color = StatusStyle::statusColor(message);
    ThemeColors::tint(m_statusText, color);
    LabelText::set(m_statusText, message);
    // The icon is as high as a line of the status text, so the headline font must be set before
    // this is measured.
    const int side = m_statusText->fontMetrics().height();
    const QIcon icon = SymbolIcon::icon(StatusStyle::statusIcon(message), ThemeColors::color(color, palette()));
    m_statusIcon->setPixmap(icon.pixmap(QSize(side, side), devicePixelRatioF()));
    m_statusIcon->setProperty("symbol", SymbolIcon::name(StatusStyle::statusIcon(message)));
}

void OutputArea::applyFonts()
{
    // Derived from this widget's font and not from the label's own, so repeated calls do not build
    // on an earlier result.
    m_statusText->setFont(ThemeFonts::headline(font()));
    // The icon was sized for the old font and has to be drawn again.
    m_shownStatus.reset();
}

void OutputArea::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        applyFonts();
    // The icon is a pixmap in the status colour of the palette it was drawn for.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_shownStatus.reset();
    QWidget::changeEvent(event);
}

} // namespace Quorvel
