/*
 * Gives memory back to the system early, using madvise on Linux and mallopt with glibc.
 */
#include "preview/MemoryRelease.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Quorvel {

void releaseConsumedPages(const void *begin, const void *end)
{
#if defined(__linux__)
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Only pages wholly inside the range: the neighbours may hold live data.
    const std::uintptr_t first = (std::uintptr_t(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = std::uintptr_t(end) & ~(page - 1);
    // With 4096-byte pages, 5000 to 13000 gives 8192 to 12288, one page. A range holding no whole
    // page can give last below first, and the unsigned length would wrap.
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
#else
    (void)begin;
    (void)end;
#endif
}

void returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
    static const int set = mallopt(M_MMAP_THRESHOLD, 1 << 20);
    (void)set;
#endif
}

} // namespace Quorvel
