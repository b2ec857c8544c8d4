/*
 * Parks up to two freed buffers in a process-wide store, one mutex guarding its slots. Ownership
 * moves with the pointer: into the store when give returns true, back out with take, while release
 * frees what is left.
 */
#include "plane.h"

#include <mutex>
#include <new>

namespace quorvel2 {

namespace {

struct Held {
    void *p;
    std::size_t bytes;
};

// Two image-size planes: enough for the make-use-drop pattern of the
// pipeline's temporaries, little enough not to raise the peak much.
constexpr std::size_t kMaxHeld = 2;

struct Store {
    std::mutex lock;
    Held held[kMaxHeld] = {};
    ~Store()
    {
        for (Held &h : held)
            if (h.p)
                ::operator delete(h.p);
    }
};

Store &store()
{
    static Store s;
    return s;
}

} // namespace

void *PlaneCache::take(std::size_t bytes)
{
    Store &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only an exact byte count matches, and the buffer comes back with its old contents.
    for (Held &h : s.held)
        if (h.p && h.bytes == bytes) {
            void *p = h.p;
            // Emptying the slot keeps the same buffer from being handed out twice.
            h = {};
            return p;
        }
    return nullptr;
}

bool PlaneCache::give(void *p, std::size_t bytes)
{
    Store &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (Held &h : s.held)
        if (!h.p) {
            h = {p, bytes};
            return true;
        }
    return false;
}

void PlaneCache::release()
{
    Store &s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (Held &h : s.held)
        if (h.p) {
            ::operator delete(h.p);
            h = {};
        }
}

} // namespace quorvel2
