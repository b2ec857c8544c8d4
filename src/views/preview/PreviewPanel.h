#pragma once

#include "model/FileLocation.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QToolButton;

namespace Quorvel {

class CompareView;
class PreviewLoader;
struct PreviewPart;

// A queued file beside its result: the compare view with the controls for its modes, the mask
// and the zoom, and a line that tells what is shown. Reads the files off the main thread.
class PreviewPanel : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewPanel(QWidget *parent = nullptr);

    // Reads input with the starless image and the mask a run writes next to it.
    void showResult(const FileLocation &input);
    // Nothing to compare; message says why.
    void showNothing(const QString &message);

    const FileLocation &shownInput() const { return m_input; }
    CompareView *compareView() const { return m_view; }
    bool isLoading() const;

Q_SIGNALS:
    // Every picture of the file shown, or its error, has arrived.
    void loaded();

private:
    void receivePart(const PreviewPart &part);
    void refreshControls();

    PreviewLoader *m_loader;
    CompareView *m_view;
    QToolButton *m_split;
    QToolButton *m_blink;
    QCheckBox *m_mask;
    QToolButton *m_fit;
    QToolButton *m_actualSize;
    QLabel *m_zoom;
    QLabel *m_status;
    FileLocation m_input;
    QString m_dataKind;
};

} // namespace Quorvel
