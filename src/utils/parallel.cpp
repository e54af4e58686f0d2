#include "utils/parallel.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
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
    if (item < first_item()) {
      failure_ = std::move(failure);
      first_item_.store(item, std::memory_order_relaxed);
    }
  }
  // The smallest failing item so far; the largest size_t before any failure.
  std::size_t first_item() const { return first_item_.load(std::memory_order_relaxed); }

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
  std::mutex mutex_;  // guards failure_ and the writes of first_item_
  std::atomic<std::size_t> first_item_ = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure_;
};

// The items 0 .. n-1 of one loop, split into one contiguous block per
// thread. A thread runs the items of its own block one after another, so
// the items it runs in a row are neighbours: neighbouring field lines read
// neighbouring parts of the field's tables, which are then still in that
// core's caches. Every other block is run downwards, so two neighbouring
// blocks start at their outer ends and meet at their common border. (With
// two threads on a flock, whose labels go round the surface, the two start
// on neighbouring lines; measured, that beat both blocks run upwards and
// items handed out in turn.) A thread whose block is used up takes the items
// of the fullest other block from its far end; a block whose thread never
// started is taken that way in full. Only items below `limit` are handed
// out.
class item_blocks {
 public:
  item_blocks(std::size_t n, std::size_t count) : blocks_(count) {
    for (std::size_t b = 0; b < count; ++b) {
      blocks_[b].front = b * n / count;
      blocks_[b].back = (b + 1) * n / count;
      blocks_[b].downward = b % 2 == 1;
    }
  }

  // The next item for the thread of block `own`; nullopt when every item
  // below `limit` has been handed out.
  std::optional<std::size_t> take(std::size_t own, std::size_t limit) {
    if (const std::optional<std::size_t> item = blocks_[own].take(limit, blocks_[own].downward)) return item;
    for (;;) {
      block* fullest = nullptr;
      std::size_t most = 0;
      for (block& other : blocks_) {
        const std::size_t left = other.left(limit);
        if (left > most) {
          fullest = &other;
          most = left;
        }
      }
      if (fullest == nullptr) return std::nullopt;
      if (const std::optional<std::size_t> item = fullest->take(limit, !fullest->downward)) return item;
      // Used up by its own thread meanwhile: look again.
    }
  }

 private:
  struct block {
    std::mutex mutex;
    std::size_t front = 0;  // the items front .. back-1 are left
    std::size_t back = 0;
    bool downward = false;  // the direction of the block's own thread

    std::size_t left(std::size_t limit) {
      const std::lock_guard lock(mutex);
      const std::size_t end = std::min(back, limit);
      return front < end ? end - front : 0;
    }
    // The lowest or the highest item left below limit.
    std::optional<std::size_t> take(std::size_t limit, bool from_top) {
      const std::lock_guard lock(mutex);
      back = std::min(back, limit);
      if (front >= back) return std::nullopt;
      return from_top ? --back : front++;
    }
  };
  std::vector<block> blocks_;
};

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One share of a parallel loop, handed to the pool's workers: each runs
// `work` once, and the caller waits until all of them have returned.
struct pool_job {
  function_ref<void()> work;
  std::atomic<std::size_t> unfinished;
};

// Threads kept between parallel loops. Starting a thread for every loop
// costs tens of microseconds, and more on a virtual machine whose idle
// virtual cores are descheduled; a loop of a flock lasts one or two
// milliseconds. A worker that has finished a share keeps polling for the
// next one for 200 ms before it sleeps (the default block time of Intel's
// OpenMP runtime): the loops of one surface and of the next are tens of
// milliseconds apart (the serial coefficients, the next surface's field),
// and a core that has slept that long, on a shared virtual machine above
// all, wakes late and then runs slowly for a while. Measured on a surface
// computed again and again, 200 ms gave two threads a steadier speed-up than
// 100 ms, and both far more than 0.5 ms.
// Between its checks the polling worker yields, so threads with work on the
// same core are not held up.
//
// One caller at a time uses the pool; a loop that finds it busy (another
// thread's loop, or a loop started inside a loop) starts its own threads.
class worker_pool {
 public:
  // Runs `work` on the calling thread and on `helpers` workers, and returns
  // when all have finished. False, without running anything, when the pool
  // is busy; the workers it could not start are left to the caller (the
  // loops' items go to whichever threads run).
  bool try_run(std::size_t helpers, function_ref<void()> work) {
    const claim claimed(busy_);
    if (!claimed) return false;
    helpers = grow_to(helpers);
    pool_job job{work, helpers};
    const handed_over shares(*this, job, helpers);
    work();
    return true;
  }

 private:
  static constexpr auto polling_time = std::chrono::milliseconds(200);

  class worker {
   public:
    void hand_over(pool_job* job) {
      pending_.store(job, std::memory_order_release);
      pending_.notify_one();
    }
    // True if the worker had not yet taken `job`, which it now never will.
    bool take_back(pool_job* job) { return pending_.compare_exchange_strong(job, nullptr, std::memory_order_relaxed); }
    // The worker's loop; it never returns (the process ends it).
    [[noreturn]] void serve() {
      for (;;) {
        pool_job* job = next_job();
        job->work();
        job->unfinished.fetch_sub(1, std::memory_order_release);
      }
    }

   private:
    pool_job* next_job() {
      auto stop_polling = std::chrono::steady_clock::now() + polling_time;
      for (;;) {
        for (int i = 0; i < 64; ++i) {
          if (pending_.load(std::memory_order_relaxed) != nullptr) {
            pool_job* job = pending_.exchange(nullptr, std::memory_order_acquire);
            if (job != nullptr) return job;  // else the caller took it back
          }
          pause_briefly();
        }
        if (std::chrono::steady_clock::now() > stop_polling) {
          pending_.wait(nullptr, std::memory_order_relaxed);
          // Woken for a loop (whose share the caller may have taken back
          // meanwhile): more loops of the same computation usually follow.
          stop_polling = std::chrono::steady_clock::now() + polling_time;
        } else {
          std::this_thread::yield();  // a polling worker gives way to threads with work
        }
      }
    }
    // On a cache line of its own: the caller writes it, the worker polls it.
    alignas(64) std::atomic<pool_job*> pending_ = nullptr;
  };

  // Starts workers until there are `helpers`, or as many as the system
  // gives; returns how many there are now, at most `helpers`.
  std::size_t grow_to(std::size_t helpers) {
    while (workers_.size() < helpers) {
      worker& w = workers_.emplace_back();
      if (!start_thread([&w] { w.serve(); })) {
        workers_.pop_back();
        break;
      }
    }
    return std::min(helpers, workers_.size());
  }

  // Starts a detached thread that runs `serve` with every signal blocked, so
  // that signals (Ctrl-C above all) go to the threads that handle them.
  template <class Serve>
  static bool start_thread(Serve serve) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
      std::thread(std::move(serve)).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  }

  // The shares of one job while the caller does its own: when it is done
  // (or, should its share ever throw, while the exception passes), a worker
  // that has not started yet (its core may take a while to wake) has no item
  // left to take, so its share is taken back. The others end within an item
  // or so; the job lives on the caller's stack until every worker has let go
  // of it.
  class handed_over {
   public:
    handed_over(worker_pool& pool, pool_job& job, std::size_t helpers) : pool_(pool), job_(job), helpers_(helpers) {
      for (std::size_t k = 0; k < helpers_; ++k) pool_.workers_[k].hand_over(&job_);
    }
    ~handed_over() {
      for (std::size_t k = 0; k < helpers_; ++k) {
        if (pool_.workers_[k].take_back(&job_)) job_.unfinished.fetch_sub(1, std::memory_order_relaxed);
      }
      while (job_.unfinished.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }
    handed_over(const handed_over&) = delete;
    handed_over& operator=(const handed_over&) = delete;

   private:
    worker_pool& pool_;
    pool_job& job_;
    std::size_t helpers_;
  };

  // The pool taken by one caller for one loop, if it was free. A flag, not a
  // mutex: a loop nested in the caller's own share tries again on the thread
  // that holds it, and must simply find it taken.
  class claim {
   public:
    explicit claim(std::atomic_flag& busy) : busy_(busy), owned_(!busy.test_and_set(std::memory_order_acquire)) {}
    ~claim() {
      if (owned_) busy_.clear(std::memory_order_release);
    }
    explicit operator bool() const { return owned_; }
    claim(const claim&) = delete;
    claim& operator=(const claim&) = delete;

   private:
    std::atomic_flag& busy_;
    bool owned_;
  };

  std::atomic_flag busy_;
  std::deque<worker> workers_;  // a deque: the workers hold on to their own element
};

// The pool is made on first use and never destroyed: its workers run until
// the process ends. A child made by fork() has none of the parent's threads;
// it forgets the parent's pool (left as it was, unreachable) and makes its own
// when it needs one.
std::atomic<worker_pool*> the_pool = nullptr;

void forget_pool_in_child() { the_pool.store(nullptr, std::memory_order_relaxed); }

worker_pool& pool() {
  static const int fork_handler = pthread_atfork(nullptr, nullptr, forget_pool_in_child);
  (void)fork_handler;
  worker_pool* current = the_pool.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  // A new pool has no threads yet, so the loser of a race simply drops its own.
  auto* made = new worker_pool;
  if (the_pool.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *current;
}

// Runs `work` on the calling thread and on `helpers` newly started threads.
void run_on_new_threads(std::size_t helpers, function_ref<void()> work) {
  std::vector<std::jthread> threads;
  threads.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) {
    try {
      threads.emplace_back([&] { work(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those running take the rest
    }
  }
  work();
}  // joins the threads

std::size_t helpers_for(std::size_t n, std::int32_t threads) {
  const std::size_t workers = std::min<std::size_t>(n, threads > 1 ? static_cast<std::size_t>(threads) : 1);
  return workers > 0 ? workers - 1 : 0;
}

}  // namespace

void parallel_for(std::size_t n, std::int32_t threads, function_ref<void(std::size_t)> body) {
  const std::size_t helpers = helpers_for(n, threads);
  if (helpers == 0) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }

  // Items above a failure are not started; those below it still run, as
  // they would have in a one-thread run, which might have failed earlier.
  earliest_failure failure;
  item_blocks items(n, helpers + 1);
  std::atomic<std::size_t> next_block = 0;
  // The items' messages go where the caller's would: a helper thread has no
  // sink of its own.
  const message_sink callers_sink = thread_message_sink();
  const auto work = [&] {
    const scoped_deferred_failures deferred;
    const scoped_message_sink messages(callers_sink);
    const std::size_t own = next_block.fetch_add(1);
    while (const std::optional<std::size_t> i = items.take(own, failure.first_item())) {
      try {
        body(*i);
      } catch (...) {
        failure.record(*i, std::current_exception());
      }
    }
  };
  if (!pool().try_run(helpers, work)) run_on_new_threads(helpers, work);
  failure.raise();
}

std::size_t load_thread_count() { return threads_of_loads; }

scoped_load_threads::scoped_load_threads(std::size_t threads) : previous_(threads_of_loads) {
  threads_of_loads = std::max<std::size_t>(1, threads);
}

scoped_load_threads::~scoped_load_threads() { threads_of_loads = previous_; }

}  // namespace mivo
