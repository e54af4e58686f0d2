/*
 * Tests calc_surface_averages, which turns a flock of field lines into a normalization and surface
 * averages of B^2, lambda_b and |grad s|. Each test starts from a flock of unit lines built by
 * unit_line. It then changes the labels or per-line integrals and checks one of four things:
 * averages worked out by hand, which fatal check fires first, which NaNs pass through, or that the
 * caller's floating-point flags survive. fatal_lines runs a call that must stop and returns its
 * message lines, so the error cases compare exact text.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "coefficients_test_support.h"
#include "fieldline/surface_averages.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;
using testing_support::unit_line;

// A quiet NaN, written into per-line integrals to show which averages let a NaN through and which
// stop.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Two unit lines labelled 0 and pi give a label spacing of pi, which the hand-worked numbers in
// the tests below rely on.
flock_of_fieldlines_t two_line_flock() {
  flock_of_fieldlines_t flock;
  flock.fieldlines = {unit_line(0.0), unit_line(std::numbers::pi)};
  return flock;
}

// With a spacing of pi, a normalization of pi means the two unit lines together contribute 1 to
// the sum of integrals of 1/B^2.
TEST(SurfaceAverages, TwoLinesByHand) {
  surface_average_t averages;
  calc_surface_averages(two_line_flock(), averages);
  EXPECT_DOUBLE_EQ(averages.normalization, std::numbers::pi);
  EXPECT_DOUBLE_EQ(averages.b_squared, 4.0);
  EXPECT_DOUBLE_EQ(averages.lambda_b, 0.5);
  EXPECT_DOUBLE_EQ(averages.nabla_s, 1.0);
}

// The label spacing comes from the first and last labels and scales only the
// normalisation; the averages weight each line by its own integral of 1/B^2.
TEST(SurfaceAverages, WeightsLinesByTheirIntegrals) {
  // Labels 0, 0.5 and 1.0 give a spacing of (1.0 - 0) / (3 - 1) = 0.5.
  flock_of_fieldlines_t flock;
  for (int k = 0; k < 3; ++k) flock.fieldlines.push_back(unit_line(0.5 * k));
  // Line 3: B^2 = 1 on a stretch of length 2 (integral of 1/B^2 = 2), with
  // lambda_b = 0.1 and |grad s| = 3 there.
  flock.fieldlines[2].phi_max = {0.0, 2.0};
  // Read with the two-line test, each unit line adds 1/2 to the sum of integrals of 1/B^2, so the
  // weights add up to 1/2 + 1/2 + 2 = 3.
  flock.fieldlines[2].integral_one_over_b_squared = 2.0;
  flock.fieldlines[2].integral_lambda_b_over_b_squared = 0.2;
  flock.fieldlines[2].integral_nabla_s_over_b_squared = 6.0;

  surface_average_t averages;
  calc_surface_averages(flock, averages);
  // The normalization is the spacing times the weight sum: 0.5 * 3.
  EXPECT_DOUBLE_EQ(averages.normalization, 0.5 * 3.0);
  // The numerator 6 is the length 2 from each unit line plus the stretch of length 2 on the third
  // line.
  EXPECT_DOUBLE_EQ(averages.b_squared, 6.0 / 3.0);
  // The numerator 0.7 is the 0.25 from each unit line plus 0.2 from the third line.
  EXPECT_DOUBLE_EQ(averages.lambda_b, 0.7 / 3.0);
  // The numerator 7 is the 0.5 from each unit line plus 6 from the third line.
  EXPECT_DOUBLE_EQ(averages.nabla_s, 7.0 / 3.0);
}

TEST(SurfaceAverages, FailuresInTheirOrder) {
  // Each case names itself, spoils a fresh two-line flock and gives the single message line it
  // must end with. The cases are listed in the order the checks run.
  struct Case {
    const char* what;
    void (*spoil)(flock_of_fieldlines_t&);
    const char* line;
  };
  const Case cases[] = {
      {"no line", [](flock_of_fieldlines_t& f) { f.fieldlines.clear(); },
       " error: at least two fieldlines are required to calculate surface averages."},
      {"one line", [](flock_of_fieldlines_t& f) { f.fieldlines.pop_back(); },
       " error: at least two fieldlines are required to calculate surface averages."},
      {"equal labels",
       [](flock_of_fieldlines_t& f) { f.fieldlines[1].xi_0 = 0.0; },
       " error: surface average normalization is zero."},
      {"zero integrals of 1/B^2, all others zero too",
       [](flock_of_fieldlines_t& f) {
         // Each line is reset to a default fieldline that keeps only its label, so every integral
         // is zero and the normalization is zero even though the labels differ.
         for (fieldline_t& line : f.fieldlines) line = fieldline_t{.xi_0 = line.xi_0};
       },
       " error: surface average normalization is zero."},
      {"lambda_b and B^2 both zero: lambda_b reported",
       [](flock_of_fieldlines_t& f) {
         for (fieldline_t& line : f.fieldlines) {
           line.integral_lambda_b_over_b_squared = 0.0;
           // A stretch from 1.0 to 1.0 has zero length, which makes <B^2> zero as well. The
           // expected message shows that lambda_b is checked before B^2.
           line.phi_max = {1.0, 1.0};
         }
       },
       " error: average lambda_b <= 0."},
      {"negative lambda_b",
       [](flock_of_fieldlines_t& f) { f.fieldlines[0].integral_lambda_b_over_b_squared = -0.5; },
       " error: average lambda_b <= 0."},
      {"B^2 zero, NaN |grad s|",
       [](flock_of_fieldlines_t& f) {
         // <B^2> is zero and |grad s| is NaN together, and the B^2 message wins, so B^2 is checked
         // before the NaN test on sqrt_g11.
         for (fieldline_t& line : f.fieldlines) line.phi_max = {1.0, 1.0};
         f.fieldlines[0].integral_nabla_s_over_b_squared = nan;
       },
       " error: average B_squared <= 0."},
      {"NaN |grad s| on one line",
       [](flock_of_fieldlines_t& f) { f.fieldlines[1].integral_nabla_s_over_b_squared = nan; },
       " error: average sqrt_g11 is NaN."},
  };
  // Each case gets its own copy of the flock, so one spoil never leaks into the next case.
  for (const Case& c : cases) {
    flock_of_fieldlines_t flock = two_line_flock();
    c.spoil(flock);
    surface_average_t averages;
    // Expecting exactly one line also proves that the stop comes at the first failed check, with
    // no further messages after it.
    EXPECT_EQ(fatal_lines([&] { calc_surface_averages(flock, averages); }), std::vector<std::string>{c.line})
        << c.what;
  }
}

// Only values known to be too small stop: a NaN <lambda_b> or <B^2> passes.
TEST(SurfaceAverages, NanAveragesOtherThanNablaSPass) {
  flock_of_fieldlines_t flock = two_line_flock();
  flock.fieldlines[0].integral_lambda_b_over_b_squared = nan;
  // A NaN end of the stretch makes <B^2> NaN without making it known to be too small.
  flock.fieldlines[1].phi_max[1] = nan;
  surface_average_t averages;
  // In throwing mode a fatal stop becomes an exception, so EXPECT_NO_THROW catches any stop that
  // should not happen.
  scoped_throwing_mode throwing(true);
  EXPECT_NO_THROW(calc_surface_averages(flock, averages));
  EXPECT_TRUE(std::isnan(averages.lambda_b));
  EXPECT_TRUE(std::isnan(averages.b_squared));
  // The NaNs in the other quantities do not reach <|grad s|>, which stays at its two-line value of
  // 1.
  EXPECT_DOUBLE_EQ(averages.nabla_s, 1.0);
}

// NaN comparisons raise FE_INVALID; the caller's flags must come back as
// they were, on the normal return and through a fatal error alike.
TEST(SurfaceAverages, LeavesFloatingPointFlagsAlone) {
  flock_of_fieldlines_t flock = two_line_flock();
  flock.fieldlines[0].integral_lambda_b_over_b_squared = nan;
  surface_average_t averages;

  // Flags are cleared first, so any FE_INVALID seen afterwards can only come from the call itself.
  std::feclearexcept(FE_ALL_EXCEPT);
  calc_surface_averages(flock, averages);
  EXPECT_EQ(std::fetestexcept(FE_INVALID), 0);

  // A NaN |grad s| now makes the call end in a fatal error, which tests that the flags are
  // restored on the error path as well.
  flock.fieldlines[0].integral_nabla_s_over_b_squared = nan;
  std::feclearexcept(FE_ALL_EXCEPT);
  fatal_lines([&] { calc_surface_averages(flock, averages); });
  EXPECT_EQ(std::fetestexcept(FE_INVALID), 0);

  // A flag the caller had raised stays raised.
  std::feraiseexcept(FE_DIVBYZERO);
  calc_surface_averages(two_line_flock(), averages);
  EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
  // The raised flag is cleared so that later tests start with clean flags.
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace mivo
