#pragma once

#include "runner/MainThreadTask.h"
#include "runner/OutputPipe.h"
#include "runner/ResourceDirectory.h"

#include <QProcess>
#include <QString>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace Quorvel::QuorvelRunner {

inline const QString toolDirectoryName = QStringLiteral("Quorvel2");
inline const QString executableName = QStringLiteral("quorvel2");
inline const QString weightsFileName = QStringLiteral("Quorvel2_weights.pt");

// How long a cancelled tool has after SIGTERM to end by itself, cleaning up as it likes, before
// SIGKILL ends it: a tool that ignores SIGTERM must not keep the batch, and the app, for ever.
inline constexpr std::chrono::milliseconds terminateGrace{10'000};
// How long the pipes are read on after the tool has ended: a helper process it left behind may
// still print, or may hold the pipes open for ever.
inline constexpr std::chrono::milliseconds outputGrace{2'000};

namespace Testing {
// For tests only: replaces terminateGrace, so that the step to SIGKILL can be tested without
// waiting ten seconds each time. nullopt restores terminateGrace.
void overrideTerminateGrace(std::optional<std::chrono::milliseconds> grace);
} // namespace Testing

// How one run of the tool ended.
struct Result
{
    // The exit status, or the signal number when a signal ended the tool.
    int exitCode = 0;
    // True exactly when a signal the tool did not handle ended it, whoever sent the signal.
    bool wasCancelled = false;
    // Output not handed to the output handler: everything read goes out as it comes, so this is
    // at most a character cut off by the end of standard output, then of standard error, as U+FFFD.
    QString remainingOutput;
};

// Base of the errors a run throws; errorDescription() is the text shown to the user.
class Error : public std::exception
{
public:
    virtual QString errorDescription() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// The runner's own error.
class RunError final : public Error
{
public:
    enum Code { resourcesNotFound };

    explicit RunError(Code code = resourcesNotFound) : m_code(code) {}
    Code code() const { return m_code; }
    QString errorDescription() const override;
    friend bool operator==(const RunError &a, const RunError &b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};

inline size_t qHash(const RunError &error, size_t seed = 0) noexcept
{
    return ::qHash(int(error.code()), seed);
}

// The tool could not be started; the description is the system's own text.
class LaunchError final : public Error
{
public:
    explicit LaunchError(QString description) : m_description(std::move(description)) {}
    QString errorDescription() const override { return m_description; }

private:
    QString m_description;
};

// Receives each piece of decoded output as soon as it is read.
using OutputHandler = std::function<void(const QString &)>;

// The awaitable returned by run(). Await it from a MainThreadTask: cancelling that task while
// the tool runs sends the tool SIGTERM once, and SIGKILL when it is still running terminateGrace
// later. The caller resumes once the tool has ended and both pipes are at end of file, or
// outputGrace after the tool's end if a helper holds them open.
class RunOperation
{
public:
    RunOperation(QString input, QString output, QString mask, qint64 stride, OutputHandler onOutput);
    RunOperation(const RunOperation &) = delete;
    RunOperation &operator=(const RunOperation &) = delete;
    ~RunOperation();

    bool await_ready() const noexcept { return false; }
    template<typename Promise>
    bool await_suspend(std::coroutine_handle<Promise> caller)
    {
        return suspend(caller, caller.promise().stopToken());
    }
    Result await_resume();

private:
    bool suspend(std::coroutine_handle<> caller, std::stop_token stopToken);
    bool openPipes();
    void configureProcess(const QString &toolDirectory);
    void startReading();
    void terminate();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void pipeEnded();
    void outputGraceOver();
    void complete();
    void failedToStart(const QString &description);

    QString m_input, m_output, m_mask;
    qint64 m_stride;
    OutputHandler m_onOutput;

    std::coroutine_handle<> m_caller;
    std::unique_ptr<QProcess> m_process;
    OutputPipe m_stdout;
    OutputPipe m_stderr;
    std::optional<Result> m_ending; // how the tool ended, while the pipes are read to their end
    bool m_resumed = false;
    std::optional<std::stop_callback<std::function<void()>>> m_cancelAction;
    std::optional<Result> m_result;
    std::exception_ptr m_error;
};

// Runs the tool once for input, writing output and mask (plain absolute file-system paths, handed
// to the tool verbatim). Throws RunError when there is no resource directory and LaunchError when
// the tool cannot be started; any way the tool ends, a non-zero status or a signal included, comes
// back as a Result.
inline RunOperation run(const QString &input, const QString &output, const QString &mask, qint64 stride,
                        const OutputHandler &onOutput)
{
    return RunOperation(input, output, mask, stride, onOutput);
}

// The ten arguments the tool receives, in order.
QStringList arguments(const QString &input, const QString &output, const QString &mask, qint64 stride,
                      const QString &weightsPath);

} // namespace Quorvel::QuorvelRunner
