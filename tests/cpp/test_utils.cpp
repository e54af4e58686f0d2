/*
 * Tests the numeric utilities: linspace grids, the tolerance rules of not_same_scalar and
 * not_same_array, contains_nan, fp_flags_guard, function_ref and usable_memory_bytes. The tests
 * are grouped by function and mostly table-driven. Error paths are caught with fatal_lines, and
 * the floating-point flag tests compare the whole flag set before and after the calls.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "utils/memory_limit.h"
#include "utils/utils.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// inf - inf gives NaN, which the comparison cases use to tell a NaN input apart from a NaN result.
constexpr double inf = std::numeric_limits<double>::infinity();

using testing_support::fatal_lines;

// ---------------------------------------------------------------------------
// linspace

struct GridCase {
  double start, stop;
  int n;
  // With endpoint the step is (stop - start) / (n - 1), otherwise it is (stop - start) / n.
  bool endpoint;
  std::vector<double> expected;
};

TEST(Linspace, GridsWithAndWithoutEndPoint) {
  // For 0 to 1 with n = 5, the step is 1/4 = 0.25 with the endpoint and 1/5 = 0.2 without it. A
  // reversed range steps down, and equal ends give a constant grid.
  const GridCase cases[] = {
      {0.0, 1.0, 5, true, {0.0, 0.25, 0.5, 0.75, 1.0}},
      {0.0, 1.0, 5, false, {0.0, 0.2, 0.4, 0.6, 0.8}},
      {2.0, -1.0, 4, true, {2.0, 1.0, 0.0, -1.0}},
      {1.0, 1.0, 3, false, {1.0, 1.0, 1.0}},
  };
  for (const GridCase& c : cases) {
    // The output is exactly n long here. Wider output is covered separately.
    std::vector<double> out(c.expected.size());
    linspace(c.start, c.stop, c.n, out, c.endpoint);
    for (std::size_t k = 0; k < out.size(); ++k) {
      EXPECT_NEAR(out[k], c.expected[k], 1e-15) << "n=" << c.n << " endpoint=" << c.endpoint << " k=" << k;
    }
  }
}

TEST(Linspace, EveryPointIsProductPlusStartNotARunningSum) {
  // With step 0.1 a running sum drifts away from k*h + start within a few
  // points (0.1 added eight times is 0.7999999999999999, 8*0.1 is 0.8).
  std::vector<double> out(11);
  linspace(0.0, 1.0, 11, out);
  const double h = 1.0 / 10.0;
  // Exact equality is used on purpose: a tolerance would hide the drift of a running sum.
  for (int k = 0; k < 11; ++k) EXPECT_EQ(out[k], k * h + 0.0) << k;
  // 10 * 0.1 rounds to exactly 1.0 in double, so the endpoint lands exactly on stop.
  EXPECT_EQ(out[10], 1.0);
}

TEST(Linspace, OnlyTheFirstNElementsChange) {
  std::vector<double> out(10, -7.0);
  linspace(0.0, 3.0, 4, out);
  // Element n-1 gets the endpoint 3.0, and everything from index n onward keeps its fill value.
  EXPECT_EQ(out[3], 3.0);
  for (std::size_t k = 4; k < out.size(); ++k) EXPECT_EQ(out[k], -7.0) << k;
}

TEST(Linspace, RejectsShortGridsBeforeShortOutput) {
  std::vector<double> large(10);
  std::vector<double> small(3);
  const std::string too_few = message_line("Error in linspace: n must be at least 2.");
  const std::string too_small = message_line("Error in linspace: output array size must be at least n.");
  // n = 1 cannot form a step with the endpoint, so it is refused even though the output has room.
  EXPECT_EQ(fatal_lines([&] { linspace(0, 1, 1, large); }), std::vector<std::string>{too_few});
  EXPECT_EQ(fatal_lines([&] { linspace(0, 1, -3, large); }), std::vector<std::string>{too_few});
  EXPECT_EQ(fatal_lines([&] { linspace(0, 1, 4, small); }), std::vector<std::string>{too_small});
  // Both conditions: the count is tested first.
  EXPECT_EQ(fatal_lines([&] { linspace(0, 1, 1, std::span<double>()); }), std::vector<std::string>{too_few});
}

// ---------------------------------------------------------------------------
// Comparisons

struct CompareCase {
  double a, b;
  // An empty optional means "use the default", which is different from an explicit 0.
  std::optional<double> rtol, atol;
  bool differ;
  const char* why;
};

TEST(NotSameScalar, DefaultsScaleAndNaN) {
  // The cases fit the rule that a and b differ when |a - b| > rtol * |a| + atol. For example, 100
  // against 110 with rtol 0.095 gives a slack of 9.5 < 10, so they differ, and 110 against 100
  // gives 10.45 > 10, so they do not.
  const CompareCase cases[] = {
      {1.0, 1.0, {}, {}, false, "equal values"},
      {1.0, 1.0 + 1e-12, {}, {}, true, "exact comparison by default"},
      {1.0, 1.05, 0.1, {}, false, "within rtol"},
      {0.0, 0.05, 0.1, {}, false, "atol takes the value of rtol"},
      {0.0, 0.05, 0.1, 0.0, true, "an explicit atol overrides"},
      {0.0, 1e-20, 0.1, 0.0, true, "no absolute slack at zero"},
      {0.0, 0.05, {}, 0.1, false, "atol alone"},
      {100.0, 110.0, 0.095, 0.0, true, "scale is |a| = 100"},
      {110.0, 100.0, 0.095, 0.0, false, "scale is |a| = 110"},
      {nan, nan, {}, {}, true, "NaN is never the same"},
      {nan, 1.0, 1.0, 1.0, true, "NaN first"},
      {1.0, nan, 1.0, 1.0, true, "NaN second"},
      {inf, inf, {}, {}, false, "inf - inf is NaN, which is not greater"},
  };
  for (const CompareCase& c : cases) {
    // The arguments are passed as a, b, rtol, atol. Swapping a and b changes the scale, as the
    // 100/110 pair shows.
    EXPECT_EQ(not_same_scalar(c.a, c.b, c.rtol, c.atol), c.differ) << c.why;
  }
}

TEST(NotSameArray, ElementWiseRuleAndNaNScan) {
  const std::vector<double> base{0.0, 1.0, 2.0};
  EXPECT_FALSE(not_same_array(base, base));
  EXPECT_FALSE(not_same_array({}, {}));
  EXPECT_TRUE(not_same_array(base, std::vector<double>{0.0, 1.0, 2.0 + 1e-12}));
  // With atol taken from rtol, the slack at 0 is 0.1 * 0 + 0.1 = 0.1, which covers the difference
  // of 0.05.
  EXPECT_FALSE(not_same_array(base, std::vector<double>{0.05, 1.0, 2.0}, 0.1));  // atol from rtol
  EXPECT_TRUE(not_same_array(base, std::vector<double>{0.05, 1.0, 2.0}, 0.1, 0.0));
  // A NaN anywhere in either array is a difference, even beyond the elements
  // the pairwise walk would reach.
  EXPECT_TRUE(not_same_array(base, std::vector<double>{0.0, nan, 2.0}, 1e9));
  // The lengths differ, so pairing elements reaches nothing, yet the NaN in the second array is
  // still found.
  EXPECT_TRUE(not_same_array(std::vector<double>{}, std::vector<double>{nan}));
}

TEST(ContainsNaN, FindsAnyNaN) {
  EXPECT_FALSE(contains_nan({}));
  EXPECT_FALSE(contains_nan(std::vector<double>{1.0, inf, -inf}));
  EXPECT_TRUE(contains_nan(std::vector<double>{1.0, 2.0, nan}));
  // A negated NaN has its sign bit set but is still a NaN.
  EXPECT_TRUE(contains_nan(std::vector<double>{-nan}));
}

// ---------------------------------------------------------------------------
// Floating-point flags

// The raw comparison raises FE_INVALID for these inputs; the library's
// comparisons must leave the caller's flags exactly as they were, including
// a flag the caller raised before.
TEST(FloatingPointFlags, ComparisonsLeaveTheCallersFlagsAlone) {
  // Volatile values keep the compiler from evaluating the comparisons at compile time, so they run
  // at run time and really raise flags.
  volatile double v_nan = nan;
  volatile double v_inf = inf;
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile bool raw = std::abs(v_inf - v_inf) > 1.0 || v_nan > 1.0;
  (void)raw;
  // If the plain comparison does not raise FE_INVALID on this platform, the checks below would
  // prove nothing, so the test stops here.
  ASSERT_TRUE(std::fetestexcept(FE_INVALID)) << "the control comparison should raise FE_INVALID";

  std::feclearexcept(FE_ALL_EXCEPT);
  // A flag set before the calls must still be set afterwards, not cleared along with the flags the
  // calls raise.
  std::feraiseexcept(FE_DIVBYZERO);
  EXPECT_TRUE(not_same_scalar(v_nan, 1.0));
  EXPECT_TRUE(not_same_scalar(1.0, v_nan, 0.5));
  EXPECT_FALSE(not_same_scalar(v_inf, v_inf));
  EXPECT_FALSE(not_same_array(std::vector<double>{v_inf}, std::vector<double>{v_inf}));
  EXPECT_TRUE(contains_nan(std::vector<double>{v_nan}));
  // Only the caller's FE_DIVBYZERO may remain: no FE_INVALID from the NaN or inf comparisons.
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_DIVBYZERO);
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(FloatingPointFlags, GuardRestoresOnAThrownError) {
  std::feclearexcept(FE_ALL_EXCEPT);
  try {
    // The guard takes its snapshot while all flags are clear, so the flags raised inside its scope
    // must be gone after unwinding.
    const fp_flags_guard guard;
    std::feraiseexcept(FE_INVALID | FE_OVERFLOW);
    throw fatal_error({}, 1, failure_form::message_lines);
  } catch (const fatal_error&) {
  }
  // The flags are checked after the catch, once the guard has been destroyed during unwinding.
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

// ---------------------------------------------------------------------------
// function_ref

double twice(double x) { return 2.0 * x; }

TEST(FunctionRef, CallsLambdasFunctorsAndFunctions) {
  double offset = 1.0;
  auto shifted = [&offset](double x) { return x + offset; };
  // by_lambda refers to shifted, which lives until the end of the test, so the calls below stay
  // valid.
  function_ref<double(double)> by_lambda = shifted;
  function_ref<double(double)> by_function = twice;
  // A plain function name and an explicit function pointer are both accepted and both call the
  // same function.
  function_ref<double(double)> by_pointer = &twice;
  offset = 5.0;  // a reference, not a copy: it sees the change
  EXPECT_EQ(by_lambda(1.0), 6.0);
  EXPECT_EQ(by_function(3.0), 6.0);
  EXPECT_EQ(by_pointer(4.0), 8.0);
}

}  // namespace
}  // namespace mivo

// ---------------------------------------------------------------------------
// Memory the process may use

TEST(UsableMemory, IsPositiveAndAtMostThePhysicalMemory) {
  // The value is optional, and this test requires that the platform can report it.
  const std::optional<double> usable = mivo::usable_memory_bytes();
  ASSERT_TRUE(usable.has_value());
  EXPECT_GT(*usable, 0.0);
  // Physical memory is the page count times the page size. Both are converted to double before
  // multiplying.
  EXPECT_LE(*usable, static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE)));
}

// Under an address-space limit (ulimit -v) what is left below the limit
// counts, not the machine's memory.
TEST(UsableMemory, FollowsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory beyond any such limit";
#else
  // 256 MiB of room below the address-space limit.
  const double room = 256.0 * 1024 * 1024;
  std::optional<double> usable;
  {
    const mivo::testing_support::scoped_address_space_room limited(room);
    // If the hard limit already leaves less than this room, no lower soft limit can be set, so the
    // test is skipped.
    if (!limited.applied()) GTEST_SKIP() << "hard limit too low";
    // The measurement happens inside the block. The limit is lifted when the block ends, before
    // the assertions run.
    usable = mivo::usable_memory_bytes();
  }
  ASSERT_TRUE(usable.has_value());
  EXPECT_LE(*usable, room);
  // The result must lie in (room / 2, room]: the limit must cap it, and the process's own mappings
  // must not eat most of the room.
  EXPECT_GT(*usable, 0.5 * room);
#endif
}
