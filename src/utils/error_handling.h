// Failure convention of the library, sanity checks and unsafe mode.
//
// Every fatal condition of the library goes through the functions declared
// here. By default they behave like a Fortran program that stops: message
// lines on standard output (or a stop text on standard error), then the
// process ends with its exit status. In throwing mode they throw
// `mivo::fatal_error` instead, carrying the lines and the status, so that
// tests and the Python layer can observe a failure without losing the process.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mivo {

// ---------------------------------------------------------------------------
// Sanity checks and unsafe mode

// Store the unsafe mode flag. In unsafe mode a failed sanity check is counted
// instead of ending the process.
void set_unsafe_mode(bool value);

// Set the failed-check counter to zero (the unsafe mode flag is untouched).
void reset_failed_check_counter();

// True exactly when the failed-check counter is greater than zero.
bool did_fail_any_sanity_check();

// Called after a sanity check has printed its lines: ends the process unless
// unsafe mode is on, in which case the failure is counted and control returns.
void failed_sanity_check();

// A sanity check that failed: its lines are written like those of a fatal
// error, then `failed_sanity_check` decides between stopping and counting.
// In throwing mode without unsafe mode the lines travel in the exception.
void sanity_check_failed(std::vector<std::string> lines);

// ---------------------------------------------------------------------------
// Message lines in the style of Fortran list-directed output: a leading blank,
// then every item in turn. Text is written as it is; numbers carry the blanks
// of their free-format field (reals in a field of 26 with 17 significant
// digits, integers right-aligned in 12, logicals as " T" or " F").

std::string format_item(std::string_view text);
std::string format_item(const char* text);
std::string format_item(const std::string& text);
std::string format_item(double value);
std::string format_item(bool value);
std::string format_item(std::int64_t value);

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
std::string format_item(T value) {
  return format_item(static_cast<std::int64_t>(value));
}

namespace detail {
template <class T>
inline constexpr bool is_text_item =
    std::is_convertible_v<const T&, std::string_view> || std::is_same_v<std::decay_t<T>, char*>;
}

// A text item that follows a value is separated from it by one blank, as the
// list-directed writer does; values carry their own leading blanks.
template <class... Items>
std::string message_line(const Items&... items) {
  std::string line = " ";
  bool after_value = false;
  (
      [&] {
        if (detail::is_text_item<Items> && after_value) line += ' ';
        line += format_item(items);
        after_value = !detail::is_text_item<Items>;
      }(),
      ...);
  return line;
}

// ---------------------------------------------------------------------------
// Fatal errors and warnings

// What a fatal error says about its cause, so that a caller can tell a
// rejected input from a failed plausibility check without reading the text:
// an argument or input that the library refuses, a sanity check that failed
// outside unsafe mode, or anything else.
enum class failure_kind {
  internal,
  input,
  sanity_check,
};

// Where the text of a failure goes when the process ends.
enum class failure_form {
  message_lines,  // lines on standard output, then the stop
  stop_text,      // the text of the stop itself, on standard error
};

// Thrown instead of ending the process when throwing mode is on.
class fatal_error : public std::exception {
 public:
  fatal_error(std::vector<std::string> lines, int exit_status, failure_form form,
              failure_kind kind = failure_kind::internal);

  const std::vector<std::string>& lines() const noexcept { return lines_; }
  int exit_status() const noexcept { return exit_status_; }
  failure_form form() const noexcept { return form_; }
  failure_kind kind() const noexcept { return kind_; }
  // The lines joined by line feeds, without the leading blank of each line.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::vector<std::string> lines_;
  int exit_status_;
  failure_form form_;
  failure_kind kind_;
  std::string text_;
};

// Exit status of every ordinary stop.
inline constexpr int error_exit_status = 1;

// Message lines on standard output, then the process ends with status 1.
// `kind` travels with the error in throwing mode.
[[noreturn]] void fatal(std::vector<std::string> lines, failure_kind kind = failure_kind::internal);

// As `fatal`, with an explicit exit status (the one stop that ends with -1).
[[noreturn]] void fatal_with_status(std::vector<std::string> lines, int exit_status);

// The stop text on standard error, then the process ends with status 1.
[[noreturn]] void stop(std::string_view text, failure_kind kind = failure_kind::internal);

// Lines on standard output (or to the message sink); the computation goes on.
void warning(const std::vector<std::string>& lines);

// A note on the progress of a long computation (the stages of a load):
// written as a warning is, but a sink can tell it from one.
void progress(const std::vector<std::string>& lines);

// What a message sink receives: a warning, the lines of a sanity check that
// failed and was counted (unsafe mode), or a progress note.
enum class message_kind { warning, counted_sanity_check, progress };

// Where the messages of one computation go instead of standard output: each
// warning (and each sanity check counted in unsafe mode) reaches `deliver`
// as one message, with `context`. The sink belongs to the thread that set
// it, so two computations on two threads keep their messages apart; a
// parallel loop hands its caller's sink to its helper threads for the
// items they run, so `deliver` may be called from several threads at once.
// No sink (the state of every thread at start): standard output. Fatal
// errors are not affected.
struct message_sink {
  void (*deliver)(void* context, message_kind kind, const std::vector<std::string>& lines) = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return deliver != nullptr; }
};

// The calling thread's sink, and setting it (an empty sink: standard output).
message_sink thread_message_sink();
void set_thread_message_sink(message_sink sink);

// Sets the calling thread's sink for the lifetime of the object and restores
// the previous one afterwards, also when a fatal error is thrown through it.
class scoped_message_sink {
 public:
  explicit scoped_message_sink(message_sink sink);
  ~scoped_message_sink();
  scoped_message_sink(const scoped_message_sink&) = delete;
  scoped_message_sink& operator=(const scoped_message_sink&) = delete;

 private:
  message_sink previous_;
};

// ---------------------------------------------------------------------------
// Throwing mode and output ordering

void set_throwing_mode(bool on);
bool throwing_mode();

// Turns throwing mode on or off for the lifetime of the object and restores
// the previous mode afterwards, also when a fatal error is thrown through it.
class scoped_throwing_mode {
 public:
  explicit scoped_throwing_mode(bool on = true);
  ~scoped_throwing_mode();
  scoped_throwing_mode(const scoped_throwing_mode&) = delete;
  scoped_throwing_mode& operator=(const scoped_throwing_mode&) = delete;

 private:
  bool previous_;
};

// ---------------------------------------------------------------------------
// Failures on worker threads
//
// A worker thread of a parallel loop must not end the process on its own:
// the other threads are still running, and in a one-thread run the failure
// of an earlier item would have come first. While an object of this class
// lives on a thread, every fatal error of that thread is thrown as
// `fatal_error`, whatever the mode; the loop collects it and hands it to
// `reissue_fatal_error` on the calling thread.
class scoped_deferred_failures {
 public:
  scoped_deferred_failures();
  ~scoped_deferred_failures();
  scoped_deferred_failures(const scoped_deferred_failures&) = delete;
  scoped_deferred_failures& operator=(const scoped_deferred_failures&) = delete;

 private:
  bool previous_;
};

// Takes the failure path of a fatal error that was deferred on another
// thread, as if it had happened here: its lines and the stop, or the
// exception in throwing mode.
[[noreturn]] void reissue_fatal_error(const fatal_error& error);

// Called before the library writes any line and before the process ends, so
// that output buffered elsewhere (the Python interpreter's sys.stdout and
// sys.stderr) appears before the library's own lines. Null for none.
using output_flush_hook = void (*)();
void set_output_flush_hook(output_flush_hook hook);

// ---------------------------------------------------------------------------
// Module-level state that a computation sets for its own duration must be
// restored on every way out, a thrown fatal error included.

template <class T>
class scoped_value {
 public:
  scoped_value(T& target, T value) : target_(target), saved_(std::move(target)) {
    target_ = std::move(value);
  }
  ~scoped_value() { target_ = std::move(saved_); }
  scoped_value(const scoped_value&) = delete;
  scoped_value& operator=(const scoped_value&) = delete;

 private:
  T& target_;
  T saved_;
};

}  // namespace mivo
