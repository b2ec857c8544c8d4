/*
 * Shows one processed file beside its result and keeps the buttons and status line in step with
 * the compare view. showResult and showNothing are the two ways in: the first starts the loader on
 * three paths, the second stops it and leaves a message. Pictures come back one at a time through
 * receivePart, which passes them on to the view. The view owns the mode, zoom and mask state, and
 * refreshControls copies that state to the controls when a load starts, a part arrives or the view
 * reports a change.
 */
#include "views/preview/PreviewPanel.h"

#include "views/preview/CompareView.h"

#include "model/ProcessingViewModel.h"
#include "preview/PreviewLoader.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

#include <cmath>

namespace Quorvel {

namespace {
QToolButton *toolButton(const QString &text, const QString &toolTip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}
} // namespace

PreviewPanel::PreviewPanel(QWidget *parent) : QWidget(parent), m_loader(new PreviewLoader(this))
{
    setObjectName(QStringLiteral("previewPanel"));
    m_view = new CompareView(this);
    m_split = toolButton(tr("Split"), tr("Input on the left of the line, starless image on the right (S)"),
                         QStringLiteral("splitButton"), this);
    m_blink = toolButton(tr("Blink"), tr("Input and starless image in turn (Space)"), QStringLiteral("blinkButton"),
                         this);
    m_split->setCheckable(true);
    m_blink->setCheckable(true);
    m_mask = new QCheckBox(tr("Star mask"), this);
    m_mask->setObjectName(QStringLiteral("maskCheck"));
    m_mask->setToolTip(tr("Tints where star light was removed (M)"));
    m_fit = toolButton(tr("Fit"), tr("Fit to window (F)"), QStringLiteral("fitButton"), this);
    m_fit->setCheckable(true);
    m_actualSize = toolButton(tr("1:1"), tr("Actual size (1)"), QStringLiteral("actualSizeButton"), this);
    m_zoom = new QLabel(this);
    m_zoom->setObjectName(QStringLiteral("zoomLabel"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("previewStatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(6);
    controls->addWidget(m_split);
    controls->addWidget(m_blink);
    controls->addSpacing(8);
    controls->addWidget(m_mask);
    controls->addStretch(1);
    controls->addWidget(m_zoom);
    controls->addWidget(m_fit);
    controls->addWidget(m_actualSize);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(controls);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status);

    connect(m_split, &QToolButton::clicked, this, [this] { m_view->setMode(CompareView::Mode::Split); });
    // A click outside blink mode enters it; a click while already blinking calls flipBlink instead
    // of leaving the mode. The way back from these buttons is Split.
    connect(m_blink, &QToolButton::clicked, this, [this] {
        if (m_view->mode() == CompareView::Mode::Blink)
            m_view->flipBlink();
        else
            m_view->setMode(CompareView::Mode::Blink);
    });
    connect(m_mask, &QCheckBox::toggled, m_view, &CompareView::setMaskShown);
    connect(m_fit, &QToolButton::clicked, this, [this] {
        m_view->fitToWindow();
        refreshControls(); // a click on the checked button leaves it checked
    });
    connect(m_actualSize, &QToolButton::clicked, m_view, &CompareView::showActualSize);
    connect(m_view, &CompareView::viewChanged, this, &PreviewPanel::refreshControls);
    connect(m_loader, &PreviewLoader::partReady, this, &PreviewPanel::receivePart);
    connect(m_loader, &PreviewLoader::finished, this, &PreviewPanel::loaded);
    // This has to come last: showNothing ends in refreshControls, which uses the view and all the
    // controls created above.
    showNothing(tr("Select a file whose stars were removed to compare it with its result."));
}

void PreviewPanel::showResult(const FileLocation &input)
{
    m_input = input;
    m_dataKind.clear();
    // Both result paths are derived from the input's name, so /images/M42.tif is read together
    // with /images/M42-quorvel.tif and /images/M42-quorvel-mask.tif.
    const FileLocation output = ProcessingViewModel::quorvelURL(input, ProcessingViewModel::outputSuffix);
    const FileLocation mask = ProcessingViewModel::quorvelURL(input, ProcessingViewModel::maskSuffix);
    // The view is emptied before the load starts because receivePart compares a new input with the
    // one in the view. A reduced picture left from another file of the same size would be taken
    // for the reduced version of this one.
    m_view->clear(tr("Reading %1...").arg(input.lastPathComponent()));
    m_loader->load(input.path(), output.path(), mask.path());
    refreshControls();
}

void PreviewPanel::showNothing(const QString &message)
{
    // The loader is stopped before the view is emptied, so that a read still running does not go
    // on to fill it.
    m_loader->cancel();
    m_input = {};
    m_dataKind.clear();
    m_view->clear(message);
    refreshControls();
}

bool PreviewPanel::isLoading() const
{
    return m_loader->isLoading();
}

void PreviewPanel::receivePart(const PreviewPart &part)
{
    // An error for the output or the mask travels inside the picture, in the same place as the
    // "Reading the starless image..." text below, and the view receives it like any other part.
    ComparePicture picture{part.picture, part.reduced, part.error, part.fullSize};
    switch (part.role) {
    case PreviewPart::Role::Input: {
        // Without an input there is nothing to compare, so its error takes over the whole view.
        // The break still leads to refreshControls, which then finds no input shown and disables
        // the controls.
        if (!part.error.isEmpty()) {
            m_view->clear(part.error);
            break;
        }
        m_dataKind = part.stretched ? tr("stretched data, shown as it is")
                                    : tr("linear data, stretched for display");
        // The full picture in place of the reduced one keeps the place, the zoom and the
        // starless image already shown.
        const bool replacesReduced =
            m_view->input().isReducedOnly() && m_view->input().imageSize() == picture.imageSize();
        // The test for replacesReduced must be done before this call, because afterwards input()
        // returns the new picture and the old one can no longer be checked.
        m_view->setInput(picture);
        // The first picture of a file puts a waiting text where the starless image will go. The
        // full picture has to skip this, or it would wipe an output that has already arrived.
        if (!replacesReduced)
            m_view->setOutput(ComparePicture{{}, {}, tr("Reading the starless image..."), {}});
        break;
    }
    case PreviewPart::Role::Output:
        m_view->setOutput(picture);
        break;
    case PreviewPart::Role::Mask:
        m_view->setMask(picture);
        break;
    }
    refreshControls();
}

void PreviewPanel::refreshControls()
{
    const bool shown = m_view->input().isShown();
    const bool blink = m_view->mode() == CompareView::Mode::Blink;
    // The tool buttons are connected through clicked, which setChecked does not emit, so setting
    // them here does not call back into the view.
    m_split->setChecked(!blink);
    m_blink->setChecked(blink);
    m_fit->setChecked(shown && m_view->viewport().isFitted());
    // The casts give the list one element type; without them the loop could not deduce it from two
    // different pointer types.
    for (QWidget *control : {static_cast<QWidget *>(m_split), static_cast<QWidget *>(m_blink),
                             static_cast<QWidget *>(m_fit), static_cast<QWidget *>(m_actualSize)})
        control->setEnabled(shown);
    m_mask->setEnabled(shown && m_view->mask().isShown());
    {
        // The check box is connected through toggled, which setChecked does emit. The blocker
        // stops this update from being sent back to the view as if the user had made it.
        const QSignalBlocker block(m_mask);
        m_mask->setChecked(m_view->isMaskShown());
    }
    // A scale of 0.5 on a screen with a device pixel ratio of 2 reads as 100%: one screen pixel
    // for each image pixel.
    const CompareViewport &viewport = m_view->viewport();
    // The zoom in screen pixels per image pixel, fitted or not: "Fit" is the button beside it.
    m_zoom->setText(shown ? tr("%1%").arg(std::lround(viewport.scale() * devicePixelRatioF() * 100)) : QString());
    // The line is built in steps, for example "M42.tif: linear data, stretched for display" and
    // then the remark on the reduced image. It stays empty while no input is shown.
    QString status;
    if (!m_input.isEmpty() && shown)
        status = m_dataKind.isEmpty() ? m_input.lastPathComponent()
                                      : tr("%1: %2").arg(m_input.lastPathComponent(), m_dataKind);
    if (shown && (m_view->input().isReducedOnly() || m_view->output().isReducedOnly()))
        status += QLatin1Char(' ') + tr("(reduced; reading the full image...)");
    // The mask's note is added when there is a reason but no mask picture; once the mask is shown
    // its note is left out.
    if (shown && !m_view->mask().isShown() && !m_view->mask().note.isEmpty())
        status += QLatin1Char(' ') + m_view->mask().note;
    m_status->setText(status);
}

} // namespace Quorvel
