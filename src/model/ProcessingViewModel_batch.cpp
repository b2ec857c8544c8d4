/*
 * Runs the quorvel2 tool over the queued files one after another and turns its output into a log,
 * a progress fraction and a result per file. runQuorvel starts the coroutine runBatch, which
 * brackets each tool run with startFileProgress and finishFileProgress and hands its counts to
 * finishBatch. Chunks of output are queued to the main thread, where appendToolOutput feeds the
 * log and the percentage reader. The batch total, finished count and running position are shared
 * with batchProgress, which derives the fraction from them on demand.
 */
#include "model/ProcessingViewModel.h"
#include "runner/QuorvelRunner.h"

#include <QCoreApplication>
#include <QEventLoopLocker>
#include <QMetaObject>

#include <algorithm>

namespace Quorvel {

void ProcessingViewModel::runQuorvel()
{
    // Without a valid stride or a queued file nothing is touched, so the results of the last batch
    // stay.
    const std::optional<qint64> stride = strideValue();
    if (!stride || m_selectedFileURLs.isEmpty())
        return;
    // The batch works on its own list, so changes to the queue while it runs do not shift its
    // positions or its total.
    QList<FileLocation> files = m_selectedFileURLs;

    willChange();
    m_isProcessing = true;
    willChange();
    m_statusMessage.clear();
    clearOutput();
    willChange();
    m_fileResults.clear();

    // A running batch keeps the application alive from this moment on: closing the last window
    // must not kill the tool half-way through writing its files.
    auto keepApplicationAlive = std::make_unique<QEventLoopLocker>();
    // The shared pointer is a coroutine parameter and lives in its frame, which keeps the model
    // alive while the batch runs.
    m_processingTask.emplace(runBatch(shared_from_this(), std::move(files), *stride, std::move(keepApplicationAlive)));
    m_processingTask->start();
}

void ProcessingViewModel::cancelProcessing()
{
    // The task is empty when no batch runs. Cancelling only asks: runBatch checks before each file
    // and otherwise waits for the runner to return.
    if (m_processingTask)
        m_processingTask->cancel();
}

BatchProgress ProcessingViewModel::batchProgress() const
{
    // A total of zero means no batch, and returning here also avoids dividing by it.
    BatchProgress progress;
    if (m_batchTotal == 0)
        return progress;
    progress.position = m_runningPosition;
    progress.total = m_batchTotal;
    // A file without a figure yet counts nothing of its own: the bar waits rather than guesses.
    const double running = m_runningFile ? m_toolProgress.lastPrinted().value_or(0.0) / 100.0 : 0.0;
    // With 1 of 4 files finished and the running one at 50%, this is (1 + 0.5) / 4 = 0.375.
    progress.fraction = std::clamp((m_batchFinished + running) / m_batchTotal, 0.0, 1.0);
    return progress;
}

void ProcessingViewModel::startFileProgress(const FileLocation &input, int position)
{
    // The position counts from 1. The percentage is reset so that the previous file's last figure
    // does not count for this one.
    willChange();
    m_runningFile = input;
    m_runningPosition = position;
    m_toolProgress.reset();
}

void ProcessingViewModel::finishFileProgress()
{
    // Failed and cancelled files pass through here too, so the bar counts files dealt with, not
    // files that succeeded.
    willChange();
    m_runningFile.reset();
    m_toolProgress.reset();
    ++m_batchFinished;
}

void ProcessingViewModel::appendToolOutput(int position, QStringView chunk)
{
    // A chunk still on its way when its tool ended can land after the next file started.
    if (m_runningFile && position == m_runningPosition)
        m_toolProgress.append(chunk);
    // A late chunk is kept out of the progress but still belongs in the log.
    appendOutput(chunk);
}

// Posts each chunk to the main thread's queue. Holds the model weakly: output that arrives
// after the model is gone is dropped.
QuorvelRunner::OutputHandler ProcessingViewModel::outputHandler(std::weak_ptr<ProcessingViewModel> model, int position)
{
    return [model = std::move(model), position](const QString &chunk) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, chunk, position] {
                // Locked here and not in the handler, so a chunk waiting in the queue does not
                // keep the model alive.
                if (const std::shared_ptr<ProcessingViewModel> alive = model.lock())
                    alive->appendToolOutput(position, chunk);
            },
            Qt::QueuedConnection);
    };
}

MainThreadTask ProcessingViewModel::runBatch(std::shared_ptr<ProcessingViewModel> self, QList<FileLocation> files,
                                             qint64 stride, [[maybe_unused]] std::unique_ptr<QEventLoopLocker> keepApplicationAlive)
{
    // keepApplicationAlive lives in the coroutine frame, so it is let go exactly when the batch ends.
    const std::stop_token cancelled = co_await MainThreadTask::stopToken();

    int succeeded = 0;
    int failed = 0;
    const int total = int(files.size());
    self->willChange();
    self->m_batchTotal = total;
    self->m_batchFinished = 0;
    self->m_runningPosition = 0;

    for (int i = 0; i < total; ++i) {
        if (cancelled.stop_requested())
            break;
        // The list lives in the coroutine frame and is not changed, so this reference stays valid
        // across the co_await.
        const FileLocation &input = files.at(i);
        const FileLocation output = quorvelURL(input, outputSuffix);
        const FileLocation mask = quorvelURL(input, maskSuffix);
        self->appendOutput(QStringLiteral("--- Processing: %1 (%2/%3) ---\n")
                               .arg(input.lastPathComponent(), QString::number(i + 1), QString::number(total)));

        self->startFileProgress(input, i + 1);
        const QuorvelRunner::OutputHandler onOutput = outputHandler(self, i + 1);
        // Stays empty when the runner throws. The error is reported further down, after
        // finishFileProgress has closed the file's progress on either path.
        std::optional<QuorvelRunner::Result> result;
        QString errorDescription;
        try {
            result = co_await QuorvelRunner::run(input.path(), output.path(), mask.path(), stride, onOutput);
        } catch (const QuorvelRunner::Error &error) {
            errorDescription = error.errorDescription();
        }
        // Passed on before finishFileProgress, while this position still counts as the running
        // one.
        if (result && !result->remainingOutput.isEmpty())
            self->appendToolOutput(i + 1, result->remainingOutput);
        self->finishFileProgress();

        if (!result) {
            self->appendOutput(QStringLiteral("Error: %1\n").arg(errorDescription));
            self->willChange();
            self->m_fileResults.insert(input, false);
            ++failed;
            continue;
        }
        // Unlike the other failures this ends the loop. The interrupted file counts as failed, and
        // the files after it get no result.
        if (result->wasCancelled) {
            self->appendOutput(QStringLiteral("Cancelled.\n"));
            self->willChange();
            self->m_fileResults.insert(input, false);
            ++failed;
            break;
        }
        if (result->exitCode != 0) {
            self->appendOutput(QStringLiteral("Error: quorvel2 exited with code %1\n").arg(result->exitCode));
            self->willChange();
            self->m_fileResults.insert(input, false);
            ++failed;
            continue;
        }
        self->willChange();
        self->m_fileResults.insert(input, true);
        ++succeeded;
    }

    self->finishBatch(cancelled.stop_requested(), succeeded, failed, total);
}

void ProcessingViewModel::finishBatch(bool cancelled, int succeeded, int failed, int total)
{
    // Cancellation takes precedence over the counts. Otherwise 2 successes and 1 failure out of 3
    // give "Warning: 2/3 succeeded, 1 failed."
    QString summary;
    if (cancelled)
        summary = QStringLiteral("Cancelled. %1/%2 completed.").arg(succeeded).arg(total);
    else if (failed == 0)
        summary = QStringLiteral("Done. %1/%2 succeeded.").arg(succeeded).arg(total);
    else if (succeeded > 0)
        summary = QStringLiteral("Warning: %1/%2 succeeded, %3 failed.").arg(succeeded).arg(total).arg(failed);
    else
        summary = QStringLiteral("Error: 0/%1 succeeded, %2 failed.").arg(total).arg(failed);

    willChange();
    m_statusMessage = summary;
    m_batchTotal = 0;
    m_batchFinished = 0;
    m_runningPosition = 0;
    refreshOverwrites();
    willChange();
    m_isProcessing = false;
    m_processingTask.reset();
}

} // namespace Quorvel
