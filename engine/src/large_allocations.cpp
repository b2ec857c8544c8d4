// Image-size buffers on huge pages.
//
// A run allocates and drops dozens of buffers of one to three image planes
// (hundreds of megabytes on a big field).  Each comes from the system as
// untouched 4 KiB pages, and faulting those in cost a third of a 24-megapixel
// run's CPU time, most of it on the one thread that first writes the buffer.
// Asking for transparent huge pages on large blocks takes 512 times fewer
// faults; small blocks stay as they are, since a huge page only pays for
// itself when it is written whole.
//
// Large blocks are also always mapped apart and given back to the system
// when freed.  The allocator would otherwise raise its threshold for that to
// the largest block freed so far, and the image-size flag buffers of the late
// stages would then come from its heap, which keeps what is freed: tens of
// megabytes held for nothing at the run's peak.
//
// This replaces the global allocation functions of the engine's executable
// only.  Under AddressSanitizer they stay its own, which check more.
#if !defined(__SANITIZE_ADDRESS__)

#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>
#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

// The free space the heap keeps at its top: with a fixed threshold it would
// give every freed page at the top back at once, and the small buffers each
// stage makes and drops would fault their pages in again and again.
constexpr std::size_t kHeapKept = std::size_t(16) << 20;

// Set before main() runs: a fixed threshold also ends its raising.
const bool kLargeBlocksMapped =
    mallopt(M_MMAP_THRESHOLD, int(kLargeBlock)) != 0 && mallopt(M_TRIM_THRESHOLD, int(kHeapKept)) != 0;

void *allocate(std::size_t bytes)
{
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    if (bytes >= kLargeBlock) {
        // Only whole huge pages inside the block: the advice must not reach
        // memory the allocator hands to others.
        const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHugePage - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // advice: failure is harmless
    }
    return p;
}

} // namespace

void *operator new(std::size_t bytes) { return allocate(bytes); }
void *operator new[](std::size_t bytes) { return allocate(bytes); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

#endif
