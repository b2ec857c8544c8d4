// Float planes of image size, and the engine's one way of sharing a loop
// among worker threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel2 {

// Static partition of [0, n) into contiguous ranges: every index is handled by
// exactly one worker, and nothing is reduced across workers, so results never
// depend on the thread count.
template <class F>
inline void parallelFor(int threads, std::size_t n, F &&fn)
{
    if (n == 0)
        return;
    const std::size_t t = std::min<std::size_t>(std::max(threads, 1), n);
    if (t <= 1) {
        fn(std::size_t(0), n);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(t - 1);
    // Interleaved blocks balance uneven work (dense star fields) between workers.
    const std::size_t blocks = std::min<std::size_t>(n, t * 16);
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            const std::size_t b = next.fetch_add(1);
            if (b >= blocks)
                return;
            fn(n * b / blocks, n * (b + 1) / blocks);
        }
    };
    for (std::size_t i = 1; i < t; ++i)
        pool.emplace_back(worker);
    worker();
    for (auto &th : pool)
        th.join();
}

// Keeps a few freed image-size buffers for the next plane of the same size.
// A run makes and drops dozens of image-size planes.  Each fresh one comes
// from the system as untouched pages, and faulting them in, on the one
// thread that fills the new plane, costs about as much as a filter's pass.
class PlaneCache {
public:
    static void *take(std::size_t bytes);
    // False when the cache is full: the caller frees the buffer.
    static bool give(void *p, std::size_t bytes);
    // Frees what it holds: when no more planes of that size are to come.
    static void release();
    // Buffers smaller than this are left to the allocator; from this size on
    // it maps each apart (see large_allocations.cpp), fresh every time.
    static constexpr std::size_t kMinBytes = std::size_t(4) << 20;
};

template <class T>
struct PlaneAllocator {
    using value_type = T;
    PlaneAllocator() = default;
    template <class U>
    PlaneAllocator(const PlaneAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= PlaneCache::kMinBytes)
            if (void *p = PlaneCache::take(bytes))
                return static_cast<T *>(p);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= PlaneCache::kMinBytes && PlaneCache::give(p, bytes))
            return;
        std::allocator<T>().deallocate(p, n);
    }
    // Elements made without a value are left as they are: a plane about to
    // be written whole is not cleared first (see Plane::unfilled).
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const PlaneAllocator<U> &) const noexcept
    {
        return true;
    }
};

// A plane of floats; ox/oy place a small plane (a neighbourhood copy) in image coordinates.
struct Plane {
    int w = 0, h = 0, ox = 0, oy = 0;
    std::vector<float, PlaneAllocator<float>> v;
    Plane() = default;
    Plane(int w_, int h_, float fill = 0.f) : w(w_), h(h_), v(std::size_t(w_) * h_, fill) {}
    // A plane whose every pixel the caller writes before reading any: its
    // memory is first touched there, by the workers that fill it, and not
    // cleared on the one thread that makes it.
    static Plane unfilled(int w, int h)
    {
        Plane p;
        p.w = w;
        p.h = h;
        p.v.resize(std::size_t(w) * h);
        return p;
    }
    float &at(int x, int y) { return v[std::size_t(y - oy) * w + (x - ox)]; }
    float at(int x, int y) const { return v[std::size_t(y - oy) * w + (x - ox)]; }
};

} // namespace quorvel2
