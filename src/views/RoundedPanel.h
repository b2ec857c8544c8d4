#pragma once

#include <QWidget>

namespace Quorvel {

// A plain container painted in the text-background colour with rounded corners and, when asked,
// a faint outline.
class RoundedPanel : public QWidget
{
    Q_OBJECT

public:
    RoundedPanel(qreal radius, bool outlined, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    bool m_outlined;
};

} // namespace Quorvel
