/*
 * Turns a stop request into file removal followed by death from the same signal. Paths wait in
 * fixed slots that the handler can walk without allocating; it unlinks each used one, then raises
 * the signal again under its default action. During a hold the handler just notes the signal
 * number, and the end of the hold does the removal and the raise instead.
 */
#include "cancel_signals.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace quorvel2 {
namespace {

constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Fixed storage and lock-free flags: the handler may run on any thread, at
// any moment, and may only make async-signal-safe calls.
struct CleanupSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
constexpr int kSlots = 8;
CleanupSlot g_slots[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::atomic<bool> g_holding{false};
std::atomic<int> g_heldSignal{0};

void removeRemembered()
{
    for (auto &slot : g_slots)
        if (slot.used.load(std::memory_order_acquire))
            ::unlink(slot.path);
}

void endBySignal(int sig)
{
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void onCancel(int sig)
{
    if (g_holding.load(std::memory_order_acquire)) {
        g_heldSignal.store(sig, std::memory_order_release);
        return;
    }
    removeRemembered();
    endBySignal(sig);
}

} // namespace

void installCancelHandlers()
{
    struct sigaction sa {};
    sa.sa_handler = onCancel;
    sigemptyset(&sa.sa_mask);
    // With all four masked, another cancel cannot interrupt the handler on its thread, and the
    // signal raised in endBySignal stays pending until the handler returns.
    for (int sig : kCancelSignals)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : kCancelSignals)
        sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int rememberForCleanup(const std::string &path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i)
        if (!g_slots[i].used.load(std::memory_order_acquire)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            // Set after the copy, with release order, so a handler that sees the flag also sees
            // the full path.
            g_slots[i].used.store(true, std::memory_order_release);
            return i;
        }
    return -1;
}

void forgetCleanup(int slot)
{
    if (slot >= 0 && slot < kSlots)
        g_slots[slot].used.store(false, std::memory_order_release);
}

CancelsHeld::CancelsHeld() { g_holding.store(true, std::memory_order_release); }

CancelsHeld::~CancelsHeld()
{
    // The hold is lifted before the note is read: in the other order, a signal landing between the
    // two would be noted and not acted on.
    g_holding.store(false, std::memory_order_release);
    if (const int sig = g_heldSignal.exchange(0)) {
        removeRemembered();
        endBySignal(sig);
    }
}

} // namespace quorvel2
