#pragma once

#include <QLabel>

class QTextLayout;

namespace Quorvel {

// A plain-text label that wraps onto more lines when it is narrower than its text, breaking
// inside words where it must. Capture file names are often one long word
// ("Light_M42_180s_Bin1_gain100_0001.fits") that would otherwise push the rest of a row out
// of the fixed-width column.
class WrappingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out in lines at most width wide; returns the height they take.
    qreal layOut(QTextLayout &layout, qreal width) const;
};

} // namespace Quorvel
