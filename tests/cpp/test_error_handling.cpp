/*
 * Tests the error-reporting layer. fatal, stop, fatal_with_status and sanity_check_failed raise a
 * fatal_error that carries formatted lines, a form, an exit status and a kind. In unsafe mode a
 * failed sanity check is printed and counted instead of raised. Warnings, counted checks and
 * progress go to standard output or, while a scoped_message_sink lives, to its callback. Each test
 * runs from a reset unsafe mode and failed-check counter under a scoped_throwing_mode, so every
 * failure arrives as a catchable fatal_error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "utils/error_handling.h"

namespace mivo {
namespace {

// Every test starts from the load-time state and leaves it behind.
class ErrorHandling : public ::testing::Test {
 protected:
  // Unsafe mode and the failed-check counter are shared by all callers, so each test must start
  // from the same values.
  void SetUp() override {
    set_unsafe_mode(false);
    reset_failed_check_counter();
  }
  // Resetting again after the body matters: the sanity-check test below ends with unsafe mode on.
  void TearDown() override { SetUp(); }
  // A fresh fixture is built for each test, so throwing mode is on for that body alone and is
  // restored when the fixture goes.
  scoped_throwing_mode throwing_{true};
};

// Each message_line gets a leading space, and reals fill fixed-width fields. what() joins the
// lines with newlines and drops that leading space. The default exit status is 1.
TEST_F(ErrorHandling, FatalThrowsLinesAndStatusInThrowingMode) {
  try {
    fatal({message_line("Integration limits must not be NaN!"), message_line("a =", 1.0, "b =", 2.0)});
    FAIL() << "fatal returned";
  } catch (const fatal_error& error) {
    EXPECT_EQ(error.exit_status(), 1);
    EXPECT_EQ(error.form(), failure_form::message_lines);
    ASSERT_EQ(error.lines().size(), 2u);
    EXPECT_EQ(error.lines()[0], " Integration limits must not be NaN!");
    EXPECT_EQ(error.lines()[1], " a =   1.0000000000000000      b =   2.0000000000000000     ");
    EXPECT_STREQ(error.what(),
                 "Integration limits must not be NaN!\na =   1.0000000000000000      b =   2.0000000000000000     ");
  }
}

// stop keeps the stop_text form with status 1, and fatal_with_status carries any status, here -1.
TEST_F(ErrorHandling, StopTextAndExitStatusMinusOneKeepTheirForm) {
  try {
    stop("max_denom must be positive");
    FAIL();
  } catch (const fatal_error& error) {
    EXPECT_EQ(error.form(), failure_form::stop_text);
    EXPECT_EQ(error.exit_status(), 1);
    EXPECT_STREQ(error.what(), "max_denom must be positive");
  }
  try {
    fatal_with_status({message_line("axis healing failed")}, -1);
    FAIL();
  } catch (const fatal_error& error) {
    EXPECT_EQ(error.exit_status(), -1);
  }
}

TEST_F(ErrorHandling, SanityCheckStopsUnlessUnsafeModeCountsIt) {
  EXPECT_FALSE(did_fail_any_sanity_check());
  // Outside unsafe mode the failure is raised and not counted, so the counter still reads false.
  EXPECT_THROW(failed_sanity_check(), fatal_error);
  EXPECT_FALSE(did_fail_any_sanity_check());

  set_unsafe_mode(true);
  testing::internal::CaptureStdout();
  // In unsafe mode the lines go to standard output and the check is counted instead of raised.
  sanity_check_failed({message_line("error: provided field violates stellarator symmetry too strongly!")});
  failed_sanity_check();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, " error: provided field violates stellarator symmetry too strongly!\n");
  EXPECT_TRUE(did_fail_any_sanity_check());

  // Switching unsafe mode off keeps the count; resetting keeps the mode.
  set_unsafe_mode(false);
  // The counter and the mode are independent, as the next steps show in both directions.
  EXPECT_TRUE(did_fail_any_sanity_check());
  set_unsafe_mode(true);
  reset_failed_check_counter();
  EXPECT_FALSE(did_fail_any_sanity_check());
  // With unsafe mode on, failed_sanity_check only counts: it neither throws nor, as the capture
  // above shows, prints.
  EXPECT_NO_THROW(failed_sanity_check());
  EXPECT_TRUE(did_fail_any_sanity_check());
}

// The kind of a failure comes from where it is raised, never from its text:
// a refused input, a sanity check outside unsafe mode, anything else; it
// survives the way through a worker thread of a parallel loop.
TEST_F(ErrorHandling, AFailureCarriesItsKindFromWhereItIsRaised) {
  // Returns the kind of the thrown error, and records a test failure if the callable returns
  // normally.
  const auto kind_of = [](auto&& fail) {
    try {
      fail();
    } catch (const fatal_error& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no failure";
    return failure_kind::internal;
  };
  // Without an explicit kind a fatal failure is internal, even when its text speaks of input.
  EXPECT_EQ(kind_of([] { fatal({message_line("Error: nfp must be positive!")}); }), failure_kind::internal);
  EXPECT_EQ(kind_of([] { fatal({message_line("any text")}, failure_kind::input); }), failure_kind::input);
  EXPECT_EQ(kind_of([] { stop("any text", failure_kind::input); }), failure_kind::input);
  // The fixture keeps unsafe mode off, so this call raises with kind sanity_check.
  EXPECT_EQ(kind_of([] { sanity_check_failed({message_line("error: check")}); }), failure_kind::sanity_check);
  EXPECT_EQ(kind_of([] {
              try {
                fatal({message_line("on a worker")}, failure_kind::input);
              } catch (const fatal_error& deferred) {
                // reissue_fatal_error raises the caught error again with its kind kept, as a
                // parallel loop does for a worker's failure.
                reissue_fatal_error(deferred);
              }
            }),
            failure_kind::input);
}

// scoped_value and scoped_throwing_mode restore their values in their destructors while the
// exception unwinds the block.
TEST_F(ErrorHandling, ScopedStateIsRestoredWhenAFatalErrorPassesThrough) {
  int context = 7;
  const bool outer_mode = throwing_mode();
  EXPECT_THROW(
      {
        scoped_value<int> during_call(context, 42);
        scoped_throwing_mode nested(true);
        EXPECT_EQ(context, 42);
        fatal({message_line("boom")});
      },
      fatal_error);
  EXPECT_EQ(context, 7);
  EXPECT_EQ(throwing_mode(), outer_mode);
}

TEST_F(ErrorHandling, WarningWritesLinesAndContinues) {
  testing::internal::CaptureStdout();
  // Integers fill 12-character fields: "error =" is followed by eleven blanks and the 1.
  warning({message_line("Integration warning: error =", 1), message_line("relative error", 0.5)});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Integration warning: error =           1\n"
            " relative error  0.50000000000000000     \n");
}

// One callback call as the sink saw it; the defaulted == lets whole vectors be compared.
struct sunk_message {
  message_kind kind;
  std::vector<std::string> lines;
  bool operator==(const sunk_message&) const = default;
};

void sink_into_list(void* list, message_kind kind, const std::vector<std::string>& lines) {
  static_cast<std::vector<sunk_message>*>(list)->push_back({kind, lines});
}

TEST_F(ErrorHandling, MessageSinkTakesWarningsCountedChecksAndProgressInsteadOfStandardOutput) {
  std::vector<sunk_message> sunk;
  set_unsafe_mode(true);
  testing::internal::CaptureStdout();
  {
    const scoped_message_sink sink({&sink_into_list, &sunk});
    warning({message_line("first"), message_line("second")});
    sanity_check_failed({message_line("error: check")});
    progress({message_line("done")});
  }
  const std::string written = testing::internal::GetCapturedStdout();
  EXPECT_EQ(written, "");
  // Routing a counted check to the sink still raises the counter.
  EXPECT_TRUE(did_fail_any_sanity_check());
  const std::vector<sunk_message> expected = {{message_kind::warning, {" first", " second"}},
                                              {message_kind::counted_sanity_check, {" error: check"}},
                                              {message_kind::progress, {" done"}}};
  EXPECT_EQ(sunk, expected);
  // Without the sink the lines go to standard output again, progress too.
  testing::internal::CaptureStdout();
  warning({message_line("third")});
  progress({message_line("fourth")});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " third\n fourth\n");
  // After the sink is destroyed it receives nothing more.
  EXPECT_EQ(sunk.size(), 3u);
}

struct FormatCase {
  double value;
  const char* expected;
};

// Reals are written in 26-character fields with 17 significant digits, switching to a three-digit
// exponent for very small or large magnitudes. NaN and Infinity are right-aligned. 0.1 prints as
// 0.10000000000000001 because all 17 digits of the nearest double are shown.
TEST(FreeFormat, RealsFollowListDirectedFields) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const FormatCase cases[] = {
      {1.0, "   1.0000000000000000     "},
      {-1.0, "  -1.0000000000000000     "},
      {0.0, "   0.0000000000000000     "},
      {123.456, "   123.45600000000000     "},
      {0.1, "  0.10000000000000001     "},
      {1e-20, "   9.9999999999999995E-021"},
      {-2.5e20, "  -2.5000000000000000E+020"},
      {nan, "                       NaN"},
      {-inf, "                 -Infinity"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_item(c.value), c.expected) << c.value;
}

// Integers take 12-character fields, logicals print as T or F separated by blanks, and adjacent
// texts are joined with no separator.
TEST(FreeFormat, IntegersLogicalsAndText) {
  EXPECT_EQ(message_line("n =", 5), " n =           5");
  EXPECT_EQ(message_line("x", -12), " x         -12");
  EXPECT_EQ(message_line("flag", true, false), " flag T F");
  EXPECT_EQ(message_line("a", "b"), " ab");
}

}  // namespace
}  // namespace mivo
