/*
 * Routes every warning, sanity check and fatal error of the library to a thread's message sink, to
 * standard output or error, or into a thrown fatal_error. Process-wide atomics hold unsafe mode,
 * the failed-check count, throwing mode and the flush hook. Thread-locals hold the deferral flag
 * and the sink, which the scope classes swap in and restore. Every fatal path ends in end_process,
 * which throws when throwing or deferring, and otherwise flushes, writes and exits. format_item
 * renders values in the list-directed fields that message_line joins.
 */
#include "utils/error_handling.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace mivo {

namespace {

// Process-wide state, zero at load. Atomic, because the parallel loops of
// the library read the modes and may count from several threads at once.
std::atomic<bool> unsafe_mode = false;
std::atomic<std::int32_t> failed_check_counter = 0;
std::atomic<bool> throw_on_fatal = false;
std::atomic<output_flush_hook> flush_hook = nullptr;
// Set on a worker thread of a parallel loop: its fatal errors are thrown to
// the loop instead of ending the process.
thread_local bool defer_failures = false;
// Where the thread's messages go; empty: standard output.
thread_local message_sink current_sink;

// Flush every layer that may hold text written before the library's own
// lines: the hook (Python's streams), C++ streams and C stdio.
void flush_all_output() {
  // The hook runs first, so text buffered by Python reaches the lower streams before the C++ and
  // stdio buffers are flushed; fflush(nullptr) flushes every open output stream.
  if (const output_flush_hook hook = flush_hook.load(); hook != nullptr) hook();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

void write_lines(std::FILE* stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
  }
}

void write_warning(const std::vector<std::string>& lines) {
  flush_all_output();
  write_lines(stdout, lines);
  std::fflush(stdout);
}

// A message to the thread's sink; false when there is none.
bool delivered(message_kind kind, const std::vector<std::string>& lines) {
  if (!current_sink) return false;
  current_sink.deliver(current_sink.context, kind, lines);
  return true;
}

[[noreturn]] void end_process(std::vector<std::string> lines, int exit_status, failure_form form,
                              failure_kind kind = failure_kind::internal) {
  // Deferral on a worker thread wins over the mode: the exception is thrown even with throwing
  // mode off, so the loop can reissue it on the calling thread.
  if (throw_on_fatal || defer_failures) throw fatal_error(std::move(lines), exit_status, form, kind);
  flush_all_output();
  // A stop text goes to standard error and message lines to standard output. Flushing before and
  // after keeps them behind earlier output and ahead of the exit.
  write_lines(form == failure_form::stop_text ? stderr : stdout, lines);
  flush_all_output();
  std::exit(exit_status);
}

std::string join_without_leading_blanks(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    // Only a single leading blank is dropped, the one that message_line puts at the start of each
    // line.
    text += (!line.empty() && line.front() == ' ') ? line.substr(1) : line;
  }
  return text;
}

std::string right_aligned(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

void set_unsafe_mode(bool value) { unsafe_mode = value; }

void reset_failed_check_counter() { failed_check_counter = 0; }

bool did_fail_any_sanity_check() { return failed_check_counter > 0; }

void failed_sanity_check() { sanity_check_failed({}); }

void sanity_check_failed(std::vector<std::string> lines) {
  // Outside unsafe mode this never returns, so only checks that are let through are delivered,
  // written and counted.
  if (!unsafe_mode) fatal(std::move(lines), failure_kind::sanity_check);
  if (!delivered(message_kind::counted_sanity_check, lines)) write_warning(lines);
  ++failed_check_counter;
}

// ---------------------------------------------------------------------------

std::string format_item(std::string_view text) { return std::string(text); }
std::string format_item(const char* text) { return std::string(text); }
std::string format_item(const std::string& text) { return text; }
std::string format_item(bool value) { return value ? " T" : " F"; }
std::string format_item(std::int64_t value) { return right_aligned(std::to_string(value), 12); }

// A real in the list-directed field of 26 characters with 17 significant
// digits: fixed notation for 0.1 <= |x| < 1e17 (five trailing blanks where the
// exponent would stand), otherwise a mantissa and a three-digit exponent.
std::string format_item(double value) {
  constexpr std::size_t field = 26;
  constexpr std::size_t exponent_field = 5;
  if (std::isnan(value)) return right_aligned("NaN", field);
  if (std::isinf(value)) return right_aligned(value > 0 ? "Infinity" : "-Infinity", field);
  if (value == 0.0) {
    return right_aligned(std::signbit(value) ? "-0.0000000000000000" : "0.0000000000000000",
                         field - exponent_field) +
           std::string(exponent_field, ' ');
  }
  char scientific[40];
  std::snprintf(scientific, sizeof scientific, "%.16e", value);
  // The exponent is read from the %e form, after rounding to 17 significant digits, so a value
  // that rounds up to the next power of ten is placed by its rounded exponent.
  const int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
  char text[64];
  // Exponents -1 to 16 cover 0.1 <= |x| < 1e17, and 16 - exponent decimals keep 17 significant
  // digits. For example, 123.0 has exponent 2 and gets 14 decimals; 0.5 has exponent -1 and gets
  // 17.
  if (exponent >= -1 && exponent < 17) {
    std::snprintf(text, sizeof text, "%.*f", 16 - exponent, value);
    return right_aligned(text, field - exponent_field) + std::string(exponent_field, ' ');
  }
  const std::string mantissa(scientific, std::strchr(scientific, 'e'));
  // Outside that range the exponent is rewritten as E, its sign and three digits, so 1e20 becomes
  // 1.0000000000000000E+020.
  std::snprintf(text, sizeof text, "%sE%c%03d", mantissa.c_str(), exponent < 0 ? '-' : '+',
                std::abs(exponent));
  return right_aligned(text, field);
}

// ---------------------------------------------------------------------------

fatal_error::fatal_error(std::vector<std::string> lines, int exit_status, failure_form form, failure_kind kind)
    : lines_(std::move(lines)),
      exit_status_(exit_status),
      form_(form),
      kind_(kind),
      text_(join_without_leading_blanks(lines_)) {}

void fatal(std::vector<std::string> lines, failure_kind kind) {
  end_process(std::move(lines), error_exit_status, failure_form::message_lines, kind);
}

void fatal_with_status(std::vector<std::string> lines, int exit_status) {
  end_process(std::move(lines), exit_status, failure_form::message_lines);
}

void stop(std::string_view text, failure_kind kind) {
  end_process({std::string(text)}, error_exit_status, failure_form::stop_text, kind);
}

void warning(const std::vector<std::string>& lines) {
  if (!delivered(message_kind::warning, lines)) write_warning(lines);
}

void progress(const std::vector<std::string>& lines) {
  if (!delivered(message_kind::progress, lines)) write_warning(lines);
}

// ---------------------------------------------------------------------------

void set_throwing_mode(bool on) { throw_on_fatal = on; }
bool throwing_mode() { return throw_on_fatal; }

// exchange reads the old mode and sets the new one in a single step, so the destructor restores
// the mode that was current at entry.
scoped_throwing_mode::scoped_throwing_mode(bool on) : previous_(throw_on_fatal.exchange(on)) {}
scoped_throwing_mode::~scoped_throwing_mode() { throw_on_fatal = previous_; }

void set_output_flush_hook(output_flush_hook hook) { flush_hook = hook; }

message_sink thread_message_sink() { return current_sink; }
void set_thread_message_sink(message_sink sink) { current_sink = sink; }

scoped_message_sink::scoped_message_sink(message_sink sink) : previous_(std::exchange(current_sink, sink)) {}
scoped_message_sink::~scoped_message_sink() { current_sink = previous_; }

// Nested scopes restore the outer flag, so a worker keeps deferring until its outermost scope
// ends.
scoped_deferred_failures::scoped_deferred_failures() : previous_(std::exchange(defer_failures, true)) {}
scoped_deferred_failures::~scoped_deferred_failures() { defer_failures = previous_; }

void reissue_fatal_error(const fatal_error& error) {
  // The error keeps its exit status, form and kind, so it ends the process, or is thrown again,
  // just as it would have on the worker.
  end_process(error.lines(), error.exit_status(), error.form(), error.kind());
}

}  // namespace mivo
