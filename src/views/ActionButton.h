#pragma once

#include "views/SymbolIcon.h"

#include <QPushButton>

#include <optional>

namespace Quorvel {

// A large push button for the window's main actions: either filled with the accent colour or
// a plain bordered one, optionally with a symbol before its title. Its title is readable on the
// accent of light and dark themes alike; Tab reaches it, a clear ring then shows it has the
// focus, and Return, Enter or Space press it.
class ActionButton : public QPushButton
{
    Q_OBJECT

public:
    enum class Look { Prominent, Bordered };

    ActionButton(Look look, const QString &title, QWidget *parent = nullptr);

    void setSymbol(Symbol symbol);
    Look look() const { return m_look; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int symbolSize() const;
    int contentWidth() const;

    Look m_look;
    std::optional<Symbol> m_symbol;
};

} // namespace Quorvel
