#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fieldline/b_along_line_memo.h"
#include "fieldline/fieldline_integrals.h"
#include "fieldline/fieldline_integrands.h"
#include "fieldline_test_fields.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::analytic_field;
using testing_support::fatal_lines;
using testing_support::field_settings;
using testing_support::mode_field;
using testing_support::starts_with;
using testing_support::value_after;

constexpr double pi = std::numbers::pi;

// ---------------------------------------------------------------------------
// Integrands

TEST(PitchParameter, ZeroIsAcceptedNegativeStops) {
  EXPECT_EQ(calc_lambda_squared(2.0, 0.5), 0.0);
  EXPECT_EQ(calc_lambda_squared(1.0, 0.25), 0.75);
  EXPECT_EQ(calc_lambda_squared(3.0, 0.0), 1.0);

  const auto lines = fatal_lines([] { (void)calc_lambda_squared(2.0, 0.6); });
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " Square of pitch parameter (1 - B*eta) is negative!");
  EXPECT_TRUE(starts_with(lines[1], " B: "));
  EXPECT_EQ(value_after(lines[1], "B: "), 2.0);
  EXPECT_TRUE(starts_with(lines[2], " eta: "));
  EXPECT_EQ(value_after(lines[2], "eta: "), 0.6);
  EXPECT_TRUE(starts_with(lines[3], " (1 - B*eta): "));
  EXPECT_NEAR(value_after(lines[3], "(1 - B*eta): "), -0.2, 1e-15);

  // Just above the bounce point of the largest maximum: still a stop.
  EXPECT_EQ(fatal_lines([] { (void)calc_lambda_squared(1.0 + 1e-15, 1.0); }).size(), 4u);
}

// B = 1.2 + 0.1 cos(theta) + 0.05 sin(theta - 2 phi): dB/dtheta and dB/dphi
// differ, so the drift shows which derivative it took; |grad s| = 3 shows the
// numerator of the |grad s| integrand.
TEST(FieldlineIntegrands, ValuesAtAPoint) {
  const mode_field field({{0, 0, 1.2}, {1, 0, 0.1}, {1, 2, 0.0, 0.05}}, field_settings{1e-12, {0.0, 1.0}, 3.0});
  const double theta = 0.7;
  const double phi = -0.4;
  const double eta = 0.6;
  const double b = 1.2 + 0.1 * std::cos(theta) + 0.05 * std::sin(theta - 2 * phi);
  const double db_dtheta = -0.1 * std::sin(theta) + 0.05 * std::cos(theta - 2 * phi);
  const double lambda = std::sqrt(1 - eta * b);

  EXPECT_NEAR(b_squared(field, theta, phi), b * b, 1e-15);
  EXPECT_NEAR(nabla_s_over_b_squared(field, theta, phi), 3.0 / (b * b), 1e-15);
  EXPECT_NEAR(lambda_over_b_squared(field, theta, phi, eta), lambda / (b * b), 1e-15);
  EXPECT_NEAR(local_radial_drift(field, theta, phi, eta),
              lambda * (lambda * lambda + 3) / (2 * b * b * b) * db_dtheta, 1e-15);

  // A point where B exceeds 1/eta stops in both pitch-dependent integrands.
  EXPECT_EQ(fatal_lines([&] { (void)lambda_over_b_squared(field, theta, phi, 1.0); }).size(), 4u);
  EXPECT_EQ(fatal_lines([&] { (void)local_radial_drift(field, theta, phi, 1.0); }).size(), 4u);
}

// ---------------------------------------------------------------------------
// Integrals along a line

// A line whose every component holds a distinct marker, so that the test can
// see which components the integrals wrote.
fieldline_t marked_line(double theta_0, double phi_0, double iota, std::array<double, 2> phi_max, double eta_b) {
  fieldline_t line;
  line.xi_0 = 101;
  line.theta_0 = theta_0;
  line.phi_0 = phi_0;
  line.iota = iota;
  line.phi_max = phi_max;
  line.phi_max_error = {103, 104};
  line.b_max = {105, 106};
  line.eta_b = eta_b;
  line.delta_eta = 107;
  line.integral_lambda_b_over_b_squared = 108;
  line.delta_aspect_ratio = 109;
  line.integral_one_over_b_squared = 110;
  line.radial_drift = 111;
  line.integral_nabla_s_over_b_squared = 112;
  return line;
}

TEST(FieldlineIntegrals, ConstantFieldGivesTheClosedForms) {
  const mode_field field({{0, 0, 2.0}});
  fieldline_t line = marked_line(0.3, 0.1, 0.5, {0.0, 1.0}, 0.25);
  const fieldline_t before = line;
  calc_fieldline_integrals(field, line);

  EXPECT_NEAR(line.integral_one_over_b_squared, 0.25, 1e-14);
  EXPECT_NEAR(line.integral_lambda_b_over_b_squared, std::sqrt(0.5) / 4, 1e-14);
  EXPECT_NEAR(line.integral_nabla_s_over_b_squared, 0.25, 1e-14);
  EXPECT_EQ(line.radial_drift, 0.0);

  // Nothing else changes.
  fieldline_t rest = line;
  rest.integral_one_over_b_squared = before.integral_one_over_b_squared;
  rest.integral_lambda_b_over_b_squared = before.integral_lambda_b_over_b_squared;
  rest.integral_nabla_s_over_b_squared = before.integral_nabla_s_over_b_squared;
  rest.radial_drift = before.radial_drift;
  EXPECT_EQ(std::memcmp(&rest, &before, sizeof rest), 0);
}

// B = a - b cos(theta) along theta = iota*(phi - phi_0) + theta_0 over one
// poloidal turn: the integral of 1/B^2 is 2 pi a/(a^2 - b^2)^(3/2)/iota,
// which holds only when the line's theta(phi) is used.
TEST(FieldlineIntegrals, OneOverBSquaredAlongATiltedLine) {
  const double a = 1.3;
  const double b = 0.2;
  const double iota = 2.0;
  const double phi_0 = 0.3;
  const double theta_0 = 0.4;
  const mode_field field({{0, 0, a}, {1, 0, -b}}, field_settings{1e-12, {0.0, 1.0}, 3.0});
  // theta from -pi to pi.
  const double start = phi_0 + (-pi - theta_0) / iota;
  fieldline_t line = marked_line(theta_0, phi_0, iota, {start, start + 2 * pi / iota}, 0.5);
  calc_fieldline_integrals(field, line);
  const double expected = 2 * pi * a / std::pow(a * a - b * b, 1.5) / iota;
  EXPECT_NEAR(line.integral_one_over_b_squared, expected, 1e-6 * expected);
  EXPECT_NEAR(line.integral_nabla_s_over_b_squared, 3 * expected, 3e-6 * expected);
  // The drift integrand is odd in theta and the path symmetric in theta.
  EXPECT_NEAR(line.radial_drift, 0.0, 1e-8);
}

TEST(FieldlineIntegrals, RadialDriftOfAnOddIntegrandVanishes) {
  const mode_field field({{0, 0, 1.0}, {1, 0, 0.1}});
  fieldline_t line = marked_line(0.0, 0.0, 0.7, {-1.0, 1.0}, 0.9999999999999996 / 1.1);
  calc_fieldline_integrals(field, line);
  EXPECT_NEAR(line.radial_drift, 0.0, 1e-9);
  EXPECT_GT(line.integral_lambda_b_over_b_squared, 0.0);
}

TEST(FieldlineIntegrals, CallersFloatingPointFlagsAreKept) {
  const mode_field field({{0, 0, 2.0}, {1, 0, 0.1}});
  fieldline_t line = marked_line(0.0, 0.0, 0.7, {-1.0, 1.0}, 0.25);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_UNDERFLOW);
  calc_fieldline_integrals(field, line);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_UNDERFLOW);
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(FieldlineIntegrals, Failures) {
  const mode_field field({{0, 0, 1.0}, {1, 0, 0.1}});
  fieldline_t reversed = marked_line(0.0, 0.0, 0.7, {1.0, 0.0}, 0.5);
  EXPECT_EQ(fatal_lines([&] { calc_fieldline_integrals(field, reversed); }),
            std::vector<std::string>{" Error in integrate_1d_substituted: b < a"});

  // B reaches 1.1 at theta = 0, beyond 1/eta_b = 1.05.
  fieldline_t too_high = marked_line(0.0, 0.0, 0.7, {-1.0, 1.0}, 1.0 / 1.05);
  const auto lines = fatal_lines([&] { calc_fieldline_integrals(field, too_high); });
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " Square of pitch parameter (1 - B*eta) is negative!");
}

// The memo returns the field's own B at every phi: for recurring points,
// after it has grown past its first table, for -0.0 next to 0.0, and for NaN
// points, including the NaN that marks its empty slots.
TEST(BAlongLineMemo, SameBAsTheField) {
  const mode_field field({{0, 0, 1.0}, {1, 0, 0.1}, {0, 1, -0.05}, {1, 1, 0.02}});
  fieldline_t line;
  line.iota = 0.6;
  line.theta_0 = 0.3;
  line.phi_0 = 0.1;
  const b_mod_evaluator b_mod = field.prepare_b_mod();
  b_along_line_memo memo(b_mod, line);
  std::vector<double> phi;
  for (int i = 0; i < 5000; ++i) phi.push_back(-3.0 + 6.0 * i / 4999.0);
  for (const double special : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                               std::bit_cast<double>(std::uint64_t{0x7ff8'dead'beef'0001})}) {
    phi.push_back(special);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const double p : phi) {
      const double expected = field.compute_b_mod(line.get_theta_scalar(p), p);
      const double got = memo(p);
      EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << p << " pass " << pass;
    }
  }
}

}  // namespace
}  // namespace mivo
