// Image-size planes recycle freed buffers: a plane must still start at its
// fill value, only a buffer of its own size may be handed to it, and planes
// made and dropped on several threads at once must not share one.
#include "testkit.h"

#include "plane.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace testkit;
using quorvel2::Plane;
using quorvel2::PlaneCache;

int main()
{
    runCase("a plane on a recycled buffer starts at its fill value, and sizes are never mixed", [] {
        const int w = 1500, h = 2000; // 12 MB: recycled
        {
            Plane used(w, h);
            std::fill(used.v.begin(), used.v.end(), 7.f);
        }
        const Plane fresh(w, h);
        CHECK(fresh.v.size() == std::size_t(w) * h);
        CHECK(std::all_of(fresh.v.begin(), fresh.v.end(), [](float x) { return x == 0.f; }));
        {
            Plane used(w, h, 3.f);
            std::fill(used.v.begin(), used.v.end(), -1.f);
        }
        const Plane filled(w, h, 0.5f);
        CHECK(std::all_of(filled.v.begin(), filled.v.end(), [](float x) { return x == 0.5f; }));

        // The cache itself: exact sizes only, and a bounded number of buffers.
        const std::size_t a = PlaneCache::kMinBytes, b = PlaneCache::kMinBytes + 4096;
        std::vector<void *> mine;
        for (int i = 0; i < 8; ++i)
            mine.push_back(::operator new(a));
        int kept = 0;
        for (void *p : mine)
            if (PlaneCache::give(p, a))
                ++kept;
            else
                ::operator delete(p);
        CHECK_MSG(kept >= 1 && kept < 8, "kept " + std::to_string(kept));
        CHECK(PlaneCache::take(b) == nullptr);
        for (int i = 0; i < kept; ++i) {
            void *p = PlaneCache::take(a);
            CHECK(p != nullptr);
            ::operator delete(p);
        }
        CHECK(PlaneCache::take(a) == nullptr);

        // Let go: nothing held is handed out again.
        CHECK(PlaneCache::give(::operator new(a), a));
        PlaneCache::release();
        CHECK(PlaneCache::take(a) == nullptr);
    });

    runCase("an unfilled plane has its size and takes what is written", [] {
        Plane p = Plane::unfilled(1500, 2000);
        CHECK(p.w == 1500 && p.h == 2000 && p.v.size() == std::size_t(1500) * 2000);
        std::fill(p.v.begin(), p.v.end(), 2.f);
        CHECK(std::all_of(p.v.begin(), p.v.end(), [](float x) { return x == 2.f; }));
    });

    runCase("planes made and dropped on many threads at once each get a buffer of their own", [] {
        std::vector<std::thread> pool;
        std::vector<int> bad(6, 0);
        for (int t = 0; t < 6; ++t)
            pool.emplace_back([t, &bad] {
                for (int round = 0; round < 20; ++round) {
                    Plane p(1024, 2048, float(t));
                    if (std::any_of(p.v.begin(), p.v.end(), [t](float x) { return x != float(t); }))
                        ++bad[t];
                    std::fill(p.v.begin(), p.v.end(), float(100 + t));
                    if (std::any_of(p.v.begin(), p.v.end(), [t](float x) { return x != float(100 + t); }))
                        ++bad[t];
                }
            });
        for (auto &th : pool)
            th.join();
        for (int t = 0; t < 6; ++t)
            CHECK_MSG(bad[t] == 0, "thread " + std::to_string(t) + ": " + std::to_string(bad[t]) + " rounds saw another's data");
    });
    return finish();
}
