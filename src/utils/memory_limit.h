// How much memory this process may still take.
//
// A size check that compares a request with the machine's physical memory
// lets through what the process is not allowed to have: a run under an
// address-space limit (ulimit -v) or inside a container whose control group
// caps its memory is killed, or its allocation fails, long after the check
// passed. The figure here is the least of the machine's physical memory, what
// the address-space limit leaves beside what the process maps already, and
// what the memory limit of its control group (version 1 or 2, the group and
// its ancestors) leaves beside what the group uses.
#pragma once

#include <optional>

namespace mivo {

// Bytes the process may still allocate, or nothing when no bound is known.
std::optional<double> usable_memory_bytes();

}  // namespace mivo
