#pragma once

#include <QWidget>

namespace Quorvel {

// A plain container painted in the text-background colour with rounded corners and, when asked,
// a faint outline, or an outline in the highlight colour that marks it as the one selected.
class RoundedPanel : public QWidget
{
    Q_OBJECT

public:
    RoundedPanel(qreal radius, bool outlined, QWidget *parent = nullptr);

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    bool m_outlined;
    bool m_highlighted = false;
};

} // namespace Quorvel
