#pragma once

#include <coroutine>
#include <stop_token>

namespace Quorvel {

// A coroutine that runs on the main thread, started through the main thread's event queue and
// cancelled cooperatively through a std::stop_token.
//
// The coroutine owns its frame: it is destroyed when the body returns. The task object is only
// a handle for starting and cancelling; it may be dropped at any time, also from inside the
// body, and cancel() stays harmless after the body has ended.
//
// Inside the body, `co_await MainThreadTask::stopToken()` yields the task's own stop token,
// and awaitables that take part in cancellation (QuorvelRunner::run) pick it up themselves.
//
// Pass only named values into a co_await expression, never temporaries: g++ 12 destroys some
// temporaries of a co_await full-expression twice (a lambda converted to std::function, for
// one), which silently drops a reference count below zero.
class MainThreadTask
{
public:
    struct promise_type
    {
        std::stop_source stopSource;

        MainThreadTask get_return_object();
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        [[noreturn]] void unhandled_exception() noexcept;
        std::stop_token stopToken() const noexcept { return stopSource.get_token(); }
    };

    MainThreadTask(MainThreadTask &&other) noexcept;
    MainThreadTask &operator=(MainThreadTask &&other) noexcept;
    MainThreadTask(const MainThreadTask &) = delete;
    MainThreadTask &operator=(const MainThreadTask &) = delete;
    ~MainThreadTask();

    // Queues the start of the body on the main thread's event queue: it runs after the caller
    // has returned to the event loop. Call once.
    void start();
    // Marks the task cancelled. The body sees it through its stop token.
    void cancel() { m_stopSource.request_stop(); }
    bool isCancelled() const { return m_stopSource.stop_requested(); }

    // Awaitable that hands the body its own stop token without suspending.
    struct StopTokenAwaiter
    {
        promise_type *promise = nullptr;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<promise_type> handle) noexcept
        {
            promise = &handle.promise();
            return false;
        }
        std::stop_token await_resume() const noexcept { return promise->stopToken(); }
    };
    static StopTokenAwaiter stopToken() { return {}; }

private:
    explicit MainThreadTask(std::coroutine_handle<promise_type> handle);

    std::coroutine_handle<promise_type> m_unstarted; // owned until start()
    std::stop_source m_stopSource;
};

// Posts a job to the main thread's first-in, first-out event queue.
void postToMainThread(std::coroutine_handle<> handle);

} // namespace Quorvel
