#include "runner/QuorvelRunner.h"

#include <QDir>
#include <QMetaObject>
#include <QTimer>

namespace Quorvel::QuorvelRunner {

namespace {
std::optional<std::chrono::milliseconds> overriddenTerminateGrace;
} // namespace

void Testing::overrideTerminateGrace(std::optional<std::chrono::milliseconds> grace)
{
    overriddenTerminateGrace = grace;
}

const char *Error::what() const noexcept
{
    m_what = errorDescription().toUtf8();
    return m_what.constData();
}

QString RunError::errorDescription() const
{
    switch (m_code) {
    case resourcesNotFound:
        break;
    }
    return QStringLiteral("Quorvel2 resources not found in app bundle");
}

QStringList arguments(const QString &input, const QString &output, const QString &mask, qint64 stride,
                      const QString &weightsPath)
{
    return {QStringLiteral("-s"), QString::number(stride), QStringLiteral("-i"), input,
            QStringLiteral("-o"), output,                  QStringLiteral("-m"), mask,
            QStringLiteral("-w"), weightsPath};
}

RunOperation::RunOperation(QString input, QString output, QString mask, qint64 stride, OutputHandler onOutput)
    : m_input(std::move(input)), m_output(std::move(output)), m_mask(std::move(mask)), m_stride(stride),
      m_onOutput(std::move(onOutput))
{
}

RunOperation::~RunOperation()
{
    // The cancel action refers to the process, so it goes first.
    m_cancelAction.reset();
}

bool RunOperation::suspend(std::coroutine_handle<> caller, std::stop_token stopToken)
{
    const std::optional<QString> resources = resourceDirectory();
    if (!resources) {
        m_error = std::make_exception_ptr(RunError(RunError::resourcesNotFound));
        return false;
    }
    const QDir toolDir(QDir(*resources).filePath(toolDirectoryName));

    m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    process->setProgram(toolDir.filePath(executableName));
    process->setWorkingDirectory(toolDir.path());
    process->setArguments(arguments(m_input, m_output, m_mask, m_stride, toolDir.filePath(weightsFileName)));
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);

    // Both streams are read as soon as the event loop sees data. A pipe hands over whatever the
    // tool has written so far, so blocks start and end anywhere, even inside a character; each
    // stream has its own decoder that carries such a split over to its next block.
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [this, process] { deliverChunk(m_stdoutDecoder, process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [this, process] { deliverChunk(m_stderrDecoder, process->readAllStandardError()); });
    QObject::connect(process, &QProcess::finished, process,
                     [this](int exitCode, QProcess::ExitStatus exitStatus) { finished(exitCode, exitStatus); });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failedToStart();
    });

    // In force until the caller resumes. Registered on an already cancelled task it runs at once,
    // finds nothing running and does nothing: the tool then runs to its end. Whatever thread
    // cancels, the termination itself happens on the process's own.
    m_cancelAction.emplace(stopToken, std::function<void()>([this, process] {
                               QMetaObject::invokeMethod(process, [this] { terminate(); });
                           }));

    m_caller = caller;
    process->start(QIODevice::ReadOnly);
    return true;
}

void RunOperation::terminate()
{
    // A process still "starting" exists already: the start forked it, only the news that its
    // program is loaded has not been handled yet.
    QProcess *process = m_process.get();
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    const std::chrono::milliseconds grace = overriddenTerminateGrace.value_or(terminateGrace);
    QTimer::singleShot(grace, Qt::PreciseTimer, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

void RunOperation::deliverChunk(Utf8StreamDecoder &decoder, const QByteArray &block)
{
    if (block.isEmpty())
        return;
    const QString text = decoder.decode(block);
    if (!text.isEmpty() && m_onOutput)
        m_onOutput(text);
}

void RunOperation::finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // QProcess has already handed out what was in the pipes when the tool ended; whatever is
    // still buffered, and a character cut off by the end of a stream, is the remainder.
    QString remaining = m_stdoutDecoder.decode(m_process->readAllStandardOutput());
    remaining += m_stdoutDecoder.finish();
    remaining += m_stderrDecoder.decode(m_process->readAllStandardError());
    remaining += m_stderrDecoder.finish();

    m_result = Result{exitCode, exitStatus == QProcess::CrashExit, remaining};
    // Queued behind every chunk the output handler has posted, so the caller sees all of a
    // tool's output before its result.
    postToMainThread(m_caller);
}

void RunOperation::failedToStart()
{
    m_error = std::make_exception_ptr(LaunchError(m_process->errorString()));
    postToMainThread(m_caller);
}

Result RunOperation::await_resume()
{
    m_cancelAction.reset();
    if (m_error)
        std::rethrow_exception(m_error);
    return std::move(*m_result);
}

} // namespace Quorvel::QuorvelRunner
