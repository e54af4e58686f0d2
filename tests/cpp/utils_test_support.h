// Helpers shared by the tests of the numerical utilities.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "utils/error_handling.h"

namespace mivo::testing_support {

// Bytes of address space this process has mapped now.
inline double mapped_now() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  statm >> pages;
  return pages * static_cast<double>(sysconf(_SC_PAGE_SIZE));
}

// An address-space limit (ulimit -v) of what is mapped now plus `room`
// bytes, while it lives. `applied` is false when the hard limit is lower.
class scoped_address_space_room {
 public:
  explicit scoped_address_space_room(double room) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(mapped_now() + room);
    applied_ = (saved_.rlim_max == RLIM_INFINITY || limited.rlim_cur <= saved_.rlim_max) &&
               setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~scoped_address_space_room() {
    if (applied_) setrlimit(RLIMIT_AS, &saved_);
  }
  scoped_address_space_room(const scoped_address_space_room&) = delete;
  scoped_address_space_room& operator=(const scoped_address_space_room&) = delete;
  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  bool applied_ = false;
};

// Runs `body` in throwing mode and returns the failure it raises; records a
// test failure (and returns an empty record) when it returns normally.
struct raised_failure {
  std::vector<std::string> lines;
  failure_form form = failure_form::message_lines;
};

template <class Body>
raised_failure failure_of(Body body) {
  scoped_throwing_mode throwing(true);
  try {
    body();
  } catch (const fatal_error& error) {
    return {error.lines(), error.form()};
  }
  ADD_FAILURE() << "expected a fatal error";
  return {};
}

// The message lines of a fatal error in the message-line form.
template <class Body>
std::vector<std::string> fatal_lines(Body body) {
  raised_failure failure = failure_of(body);
  EXPECT_EQ(failure.form, failure_form::message_lines);
  return failure.lines;
}

inline bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The number that follows the label on a message line (NaN, and a test
// failure, when the line lacks the label).
inline double value_after(const std::string& line, const std::string& label) {
  const std::size_t at = line.find(label);
  EXPECT_NE(at, std::string::npos) << line;
  return at == std::string::npos ? std::numeric_limits<double>::quiet_NaN()
                                 : std::stod(line.substr(at + label.size()));
}

// The lines of a captured text.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Unsafe mode on, counter at zero, for the lifetime of the object; both are
// put back to their load-time values afterwards.
class scoped_unsafe_mode {
 public:
  scoped_unsafe_mode() {
    reset_failed_check_counter();
    set_unsafe_mode(true);
  }
  ~scoped_unsafe_mode() {
    set_unsafe_mode(false);
    reset_failed_check_counter();
  }
  scoped_unsafe_mode(const scoped_unsafe_mode&) = delete;
  scoped_unsafe_mode& operator=(const scoped_unsafe_mode&) = delete;
};

}  // namespace mivo::testing_support
