// A loop over independent items on several threads, with the results and the
// failures of a one-thread run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/utils.h"

namespace mivo {

// Calls body(i) once for every i = 0 .. n-1, on up to `threads` threads (the
// calling thread is one of them; threads <= 1 runs the plain loop in order).
// Each thread runs a contiguous block of the items in increasing order (and
// then helps with the others' blocks), and each body writes only what belongs
// to its item, so every result is the same whatever the thread count.
//
// A failure of some item stops the handing out of the items above it; those
// below it still run, as they would have in a one-thread run. When all
// threads have finished, the failure of the smallest failing item, which a
// one-thread run would have met first, reaches the caller: a fatal error
// takes the library's failure path on the calling thread (message lines and
// the stop, or the exception in throwing mode), any other exception is
// rethrown. The library's messages of every item go to the calling
// thread's message sink (standard output when it has none).
void parallel_for(std::size_t n, std::int32_t threads, function_ref<void(std::size_t)> body);

// Threads for the loads (VMEC read and splines, Boozer transform) that run
// on the calling thread: one unless a scoped_load_threads says otherwise.
// The setting belongs to the thread, so a library called from a process pool
// or a Dask worker takes no more cores than it was given, and two threads
// that load at once do not see each other's count. The helper threads of a
// load see one, so a load started inside a load does not multiply threads.
std::size_t load_thread_count();

// Sets the thread count of the loads started on the calling thread for the
// lifetime of the object (at least one) and restores the previous count
// afterwards, also when a fatal error is thrown through it.
class scoped_load_threads {
 public:
  explicit scoped_load_threads(std::size_t threads);
  ~scoped_load_threads();
  scoped_load_threads(const scoped_load_threads&) = delete;
  scoped_load_threads& operator=(const scoped_load_threads&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace mivo
