#include "utils/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/error_handling.h"

namespace mivo {

namespace {

thread_local std::size_t threads_of_loads = 1;

// The first failure in item order, among those that happened.
class earliest_failure {
 public:
  void record(std::size_t item, std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    if (item < item_) {
      item_ = item;
      failure_ = std::move(failure);
    }
    failed_ = true;
  }
  bool any() const { return failed_.load(std::memory_order_relaxed); }

  // Raises the recorded failure on the calling thread, if there is one.
  void raise() const {
    if (!failure_) return;
    try {
      std::rethrow_exception(failure_);
    } catch (const fatal_error& error) {
      reissue_fatal_error(error);
    }
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_ = false;
  std::size_t item_ = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure_;
};

}  // namespace

void parallel_for(std::size_t n, std::int32_t threads, function_ref<void(std::size_t)> body) {
  const std::size_t workers = std::min<std::size_t>(n, threads > 1 ? static_cast<std::size_t>(threads) : 1);
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }

  std::atomic<std::size_t> next_item = 0;
  earliest_failure failure;
  const auto work = [&] {
    const scoped_deferred_failures deferred;
    while (!failure.any()) {
      const std::size_t i = next_item.fetch_add(1);
      if (i >= n) return;
      try {
        body(i);
      } catch (...) {
        failure.record(i, std::current_exception());
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t k = 1; k < workers; ++k) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those running take the rest
      }
    }
    work();
  }  // joins the helpers
  failure.raise();
}

std::size_t load_thread_count() { return threads_of_loads; }

scoped_load_threads::scoped_load_threads(std::size_t threads) : previous_(threads_of_loads) {
  threads_of_loads = std::max<std::size_t>(1, threads);
}

scoped_load_threads::~scoped_load_threads() { threads_of_loads = previous_; }

}  // namespace mivo
