// A loop over independent items on several threads, with the results and the
// failures of a one-thread run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/utils.h"

namespace mivo {

// Calls body(i) once for every i = 0 .. n-1, on up to `threads` threads (the
// calling thread is one of them; threads <= 1 runs the plain loop in order).
// Items are handed out in increasing order, and each body writes only what
// belongs to its item, so every result is the same whatever the thread count.
//
// A failure of some item stops the handing out of new items. When all
// threads have finished, the failure of the smallest failing item, which a
// one-thread run would have met first, reaches the caller: a fatal error
// takes the library's failure path on the calling thread (message lines and
// the stop, or the exception in throwing mode), any other exception is
// rethrown.
void parallel_for(std::size_t n, std::int32_t threads, function_ref<void(std::size_t)> body);

}  // namespace mivo
