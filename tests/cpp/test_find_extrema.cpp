#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "utils/find_extrema.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = std::numbers::pi;

// A sampled function from a scalar one, counting calls and points.
template <class F>
struct sampled {
  F f;
  int calls = 0;
  std::size_t points = 0;
  void operator()(std::span<const double> x, std::span<double> y) {
    ++calls;
    points += x.size();
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = f(x[i]);
  }
};
template <class F>
sampled(F) -> sampled<F>;

// ---------------------------------------------------------------------------
// Local maxima and minima

struct ExtremumCase {
  const char* what;
  double (*f)(double);
  std::array<double, 2> interval;
  bool minima;
  std::vector<double> expected;
};

// Every extremum is found, in order, and lies within its error estimate of
// the true position (plus the rounding of that position).
TEST(FindLocalExtrema, SmoothFunctionsWithinTheirErrorEstimates) {
  const ExtremumCase cases[] = {
      {"-(x - 0.3)^2 on [0, 1]", [](double x) { return -(x - 0.3) * (x - 0.3); }, {0.0, 1.0}, false, {0.3}},
      {"cos on [-1, 7]", [](double x) { return std::cos(x); }, {-1.0, 7.0}, false, {0.0, 2.0 * pi}},
      {"minima of cos on [2, 5]", [](double x) { return std::cos(x); }, {2.0, 5.0}, true, {pi}},
      {"maxima of sin 5x on [0, 2]", [](double x) { return std::sin(5.0 * x); }, {0.0, 2.0}, false,
       {pi / 10.0, pi / 2.0}},
      {"minima of x^4 - x^2 on [-2, 2]", [](double x) { return x * x * x * x - x * x; }, {-2.0, 2.0}, true,
       {-std::sqrt(0.5), std::sqrt(0.5)}},
  };
  for (const ExtremumCase& c : cases) {
    std::vector<double> errors{1.0, 2.0, 3.0, 4.0, 5.0, 6.0};  // resized by the search
    auto func = sampled{c.f};
    const std::vector<double> found =
        c.minima ? find_local_minima(func, c.interval, &errors) : find_local_maxima(func, c.interval, &errors);
    ASSERT_EQ(found.size(), c.expected.size()) << c.what;
    ASSERT_EQ(errors.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_GT(errors[i], 0.0) << c.what;
      EXPECT_LT(errors[i], 1e-6) << c.what;
      EXPECT_LE(std::abs(found[i] - c.expected[i]), errors[i] + 1e-15) << c.what << " #" << i;
    }
  }
}

TEST(FindLocalMaxima, ParabolaIsFoundFromItsCoarseNeighbourhood) {
  std::vector<double> errors;
  const auto found = find_local_maxima(sampled{[](double x) { return -(x - 0.3) * (x - 0.3); }}, {0.0, 1.0}, &errors);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_LT(errors[0], 1e-7);
  EXPECT_NEAR(found[0], 0.3, errors[0]);
}

// Every interior point of a plateau is a candidate, and equal values stop
// the refinement at once at the left edge of the first fine step.
TEST(FindLocalMaxima, ConstantFunctionGivesOneMaximumPerCoarsePoint) {
  std::vector<double> errors;
  const auto found = find_local_maxima(sampled{[](double) { return 2.0; }}, {0.0, 1.0}, &errors);
  ASSERT_EQ(found.size(), 999u);
  ASSERT_EQ(errors.size(), 999u);
  const double coarse_step = 1.0 / 1000.0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_NEAR(found[i], static_cast<double>(i) * coarse_step, 1e-15) << i;
    EXPECT_NEAR(errors[i], coarse_step / 5.0, 1e-15) << i;
  }
}

TEST(FindLocalMaxima, NoInteriorMaximumGivesEmptyLists) {
  std::vector<double> errors{1.0};
  EXPECT_TRUE(find_local_maxima(sampled{[](double x) { return std::exp(x); }}, {0.0, 1.0}, &errors).empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(find_local_minima(sampled{[](double x) { return -x; }}, {-3.0, 3.0}).empty());
  // NaN samples are never candidates.
  EXPECT_TRUE(find_local_maxima(sampled{[](double) { return nan; }}, {0.0, 1.0}).empty());
}

TEST(FindLocalMaxima, DecreasingIntervalStopsAfterOneRefinement) {
  // Each error is negative, so the unit-in-the-last-place test ends every
  // candidate after its first pass: error = two fine steps of the first pass.
  auto func = sampled{[](double x) { return -(x - 0.3) * (x - 0.3); }};
  std::vector<double> errors;
  const auto found = find_local_maxima(func, {1.0, 0.0}, &errors);
  ASSERT_EQ(found.size(), 1u);
  const double coarse_step = -1.0 / 1000.0;
  EXPECT_NEAR(errors[0], 2.0 * (2.0 * coarse_step / 10.0), 1e-15);
  EXPECT_LE(std::abs(found[0] - 0.3), std::abs(errors[0]));
  EXPECT_EQ(func.calls, 2);  // the coarse scan and one refinement
}

TEST(FindLocalMaxima, CallsTheFunctionOnceForTheScanAndOncePerPass) {
  auto func = sampled{[](double x) { return std::cos(x); }};
  find_local_maxima(func, {-1.0, 1.0});
  ASSERT_GE(func.calls, 2);
  EXPECT_EQ(func.points, 1001u + 11u * static_cast<std::size_t>(func.calls - 1));
}

TEST(FindLocalMaxima, NaNPositionsAreFatal) {
  // A NaN interval gives a NaN grid; a function that ignores its argument
  // still produces candidates, whose positions are NaN.
  EXPECT_EQ(fatal_lines([] { find_local_maxima(sampled{[](double) { return 1.0; }}, {nan, 1.0}); }),
            std::vector<std::string>{message_line("error in find_local_maxima: NaN in location")});
  // An infinite interval: the brackets are NaN and never shrink. The search
  // must end (and report), not refine forever.
  EXPECT_EQ(fatal_lines([] {
              find_local_maxima(sampled{[](double x) { return std::isnan(x) ? nan : 1.0; }}, {0.0, inf});
            }),
            std::vector<std::string>{message_line("error in find_local_maxima: NaN in location")});
}

// The candidate test compares NaN samples, which raises FE_INVALID; the
// search hands the caller back its own flags.
TEST(FindLocalMaxima, LeavesTheCallersFloatingPointFlagsAlone) {
  auto parabola_then_nan = [](double x) { return x > 0.9 ? nan : -(x - 0.3) * (x - 0.3); };
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile double control = parabola_then_nan(0.95);
  volatile bool compared = control >= 1.0;
  (void)compared;
  ASSERT_TRUE(std::fetestexcept(FE_INVALID)) << "the control comparison should raise FE_INVALID";

  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_UNDERFLOW);
  const auto found = find_local_maxima(sampled{parabola_then_nan}, {0.0, 1.0});
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_UNDERFLOW);
  std::feclearexcept(FE_ALL_EXCEPT);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0], 0.3, 1e-7);
}

// ---------------------------------------------------------------------------
// Global extrema

TEST(FindGlobalExtrema, SampleCountFollowsTheResolution) {
  struct Case {
    std::array<double, 2> interval;
    std::optional<double> resolution;
    std::size_t samples;
  };
  const Case cases[] = {
      {{0.0, 1.0}, 0.1, 12},    // int(10) + 2
      {{0.0, 1.0}, 0.3, 5},     // int(3.33) + 2
      {{1.0, 0.0}, 0.25, 6},    // the length counts, not the direction
      {{0.0, 1.0}, 5.0, 2},     // coarser than the interval
      {{0.0, 1.0}, {}, 1000},   // the default
  };
  for (const Case& c : cases) {
    auto func = sampled{[](double x) { return x; }};
    find_global_extrema(func, c.interval, c.resolution);
    EXPECT_EQ(func.calls, 1);
    EXPECT_EQ(func.points, c.samples) << c.interval[0] << " " << c.interval[1];
  }
}

TEST(FindGlobalExtrema, PositionsOfLargestAndSmallestSample) {
  const auto sine = find_global_extrema(sampled{[](double x) { return std::sin(2.0 * pi * x); }}, {0.0, 1.0});
  const double step = 1.0 / 999.0;
  EXPECT_NEAR(sine[0], 0.25, step);
  EXPECT_NEAR(sine[1], 0.75, step);
  // Ties go to the first sample; NaN samples are skipped.
  const auto flat = find_global_extrema(sampled{[](double) { return 1.0; }}, {2.0, 3.0}, 0.1);
  EXPECT_EQ(flat[0], 2.0);
  EXPECT_EQ(flat[1], 2.0);
  // Six samples 0, 0.2, ..., 1; the first three are NaN.
  const auto holes =
      find_global_extrema(sampled{[](double x) { return x < 0.5 ? nan : x; }}, {0.0, 1.0}, 0.25);
  EXPECT_EQ(holes[0], 1.0);
  EXPECT_NEAR(holes[1], 0.6, 1e-15);
}

TEST(FindGlobalExtrema, UnusableResolutionIsRejectedByTheGrid) {
  const std::vector<std::string> too_few{message_line("Error in linspace: n must be at least 2.")};
  for (const double resolution : {0.0, -0.1, nan}) {
    EXPECT_EQ(fatal_lines([&] { find_global_extrema(sampled{[](double x) { return x; }}, {0.0, 1.0}, resolution); }),
              too_few)
        << resolution;
  }
}

// ---------------------------------------------------------------------------
// Resolution tests

TEST(CannotResolve, ValuesWithin2ToTheMinus51AreEqual) {
  struct Case {
    double y1, y2, y3;
    bool at_edge, interior;
  };
  const Case cases[] = {
      {1.0, 1.0 + 4e-16, 0.0, true, true},     // two units in the last place
      {1.0, 1.0 + 1e-15, 0.0, false, false},   // five
      {0.0, 1.0, 1.0, false, true},            // the right neighbour equals the middle
      {1.0, 1.0, 0.0, true, true},
      {0.0, 1.0, 0.5, false, false},
      {nan, nan, nan, false, false},           // NaN is always resolvable (never equal)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cannot_resolve_at_edge(c.y1, c.y2), c.at_edge) << c.y1 << " " << c.y2;
    EXPECT_EQ(cannot_resolve(c.y1, c.y2, c.y3), c.interior) << c.y1 << " " << c.y2 << " " << c.y3;
  }
}

}  // namespace
}  // namespace mivo
