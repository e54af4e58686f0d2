// Helpers shared by the tests of the numerical utilities.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/error_handling.h"

namespace mivo::testing_support {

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

}  // namespace mivo::testing_support
