#pragma once

#include "views/RoundedPanel.h"

#include "model/FileLocation.h"

#include <memory>

class QLabel;
class QProgressBar;

namespace Quorvel {

class IconButton;
class ProcessingViewModel;

// One queued file: its name and result, where its output and mask will go and whether they
// would replace existing files, a button that takes it off the queue, and while its tool runs a
// bar with the percentage the tool last printed. A click selects it, for the preview.
class FileRowView : public RoundedPanel
{
    Q_OBJECT

public:
    FileRowView(std::shared_ptr<ProcessingViewModel> model, FileLocation location, QWidget *parent = nullptr);

    const FileLocation &location() const { return m_location; }
    void refresh();
    QWidget *removeButton() const;

Q_SIGNALS:
    void clicked();

protected:
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void applyFonts();

    std::shared_ptr<ProcessingViewModel> m_model;
    FileLocation m_location;
    QLabel *m_name;
    QLabel *m_result;
    IconButton *m_remove;
    QLabel *m_output;
    QLabel *m_outputOverwrite;
    QLabel *m_mask;
    QLabel *m_maskOverwrite;
    QProgressBar *m_progress;
    bool m_applyingFonts = false;
};

} // namespace Quorvel
