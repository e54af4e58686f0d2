// Interrupting long computations (Ctrl-C).
//
// A long loop of the library (flock construction, the Shaing-Callen stage,
// reading and transforming an equilibrium) calls `check_for_interrupt()` now
// and then. The poll is one relaxed atomic load: it costs a few nanoseconds,
// may be called from any thread, with or without Python's interpreter lock,
// and never calls into Python. When an interrupt is pending it throws
// `mivo::interrupted`, which unwinds the computation like any exception:
// everything it built is released by its owners, and module-level state set
// for the duration of the call is restored by `scoped_value`.
//
// The flag is raised by a SIGINT handler that an `interrupt_scope` installs
// for the duration of one long call (the Python binding arms one around such
// calls). When the scope ends it puts the previous handler back and, if an
// interrupt arrived meanwhile, delivers it to that handler again, so the
// caller (Python) sees its Ctrl-C whether or not the computation noticed it.
#pragma once

#include <exception>

namespace mivo {

// Thrown by `check_for_interrupt` when an interrupt is pending. It is not a
// fatal error of the library: it ends the computation in every failure mode
// alike and leaves the library usable.
class interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "computation interrupted"; }
};

// Throws `interrupted` when an interrupt is pending; otherwise returns at
// once. Cheap enough to call every few microseconds of work; callable from
// any thread. The pending interrupt stays pending (every worker thread of a
// computation sees it) until the scope that armed it ends, or until
// `clear_interrupt`.
void check_for_interrupt();

// Marks an interrupt as pending. Async-signal-safe: the SIGINT handler calls
// it; tests call it to interrupt a computation on purpose.
void request_interrupt() noexcept;

// True while an interrupt is pending.
bool interrupt_pending() noexcept;

// Forgets a pending interrupt.
void clear_interrupt() noexcept;

// For its lifetime, SIGINT marks an interrupt as pending instead of reaching
// the process's previous handler. Scopes may nest and overlap across threads:
// the first one installs the handler, the last one to end restores the
// previous one. When the last scope ends, a pending interrupt is cleared and
// re-delivered (`raise(SIGINT)`) to the previous handler. Where SIGINT was
// ignored or left at its default action (ending the process), nothing is
// installed and Ctrl-C keeps that behaviour.
class interrupt_scope {
 public:
  interrupt_scope();
  ~interrupt_scope();
  interrupt_scope(const interrupt_scope&) = delete;
  interrupt_scope& operator=(const interrupt_scope&) = delete;
};

}  // namespace mivo
