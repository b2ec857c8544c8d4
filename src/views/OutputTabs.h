#pragma once

#include "model/FileLocation.h"

#include <QTabWidget>

#include <memory>

namespace Quorvel {

class OutputArea;
class PreviewPanel;
class ProcessingViewModel;

// The right column: the console with the batch's progress and summary, and the preview of the
// file selected in the queue, as two tabs.
//
// A batch that starts brings the console forward; a click on a file whose stars were removed
// brings its preview. The preview reads the files only while its tab is shown, and again after
// a new run of the file succeeded.
class OutputTabs : public QTabWidget
{
    Q_OBJECT

public:
    explicit OutputTabs(std::shared_ptr<ProcessingViewModel> model, QWidget *parent = nullptr);

    OutputArea *outputArea() const { return m_output; }
    PreviewPanel *previewPanel() const { return m_preview; }

    void refresh();
    // The file selected in the queue; empty for none.
    void setSelectedFile(const FileLocation &file);
    // Shows the preview when the selected file has a result to compare, with the keys of the
    // compare view at hand.
    void showPreviewOfSelection();
    // The same without the focus: stepping through the queue from the keyboard goes on.
    void bringPreviewOfSelectionForward();

private:
    bool selectionSucceeded() const;
    QString whyNoPreview() const;
    void syncPreview();

    std::shared_ptr<ProcessingViewModel> m_model;
    OutputArea *m_output;
    PreviewPanel *m_preview;
    FileLocation m_selected;
    bool m_wasProcessing = false;
};

} // namespace Quorvel
