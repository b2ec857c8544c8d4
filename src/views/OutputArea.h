#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace Quorvel {

class ConsoleView;
class ProcessingViewModel;

// The right column: progress while a batch runs, the summary of the last batch, and the
// console with everything the tool printed.
class OutputArea : public QWidget
{
    Q_OBJECT

public:
    explicit OutputArea(QWidget *parent = nullptr);

    void refresh(const ProcessingViewModel &model);
    ConsoleView *console() const { return m_console; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyFonts();
    void applyStatus(const QString &message);

    QWidget *m_progressRow;
    QProgressBar *m_busy;
    QLabel *m_processing;
    QWidget *m_statusLine;
    QLabel *m_statusIcon;
    QLabel *m_statusText;
    ConsoleView *m_console;
    std::optional<QString> m_shownStatus;
};

} // namespace Quorvel
