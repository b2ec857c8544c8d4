/*
 * Tries the request, then the affinity mask, then the hardware count.
 */
#include "worker_count.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace quorvel2 {

int workerCount(int requested)
{
    if (requested > 0)
        return requested;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // Reached, for instance, when the kernel's mask outgrows cpu_set_t; hardware_concurrency() may
    // return 0.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace quorvel2
