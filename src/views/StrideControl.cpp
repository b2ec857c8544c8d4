/*
 * Ties a text field to the model's stride text in both directions. Each edit goes to the model as
 * raw text, valid or not, and refresh brings the model's text, validity and processing state back
 * to the widgets. Nothing here listens to the model, so its changes show only once refresh is
 * called.
 */
#include "views/StrideControl.h"

#include "views/LabelText.h"
#include "views/ThemeColors.h"
#include "views/ThemeFonts.h"

#include "model/ProcessingViewModel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>

namespace Quorvel {

StrideControl::StrideControl(std::shared_ptr<ProcessingViewModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("strideControl"));
    m_label = LabelText::plain(this, QStringLiteral("strideLabel"));
    m_label->setText(tr("Stride:"));
    m_label->setFont(ThemeFonts::medium(font()));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("strideField"));
    m_field->setPlaceholderText(tr("stride"));
    m_field->setFixedWidth(80);
    m_hint = LabelText::plain(this, QStringLiteral("strideHint"));
    m_hint->setText(tr("Must be even, 2-512"));
    m_hint->setFont(ThemeFonts::caption(font()));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_label);
    layout->addWidget(m_field);
    layout->addWidget(m_hint);

    // textEdited, not textChanged: the redraw's own setText must not echo back into the model.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { m_model->setStrideText(text); });
    // Half-typed text is normal while editing, so validation is requested only when Return is
    // pressed.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_model->validateStride(); });
    // Needs a non-null model and all three child widgets, so it ends the constructor.
    refresh();
}

void StrideControl::refresh()
{
    // Writing the same text back would move the caret to the end while the user types.
    if (m_field->text() != m_model->strideText())
        m_field->setText(m_model->strideText());
    m_field->setEnabled(!m_model->isProcessing());
    // The hint follows the parsed value: no value means that the current text is not a valid
    // stride.
    m_hint->setVisible(!m_model->strideValue().has_value());
    ThemeColors::tint(m_hint, NamedColor::Red);
}

QList<QWidget *> StrideControl::focusOrder() const
{
    return {m_field};
}

void StrideControl::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Both labels have fonts derived from this widget's, so a change of the base font means
        // deriving them again. Only the children's fonts are set, so this does not trigger itself.
        m_label->setFont(ThemeFonts::medium(font()));
        m_hint->setFont(ThemeFonts::caption(font()));
    }
    QWidget::changeEvent(event);
}

} // namespace Quorvel
