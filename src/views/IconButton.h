#pragma once

#include "views/SymbolIcon.h"
#include "views/ThemeColors.h"

#include <QAbstractButton>

namespace Quorvel {

// A borderless button that is nothing but a symbol in a named colour.
class IconButton : public QAbstractButton
{
    Q_OBJECT

public:
    IconButton(Symbol symbol, NamedColor color, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Symbol m_symbol;
    NamedColor m_color;
};

} // namespace Quorvel
