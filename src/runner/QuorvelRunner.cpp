#include "runner/QuorvelRunner.h"

#include <QDir>
#include <QMetaObject>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <unistd.h>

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
    if (!openPipes()) {
        m_error = std::make_exception_ptr(LaunchError(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    configureProcess(QDir(*resources).filePath(toolDirectoryName));

    // In force until the caller resumes. Registered on an already cancelled task it runs at once,
    // finds nothing running and does nothing: the tool then runs to its end. Whatever thread
    // cancels, the termination itself happens on the process's own.
    QProcess *process = m_process.get();
    m_cancelAction.emplace(stopToken, std::function<void()>([this, process] {
                               QMetaObject::invokeMethod(process, [this] { terminate(); });
                           }));

    m_caller = caller;
    process->start(QIODevice::ReadOnly);
    // The tool has its copies now (the start forks at once); ours must go, or the pipes would
    // never reach end of file.
    m_stdout.closeWriteEnd();
    m_stderr.closeWriteEnd();
    if (!m_resumed)
        startReading();
    return true;
}

bool RunOperation::openPipes()
{
    return m_stdout.open() && m_stderr.open();
}

void RunOperation::configureProcess(const QString &toolDirectory)
{
    const QDir toolDir(toolDirectory);
    m_process = std::make_unique<QProcess>();
    QProcess *process = m_process.get();
    process->setProgram(toolDir.filePath(executableName));
    process->setWorkingDirectory(toolDir.path());
    process->setArguments(arguments(m_input, m_output, m_mask, m_stride, toolDir.filePath(weightsFileName)));
    // The tool writes into the runner's own pipes, put in place between fork and exec; the
    // process object only starts it and reports how it ended.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    const int out = m_stdout.writeEnd();
    const int err = m_stderr.writeEnd();
    process->setChildProcessModifier([out, err] {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
    });

    QObject::connect(process, &QProcess::finished, process,
                     [this](int exitCode, QProcess::ExitStatus exitStatus) { finished(exitCode, exitStatus); });
    QObject::connect(process, &QProcess::errorOccurred, process, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failedToStart(process->errorString());
    });
}

void RunOperation::startReading()
{
    // Each stream has its own decoder, which carries a character split between two reads over
    // to the next one.
    const OutputPipe::TextHandler onText = [this](const QString &text) {
        if (m_onOutput)
            m_onOutput(text);
    };
    m_stdout.startReading(onText, [this] { pipeEnded(); });
    m_stderr.startReading(onText, [this] { pipeEnded(); });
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

void RunOperation::finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_ending = Result{exitCode, exitStatus == QProcess::CrashExit, QString()};
    if (m_stdout.atEnd() && m_stderr.atEnd())
        complete();
    else
        QTimer::singleShot(outputGrace, Qt::PreciseTimer, m_process.get(), [this] { outputGraceOver(); });
}

void RunOperation::pipeEnded()
{
    if (m_ending && m_stdout.atEnd() && m_stderr.atEnd())
        complete();
}

void RunOperation::outputGraceOver()
{
    if (m_resumed)
        return;
    m_stdout.readRemainingAndStop();
    m_stderr.readRemainingAndStop();
    complete();
}

void RunOperation::complete()
{
    if (m_resumed)
        return;
    m_resumed = true;
    m_result = std::move(*m_ending);
    // Everything read went out as it came; only a character cut off by the end of a stream is
    // left, standard output's first.
    m_result->remainingOutput = m_stdout.finish() + m_stderr.finish();
    m_stdout.stop();
    m_stderr.stop();
    // Queued behind every chunk the output handler has posted, so the caller sees all of a
    // tool's output before its result.
    postToMainThread(m_caller);
}

void RunOperation::failedToStart(const QString &description)
{
    if (m_resumed)
        return;
    m_resumed = true;
    m_stdout.stop();
    m_stderr.stop();
    m_error = std::make_exception_ptr(LaunchError(description));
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
