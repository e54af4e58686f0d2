/*
 * Tests sum_trapez_1d, integrate_1d and integrate_1d_substituted, covering their numbers and the
 * exact lines they report on fatal input. fatal_lines runs a call and returns the reported lines.
 * These are compared with lines built by message_line from the same pieces. The integrate_1d cases
 * cover accuracy, NaN limits and integrands, a result of exactly zero with and without an absolute
 * tolerance, and reuse after a failure. The substituted cases check end-point singularities, empty
 * and reversed intervals, the order in which the two halves are evaluated, and that failures
 * inside the halves pass through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "utils/integrate.h"
#include "utils/integrate_substituted.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;
using testing_support::starts_with;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = std::numbers::pi;
// Accepted relative error for results, the same 1e-6 relative bound the comments below give for
// the integrator.
constexpr double relative_tolerance = 1e-6;

// ---------------------------------------------------------------------------
// Trapezoid sums

struct TrapezCase {
  std::vector<double> x, y;
  double expected;
  const char* why;
};

TEST(SumTrapez1d, SumsOverAnyGrid) {
  // Worked sums: {0,1,3} with ones gives 1 + 2 = 3. {0,0.5,2} gives 0.5*1.5 + 1.5*3.5 = 6. The
  // reversed grid gives -2 - 1 = -3. Samples of x^2 give 0.5 + 2.5 = 3, above the exact 8/3.
  const TrapezCase cases[] = {
      {{0, 1, 3}, {1, 1, 1}, 3.0, "constant over an uneven grid"},
      {{0, 0.5, 2}, {1, 2, 5}, 6.0, "exact for a linear function (2x + 1)"},
      {{3, 1, 0}, {1, 1, 1}, -3.0, "a decreasing grid flips the sign"},
      {{0, 2}, {1, 3}, 4.0, "two points"},
      {{0, 1, 2}, {0, 1, 4}, 3.0, "x^2 overestimated by the chords"},
  };
  for (const TrapezCase& c : cases) EXPECT_DOUBLE_EQ(sum_trapez_1d(c.x, c.y), c.expected) << c.why;
}

// one with two and none with one both hit the mismatch, though either length is also below 2, so
// the length check comes first.
TEST(SumTrapez1d, LengthMismatchIsReportedBeforeShortLength) {
  const std::string mismatch = message_line("Error in sum_trapez_1d: x and y need to have same length!");
  const std::string too_short = message_line("Error in sum_trapez_1d: len(x) must be at least 2!");
  const std::vector<double> one{1.0};
  const std::vector<double> two{1.0, 2.0};
  const std::vector<double> none;
  EXPECT_EQ(fatal_lines([&] { sum_trapez_1d(one, one); }), std::vector<std::string>{too_short});
  EXPECT_EQ(fatal_lines([&] { sum_trapez_1d(none, none); }), std::vector<std::string>{too_short});
  EXPECT_EQ(fatal_lines([&] { sum_trapez_1d(one, two); }), std::vector<std::string>{mismatch});
  EXPECT_EQ(fatal_lines([&] { sum_trapez_1d(none, one); }), std::vector<std::string>{mismatch});
}

// ---------------------------------------------------------------------------
// Adaptive quadrature

TEST(Integrate1d, SmoothIntegralsToTheRequestedAccuracy) {
  struct Case {
    double (*f)(double);
    double a, b, expected;
  };
  // The third case reverses the limits and gets the negated value; integrate_1d_substituted
  // refuses the same input.
  const Case cases[] = {
      {[](double x) { return x * x; }, 0.0, 1.0, 1.0 / 3.0},
      {[](double x) { return std::exp(-x) * std::cos(x); }, 0.0, 3.0,
       0.5 * (1.0 - std::exp(-3.0) * (std::cos(3.0) - std::sin(3.0)))},
      {[](double x) { return x * x; }, 1.0, 0.0, -1.0 / 3.0},  // reversed limits are allowed here
  };
  for (const Case& c : cases) {
    const double result = integrate_1d(c.f, c.a, c.b);
    // The tolerance scales with |expected|, so each case gets the same relative accuracy.
    EXPECT_NEAR(result, c.expected, std::abs(c.expected) * relative_tolerance) << c.a << " " << c.b;
  }
}

TEST(Integrate1d, NaNLimitsAreFatalWithBothValues) {
  // Both positions of the NaN are tried, and the second line prints both limits either way.
  for (const auto& [a, b] : {std::pair{nan, 1.0}, std::pair{0.0, nan}}) {
    const auto lines = fatal_lines([&] { integrate_1d([](double) { return 1.0; }, a, b); });
    EXPECT_EQ(lines, (std::vector<std::string>{message_line("Integration limits must not be NaN!"),
                                               message_line("a =", a, "b =", b)}));
  }
}

// sin over [-1, 1] sums to exactly 0 by symmetry of the rule, while the
// estimate keeps a roundoff floor: the required error |0|*1e-6 cannot be met.
TEST(Integrate1d, ExactlyZeroResultWithNonzeroEstimateStops) {
  const auto lines = fatal_lines([] { integrate_1d([](double x) { return std::sin(x); }, -1.0, 1.0); });
  EXPECT_TRUE(starts_with(lines[0], " Integration warning: absolute error ="));
  EXPECT_EQ(lines[1], message_line("bigger than required ", 0.0));
  // Zero result over a nonzero error estimate gives an infinite relative error.
  EXPECT_EQ(lines[2], message_line("relative error", std::numeric_limits<double>::infinity()));
  // The first estimate is already at the roundoff floor of the rule, so the
  // integrator also flags roundoff (2), after the three lines.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], message_line("Integration warning: error =", 2));
  for (const std::string& line : lines) EXPECT_NE(line, message_line("Integration result is NaN!"));
}

// With an absolute tolerance the same cancelling integral is accepted: the
// required error is |result|*1e-6 + the absolute tolerance.
TEST(Integrate1d, AbsoluteToleranceAcceptsACancellingIntegral) {
  // The fourth argument is the absolute tolerance, 1e-12, for both integrators.
  EXPECT_NEAR(integrate_1d([](double x) { return std::sin(x); }, -1.0, 1.0, 1e-12), 0.0, 1e-15);
  EXPECT_NEAR(integrate_1d_substituted([](double x) { return std::sin(x); }, -1.0, 1.0, 1e-12), 0.0, 1e-15);
}

// A NaN anywhere in the interval poisons the result. The NaN estimate is
// not "bigger than required", so no absolute-error lines appear; the
// integrator flags the non-finite integrand (GSL_EFAILED, taken as QUADPACK's
// "bad integrand behaviour", 3) before the NaN line.
TEST(Integrate1d, NaNIntegrandStopsAfterTheErrorFlagLine) {
  // NaN from 0 poisons the whole interval, while NaN from 0.5 poisons only its upper half; the
  // same two lines are expected for both.
  for (const double nan_from : {0.0, 0.5}) {
    const auto lines = fatal_lines([&] {
      integrate_1d([nan_from](double x) { return x >= nan_from ? nan : 1.0; }, 0.0, 1.0);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{message_line("Integration warning: error =", 3),
                                               message_line("Integration result is NaN!")}))
        << "NaN from " << nan_from;
  }
}

TEST(Integrate1d, WorkspaceIsUsableAfterAFailure) {
  // The lines of the NaN failure are dropped; the next call must still give 8, the integral of
  // 3x^2 over [0, 2].
  fatal_lines([] { integrate_1d([](double) { return nan; }, 0.0, 1.0); });
  EXPECT_NEAR(integrate_1d([](double x) { return 3.0 * x * x; }, 0.0, 2.0), 8.0, 8.0 * relative_tolerance);
}

// ---------------------------------------------------------------------------
// Substituted quadrature

TEST(Integrate1dSubstituted, EndPointSingularitiesAndRegularIntegrands) {
  struct Case {
    const char* name;
    double a, b;
    double (*f)(double, double, double);
    double expected;
  };
  // 1/sqrt((x-a)(b-x)) integrates to pi for any a < b, which is why three ranges share one
  // expected value. 1/sqrt(x) on [0, 1] gives 2.
  const Case cases[] = {
      {"1/sqrt((x-a)(b-x)) on [0, 1]", 0.0, 1.0,
       [](double x, double a, double b) { return 1.0 / std::sqrt((x - a) * (b - x)); }, pi},
      {"1/sqrt((x-a)(b-x)) on [1, 3]", 1.0, 3.0,
       [](double x, double a, double b) { return 1.0 / std::sqrt((x - a) * (b - x)); }, pi},
      {"1/sqrt((x-a)(b-x)) on [-2, 5]", -2.0, 5.0,
       [](double x, double a, double b) { return 1.0 / std::sqrt((x - a) * (b - x)); }, pi},
      {"1 on [2, 5]", 2.0, 5.0, [](double, double, double) { return 1.0; }, 3.0},
      {"1/sqrt(x) on [0, 1]", 0.0, 1.0, [](double x, double, double) { return 1.0 / std::sqrt(x); }, 2.0},
      {"sqrt(1 - x^2) on [-1, 1]", -1.0, 1.0, [](double x, double, double) { return std::sqrt(1.0 - x * x); },
       pi / 2.0},
      {"cos on [0, pi/2]", 0.0, pi / 2.0, [](double x, double, double) { return std::cos(x); }, 1.0},
  };
  for (const Case& c : cases) {
    // The case's a and b are bound into a one-argument integrand.
    const double result =
        integrate_1d_substituted([&c](double x) { return c.f(x, c.a, c.b); }, c.a, c.b);
    // Each half meets 1e-6 relative, so the sum does too.
    EXPECT_NEAR(result, c.expected, c.expected * relative_tolerance) << c.name;
  }
}

TEST(Integrate1dSubstituted, EmptyIntervalGivesZero) {
  // Also for an integrand that is infinite at the end point.
  EXPECT_EQ(integrate_1d_substituted([](double) { return 1.0; }, 2.0, 2.0), 0.0);
  // The result is exactly 0, even though this integrand is infinite at x = 2, the only point of
  // the interval.
  EXPECT_EQ(integrate_1d_substituted([](double x) { return 1.0 / std::sqrt((x - 2.0) * (2.0 - x)); }, 2.0, 2.0),
            0.0);
}

TEST(Integrate1dSubstituted, LowerHalfIsIntegratedFirst) {
  std::vector<double> positions;
  const double a = 1.0;
  const double b = 4.0;
  integrate_1d_substituted(
      [&positions](double x) {
        positions.push_back(x);
        return std::sqrt(x);
      },
      a, b);
  // With a = 1 and b = 4, mid is 2.5.
  const double mid = 0.5 * (a + b);
  std::size_t first_upper = 0;
  while (first_upper < positions.size() && positions[first_upper] <= mid) ++first_upper;
  // Some points must lie in the lower half and some in the upper half. Every point after the first
  // upper one must also be at or above mid, so the halves are not interleaved.
  ASSERT_GT(first_upper, 0u);
  ASSERT_LT(first_upper, positions.size());
  for (std::size_t i = first_upper; i < positions.size(); ++i) EXPECT_GE(positions[i], mid) << i;
  for (double x : positions) {
    // End points are never sampled, so end-point singularities never reach the integrand.
    EXPECT_GT(x, a);
    EXPECT_LT(x, b);
  }
}

TEST(Integrate1dSubstituted, ReversedLimitsAreFatal) {
  EXPECT_EQ(fatal_lines([] { integrate_1d_substituted([](double) { return 1.0; }, 1.0, 0.0); }),
            std::vector<std::string>{message_line("Error in integrate_1d_substituted: b < a")});
}

TEST(Integrate1dSubstituted, FailuresOfTheHalvesPassThrough) {
  // Whatever integrate_1d reports first, the last line is its NaN message.
  const auto nan_lines = fatal_lines([] { integrate_1d_substituted([](double) { return nan; }, 0.0, 1.0); });
  ASSERT_FALSE(nan_lines.empty());
  EXPECT_EQ(nan_lines.back(), message_line("Integration result is NaN!"));
  // A NaN limit reaches integrate_1d as the upper limit of u.
  const auto limit_lines = fatal_lines([] { integrate_1d_substituted([](double) { return 1.0; }, 0.0, nan); });
  ASSERT_FALSE(limit_lines.empty());
  EXPECT_EQ(limit_lines.front(), message_line("Integration limits must not be NaN!"));
}

}  // namespace
}  // namespace mivo
