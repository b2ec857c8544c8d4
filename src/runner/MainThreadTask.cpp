/*
 * Carries a coroutine frame, created suspended, from its task object to the main thread's event
 * queue, which resumes it; a frame never started is destroyed with its task.
 */
#include "runner/MainThreadTask.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>
#include <utility>

namespace Quorvel {

MainThreadTask MainThreadTask::promise_type::get_return_object()
{
    return MainThreadTask(std::coroutine_handle<promise_type>::from_promise(*this));
}

void MainThreadTask::promise_type::unhandled_exception() noexcept
{
    // The bodies catch every error they expect; anything else is a programming error.
    std::terminate();
}

// Copies of a stop_source share one state, so cancelling the task reaches the token held by the
// body.
MainThreadTask::MainThreadTask(std::coroutine_handle<promise_type> handle)
    : m_unstarted(handle), m_stopSource(handle.promise().stopSource)
{
}

MainThreadTask::MainThreadTask(MainThreadTask &&other) noexcept
    : m_unstarted(std::exchange(other.m_unstarted, {})), m_stopSource(other.m_stopSource)
{
}

MainThreadTask &MainThreadTask::operator=(MainThreadTask &&other) noexcept
{
    if (this != &other) {
        if (m_unstarted)
            m_unstarted.destroy();
        m_unstarted = std::exchange(other.m_unstarted, {});
        m_stopSource = other.m_stopSource;
    }
    return *this;
}

MainThreadTask::~MainThreadTask()
{
    if (m_unstarted)
        m_unstarted.destroy();
}

void MainThreadTask::start()
{
    // The exchange gives up ownership: once started, the frame frees itself, and the destructor
    // must not destroy it again.
    if (m_unstarted)
        postToMainThread(std::exchange(m_unstarted, {}));
}

void postToMainThread(std::coroutine_handle<> handle)
{
    // Queued even when called on the main thread, so the coroutine never resumes inside its
    // caller.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace Quorvel
