/*
 * Shows one queued file: its name, the names of the output and mask files, its result and its
 * progress. The names are set once in the constructor, as the file of a row does not change;
 * everything that depends on the batch is read from the model again in refresh, which the owning
 * list calls. Fonts are handled apart from that, by applyFonts at construction and on each later
 * font change. The row does not select itself but emits clicked and leaves that to the list.
 */
#include "views/FileRowView.h"

#include "views/IconButton.h"
#include "views/LabelText.h"
#include "views/ThemeFonts.h"
#include "views/WrappingLabel.h"

#include "model/ProcessingViewModel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>

#include <cmath>

namespace Quorvel {

namespace {
// Made without a parent: addLayout hands each line to the row's vertical layout, which then owns
// it.
QHBoxLayout *line(int spacing)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QLabel *wrapping(QWidget *parent, const QString &objectName)
{
    auto *label = new WrappingLabel(parent);
    label->setObjectName(objectName);
    return label;
}
} // namespace

FileRowView::FileRowView(std::shared_ptr<ProcessingViewModel> model, FileLocation location, QWidget *parent)
    : RoundedPanel(4, false, parent), m_model(std::move(model)), m_location(std::move(location))
{
    setObjectName(QStringLiteral("fileRow"));
    m_name = wrapping(this, QStringLiteral("fileName"));
    m_result = LabelText::plain(this, QStringLiteral("resultMark"));
    m_remove = new IconButton(Symbol::XmarkCircleFill, NamedColor::Secondary, this);
    m_remove->setObjectName(QStringLiteral("removeButton"));
    m_remove->setAccessibleName(tr("Remove from queue"));
    m_output = wrapping(this, QStringLiteral("outputName"));
    m_outputOverwrite = LabelText::plain(this, QStringLiteral("outputOverwrite"));
    m_mask = wrapping(this, QStringLiteral("maskName"));
    m_maskOverwrite = LabelText::plain(this, QStringLiteral("maskOverwrite"));
    m_outputOverwrite->setText(tr("(overwrite)"));
    m_maskOverwrite->setText(tr("(overwrite)"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("fileProgress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progress->setAccessibleName(tr("Progress of this file"));

    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(6, 6, 6, 6);
    rows->setSpacing(2);
    QHBoxLayout *first = line(6);
    first->addWidget(m_name);
    first->addWidget(m_result, 0, Qt::AlignTop);
    // The stretch takes the spare width, so the result mark stays beside the name while the remove
    // button sits at the right edge.
    first->addStretch(1);
    first->addWidget(m_remove, 0, Qt::AlignTop);
    rows->addLayout(first);
    QHBoxLayout *second = line(4);
    second->addWidget(m_output);
    second->addWidget(m_outputOverwrite, 0, Qt::AlignTop);
    second->addStretch(1);
    rows->addLayout(second);
    QHBoxLayout *third = line(4);
    third->addWidget(m_mask);
    third->addWidget(m_maskOverwrite, 0, Qt::AlignTop);
    third->addStretch(1);
    rows->addLayout(third);
    rows->addSpacing(2);
    rows->addWidget(m_progress);

    // The names are user data: they go in as plain strings, never through a format that could
    // substitute a "%1" inside them.
    m_name->setText(m_location.lastPathComponent());
    m_output->setText(
        tr("  Output: %1")
            .arg(ProcessingViewModel::quorvelURL(m_location, ProcessingViewModel::outputSuffix).lastPathComponent()));
    m_mask->setText(
        tr("  Mask: %1")
            .arg(ProcessingViewModel::quorvelURL(m_location, ProcessingViewModel::maskSuffix).lastPathComponent()));

    applyFonts();
    // Only asks the model to drop the file. The row itself goes later, when the list compares its
    // rows with the queue.
    connect(m_remove, &QAbstractButton::clicked, this, [this] { m_model->removeFile(m_location); });
    refresh();
}

QWidget *FileRowView::removeButton() const
{
    return m_remove;
}

// The labels get fonts of their own, derived from the row's font, so a change to the row's font
// has to be worked out for them again here. The flag stops changeEvent from calling this method
// again while the fonts are being set.
void FileRowView::applyFonts()
{
    m_applyingFonts = true;
    const QFont body = font();
    const QFont rowFont = ThemeFonts::captionMonospaced(body);
    m_name->setFont(ThemeFonts::medium(rowFont));
    m_result->setFont(ThemeFonts::medium(rowFont));
    m_output->setFont(rowFont);
    m_mask->setFont(rowFont);
    m_outputOverwrite->setFont(ThemeFonts::caption(body));
    m_maskOverwrite->setFont(ThemeFonts::caption(body));
    m_applyingFonts = false;
}

void FileRowView::refresh()
{
    const ProcessingViewModel &model = *m_model;
    const bool processing = model.isProcessing();
    // There are three cases: no entry means the file has no result yet and the mark is hidden,
    // true shows "Success" and false shows "Failed".
    const auto result = model.fileResults().constFind(m_location);
    const bool hasResult = result != model.fileResults().cend();

    m_result->setVisible(hasResult);
    if (hasResult) {
        LabelText::set(m_result, *result ? tr("Success") : tr("Failed"));
        ThemeColors::tint(m_result, *result ? NamedColor::Green : NamedColor::Red);
    }
    // Marks describe what the next run would replace; during and right after a run they would
    // only repeat what the run itself just wrote.
    const bool marksAllowed = !processing && !hasResult;
    m_outputOverwrite->setVisible(marksAllowed && model.outputOverwrites().contains(m_location));
    m_maskOverwrite->setVisible(marksAllowed && model.maskOverwrites().contains(m_location));
    // Tinted on every refresh, not just once, because ContentView also schedules a redraw when the
    // palette changes and the colours have to follow it.
    ThemeColors::tint(m_outputOverwrite, NamedColor::Orange);
    ThemeColors::tint(m_maskOverwrite, NamedColor::Orange);
    m_remove->setEnabled(!processing);

    // Compared by location, so the bar shows only on the row of the file being worked on and
    // disappears once the model names another.
    const bool running = model.runningFile() == m_location;
    m_progress->setVisible(running);
    if (running) {
        // Without a figure on the tool's current line the bar just shows that work goes on.
        const std::optional<double> percent = model.runningFilePercent();
        // In Qt a progress bar whose range is 0 to 0 shows a busy indicator; a maximum of 100
        // brings the ordinary bar back as soon as there is a percentage.
        const int maximum = percent ? 100 : 0;
        if (m_progress->maximum() != maximum)
            m_progress->setRange(0, maximum);
        // Rounded down, so that 99.9 shows as 99 and the bar is not full before the tool reports
        // 100.
        const int value = percent ? int(std::floor(*percent)) : 0;
        if (percent && m_progress->value() != value)
            m_progress->setValue(value);
    }
}

// Reacts to the press, not the release, and to the left button only; other buttons go on to the
// base class and leave the selection alone.
void FileRowView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    RoundedPanel::mousePressEvent(event);
}

void FileRowView::changeEvent(QEvent *event)
{
    // The base class gets the event in either case; the flag only holds back a nested applyFonts.
    if (event->type() == QEvent::FontChange && !m_applyingFonts)
        applyFonts();
    RoundedPanel::changeEvent(event);
}

} // namespace Quorvel
