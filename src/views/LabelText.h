#pragma once

#include <QLabel>

namespace Quorvel {

// Label helpers for views that redraw often: they touch a label only when something changes,
// so an unchanged redraw costs no relayout.
class LabelText
{
public:
    // A label that shows its text exactly as given, never as rich text.
    static QLabel *plain(QWidget *parent, const QString &objectName);
    static void set(QLabel *label, const QString &text);
};

} // namespace Quorvel
