// Independent pieces of a load (the lines of a spline build, the nodes of a
// grid) spread over the threads given to the load (`scoped_load_threads`).
//
// Each piece is computed by the same arithmetic whichever thread takes it and
// writes only its own results, so the outcome is the same bit for bit for any
// number of threads. A piece that fails stops its own thread; once every
// thread has finished, the failure of the earliest range reaches the caller
// as in a one-thread run (a fatal error takes the library's failure path on
// the calling thread). The same holds for a Ctrl-C: the pieces poll for it,
// so a pending interrupt ends every thread after its current piece and
// reaches the caller as `interrupted`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/interrupt.h"
#include "utils/parallel.h"

namespace mivo::detail {

// Threads for a load: the count set for loads on the calling thread
// (`scoped_load_threads`), one by default. Not the cores of the machine: a
// process of a pool or a cluster worker that took them all would compete
// with its siblings for the same cores.
inline std::size_t load_threads() { return load_thread_count(); }

// Calls body(first, last) on consecutive ranges that together cover
// [0, count) once, one range per thread, at most `load_threads()` threads;
// fewer than `min_per_thread` pieces per thread are not worth a thread.
template <class Body>
void for_each_range(std::size_t count, std::size_t min_per_thread, Body&& body) {
  const std::size_t worth = count / std::max<std::size_t>(1, min_per_thread);
  const std::size_t threads = std::min(load_threads(), std::max<std::size_t>(1, worth));
  const auto bound = [&](std::size_t t) { return count * t / threads; };
  // The shared loop hands the failure of the earliest range to the caller's
  // thread, so a fatal error in a worker takes the library's failure path
  // there (a worker must not end the process while the caller holds Python).
  parallel_for(threads, static_cast<std::int32_t>(threads),
               [&](std::size_t t) { body(bound(t), bound(t + 1)); });
}

// One index that runs over the lines of a tensor-product pass: its number of
// values and the distance in the array between neighbouring values.
struct running_index {
  std::size_t count;
  std::ptrdiff_t step;
};

// Calls worker(offset) for every combination of the running indices (listed
// fastest first), offset being the sum of index times step. Each thread
// makes its own worker with make_worker() and takes a consecutive range of
// combinations, in the order of the list.
template <class MakeWorker>
void for_each_line(const std::vector<running_index>& running, std::size_t min_per_thread,
                   MakeWorker&& make_worker) {
  std::size_t lines = 1;
  for (const running_index& r : running) lines *= r.count;
  for_each_range(lines, min_per_thread, [&](std::size_t first, std::size_t last) {
    auto worker = make_worker();
    std::vector<std::size_t> index(running.size());
    std::ptrdiff_t offset = 0;
    for (std::size_t k = 0, rest = first; k < running.size(); ++k) {
      index[k] = rest % running[k].count;
      rest /= running[k].count;
      offset += static_cast<std::ptrdiff_t>(index[k]) * running[k].step;
    }
    for (std::size_t line = first; line < last; ++line) {
      check_for_interrupt();
      worker(offset);
      // Next combination: the fastest index that has values left steps on,
      // the ones before it start over.
      for (std::size_t k = 0; k < running.size(); ++k) {
        if (++index[k] < running[k].count) {
          offset += running[k].step;
          break;
        }
        index[k] = 0;
        offset -= static_cast<std::ptrdiff_t>(running[k].count - 1) * running[k].step;
      }
    }
  });
}

}  // namespace mivo::detail
