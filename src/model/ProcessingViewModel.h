#pragma once

#include "model/ConsoleText.h"
#include "model/FileLocation.h"
#include "model/ToolProgress.h"
#include "runner/MainThreadTask.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QEventLoopLocker;

namespace Quorvel {

class FileAccess;

// What the file-open dialog hands back: the chosen files in the dialog's order, or a failure.
struct FilePickerFailure
{
    QString message;
};
using FilePickerOutcome = std::variant<QList<FileLocation>, FilePickerFailure>;

// How far the running batch has come.
struct BatchProgress
{
    int position = 0; // the running file's place in the batch, from 1; 0 before the first starts
    int total = 0;    // files in the batch; 0 when no batch runs
    double fraction = 0; // files finished plus the running file's share, over the total: 0 to 1
};

// The model behind one window: the queue, the stride, the results of the last batch, the
// overwrite flags, the console text, the status line and the running batch.
//
// Observers connect to objectWillChange(), which is emitted before every assignment and every
// in-place change of a published field (equal values and no-op removals included). It carries
// no data: observers re-read what they show, typically in a redraw queued on the event loop.
//
// Everything runs on the main thread. Create models with std::make_shared: a running batch
// keeps its model alive through a shared reference, so closing a window does not stop it.
class ProcessingViewModel : public QObject, public std::enable_shared_from_this<ProcessingViewModel>
{
    Q_OBJECT

public:
    inline static const QString outputSuffix = QStringLiteral("-quorvel");
    inline static const QString maskSuffix = QStringLiteral("-quorvel-mask");

    explicit ProcessingViewModel(std::shared_ptr<FileAccess> fileAccess = {});
    ~ProcessingViewModel() override;

    // Published state.
    const QList<FileLocation> &selectedFileURLs() const { return m_selectedFileURLs; }
    const QString &strideText() const { return m_strideText; }
    bool isProcessing() const { return m_isProcessing; }
    const QString &renderedOutput() const { return m_console.text(); }
    const QString &statusMessage() const { return m_statusMessage; }
    bool showFilePicker() const { return m_showFilePicker; }
    const QHash<FileLocation, bool> &fileResults() const { return m_fileResults; }
    const QSet<FileLocation> &outputOverwrites() const { return m_outputOverwrites; }
    const QSet<FileLocation> &maskOverwrites() const { return m_maskOverwrites; }

    // The console with its finished part and clear count, for views that update incrementally.
    const ConsoleText &console() const { return m_console; }

    // Progress of the running batch, read from what the tool prints (published like the fields
    // above). The file whose tool runs now, if any:
    const std::optional<FileLocation> &runningFile() const { return m_runningFile; }
    // The last percentage the running tool printed on the line it is writing; none when that
    // line shows none (the row's bar is then indeterminate).
    std::optional<double> runningFilePercent() const { return m_toolProgress.currentLine(); }
    BatchProgress batchProgress() const;

    // Stride: the field writes every edit; Return calls validateStride().
    void setStrideText(const QString &text);
    std::optional<qint64> strideValue() const;
    void validateStride();

    // Output naming: the file written next to input with suffix inserted before the extension.
    static FileLocation quorvelURL(const FileLocation &input, const QString &suffix);

    // Console.
    void appendOutput(QStringView chunk);

    // Batch.
    void runQuorvel();
    void cancelProcessing();

    // File queue.
    void showPicker();
    void setShowFilePicker(bool shown); // the dialog lowers the flag when it closes
    void addFiles(const FilePickerOutcome &outcome);
    void removeFile(const FileLocation &location);
    void clearAll();

Q_SIGNALS:
    void objectWillChange();

private:
    void willChange() { Q_EMIT objectWillChange(); }

    void checkOverwrites(const FileLocation &input);
    void refreshOverwrites();
    void clearOutput();
    void clearResults();

    static std::function<void(const QString &)> outputHandler(std::weak_ptr<ProcessingViewModel> model, int position);
    static MainThreadTask runBatch(std::shared_ptr<ProcessingViewModel> self, QList<FileLocation> files,
                                   qint64 stride, std::unique_ptr<QEventLoopLocker> keepApplicationAlive);
    void finishBatch(bool cancelled, int succeeded, int failed, int total);
    void startFileProgress(const FileLocation &input, int position);
    void finishFileProgress();
    // Output of the tool run at position: shown in the console, and read for its percentage
    // unless a later file's tool runs by now.
    void appendToolOutput(int position, QStringView chunk);

    std::shared_ptr<FileAccess> m_fileAccess;

    QList<FileLocation> m_selectedFileURLs;
    QString m_strideText;
    bool m_isProcessing = false;
    ConsoleText m_console; // renderedOutput, with renderedPrefix and currentLineRaw inside
    QString m_statusMessage;
    bool m_showFilePicker = false;
    QHash<FileLocation, bool> m_fileResults;
    QSet<FileLocation> m_outputOverwrites;
    QSet<FileLocation> m_maskOverwrites;
    std::optional<MainThreadTask> m_processingTask;

    // The running batch's progress.
    int m_batchTotal = 0;
    int m_batchFinished = 0;
    int m_runningPosition = 0;
    std::optional<FileLocation> m_runningFile;
    ToolProgress m_toolProgress;
};

} // namespace Quorvel
