// How many worker threads a run uses.
#pragma once

namespace quorvel2 {

// `requested` when positive; otherwise one per CPU the process may run on
// (its affinity, as taskset or a container's cpuset leave it), not the
// machine's core count: more workers than usable CPUs only take turns.
int workerCount(int requested);

} // namespace quorvel2
