/*
 * Compares before writing, so the same text may be passed on every redraw; a label's parent owns
 * it.
 */
#include "views/LabelText.h"

namespace Quorvel {

QLabel *LabelText::plain(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void LabelText::set(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace Quorvel
