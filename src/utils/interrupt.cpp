#include "utils/interrupt.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <utility>

namespace mivo {

namespace {

// Set from the signal handler, read from any thread: it must be lock-free.
std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler that was in place before the outermost scope, and how many
// scopes are open. Guarded by `scopes_mutex` (never touched by the handler).
struct armed_state {
  int open_scopes = 0;
  bool installed = false;
  struct sigaction previous {};
};
std::mutex scopes_mutex;
armed_state armed;

extern "C" void on_interrupt_signal(int) { pending.store(true, std::memory_order_relaxed); }

// SIGINT is taken over only from a handler function: its default action (end
// the process) and an explicit "ignore" are the caller's choice and stay.
bool previous_is_handler_function(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return true;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void begin_outermost_scope() {
  pending.store(false, std::memory_order_relaxed);
  if (sigaction(SIGINT, nullptr, &armed.previous) != 0) return;
  if (!previous_is_handler_function(armed.previous)) return;
  struct sigaction ours {};
  ours.sa_handler = &on_interrupt_signal;
  sigemptyset(&ours.sa_mask);
  // Interrupted system calls (file reads) resume; the loops poll the flag.
  ours.sa_flags = SA_RESTART;
  armed.installed = sigaction(SIGINT, &ours, nullptr) == 0;
}

void end_outermost_scope() {
  const bool installed = std::exchange(armed.installed, false);
  if (installed) sigaction(SIGINT, &armed.previous, nullptr);
  // A signal arriving from here on reaches the previous handler directly;
  // one that arrived while ours was installed is handed on to it now.
  if (pending.exchange(false, std::memory_order_relaxed) && installed) std::raise(SIGINT);
}

}  // namespace

void check_for_interrupt() {
  if (pending.load(std::memory_order_relaxed)) throw interrupted{};
}

void request_interrupt() noexcept { pending.store(true, std::memory_order_relaxed); }

bool interrupt_pending() noexcept { return pending.load(std::memory_order_relaxed); }

void clear_interrupt() noexcept { pending.store(false, std::memory_order_relaxed); }

interrupt_scope::interrupt_scope() {
  const std::lock_guard lock(scopes_mutex);
  if (armed.open_scopes++ == 0) begin_outermost_scope();
}

interrupt_scope::~interrupt_scope() {
  const std::lock_guard lock(scopes_mutex);
  if (--armed.open_scopes == 0) end_outermost_scope();
}

}  // namespace mivo
