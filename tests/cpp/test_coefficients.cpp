/*
 * Checks the coefficient routines of the offset module (nu_star_crit, the radial gradient scaling,
 * the finite boundary layer correction and the offset coefficients) on small synthetic flocks
 * whose surface averages are known in closed form. Each routine is compared with a value worked by
 * hand. Its failures are compared line for line through fatal_lines, which captures what a failing
 * call reports. The failure tables are ordered so that the first report shows which check runs
 * first when several inputs are wrong at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "coefficients_test_support.h"
#include "offset/coefficients.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::analytic_field;
using testing_support::fatal_lines;
using testing_support::per_line_quantities;
using testing_support::unit_flock;

constexpr double pi = std::numbers::pi;
// NaN marks a b_max entry that a routine must skip, and fills the inputs that should fail.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Averages of the unit flock: normalization pi, <B^2> = 4, <lambda_b> = 0.5,
// <|grad s|> = 1. i_ref = pi and eta_b = 0.5 make i_ref/eta_b/(2 pi R) = 1/R.
flock_of_fieldlines_t coefficient_flock() {
  flock_of_fieldlines_t flock = unit_flock(4, 2.5, {});
  flock.i_ref = pi;
  flock.eta_b = 0.5;
  flock.iota = 0.9;
  flock.m_pol = 0.0;
  flock.n_tor = 5.0;
  flock.nfp = 5.0;
  // The third line's NaN must be skipped, so the smallest finite b_max(1) is 1.6.
  const double b_max[] = {1.6, 1.8, nan, 2.0};
  for (std::size_t k = 0; k < 4; ++k) flock.fieldlines[k].b_max = {b_max[k], 2.0};
  return flock;
}

// The flock cut to its first line: too few lines for surface averages.
flock_of_fieldlines_t first_line_only(flock_of_fieldlines_t flock) {
  // Routines that form surface averages need at least two lines, so one line is enough to make
  // them fail.
  flock.fieldlines.resize(1);
  return flock;
}

// A field with only covariant components: B is never evaluated here.
analytic_field covariant_field(double b_theta, double b_phi) { return analytic_field({{0, 0, 1.0}}, b_theta, b_phi); }

// The two lines the radius check reports: the message, then the offending R.
std::vector<std::string> radius_lines(double r) {
  return {" error: major radius R must be positive.", message_line("R =", r)};
}

TEST(NuStarCrit, ByHand) {
  const flock_of_fieldlines_t flock = coefficient_flock();
  // q = (pi/0.5)/(2 pi R) = 1/R; the smallest b_max(1) is 1.6 (NaN skipped),
  // t = (0.5 - 1/1.6)/0.5 = -0.25, result = t^2/8 * R.
  EXPECT_NEAR(calc_nu_star_crit(flock, 2.0), 0.0625 / 8.0 * 2.0, 1e-16);
  // R = 1e-15 still passes the radius check that rejects 1e-17, and the result stays linear in R.
  EXPECT_NEAR(calc_nu_star_crit(flock, 1e-15), 0.0625 / 8.0 * 1e-15, 1e-30);
}

TEST(NuStarCrit, ZeroWhenEveryLineStartsAtTheBoundaryPitch) {
  flock_of_fieldlines_t flock = coefficient_flock();
  // b_max(1) = 1/eta_b = 2 gives t = (0.5 - 1/2)/0.5 = 0, so the result is exactly zero.
  for (fieldline_t& line : flock.fieldlines) line.b_max[0] = 1.0 / flock.eta_b;
  EXPECT_EQ(calc_nu_star_crit(flock, 3.0), 0.0);
}

TEST(NuStarCrit, Failures) {
  flock_of_fieldlines_t all_nan = coefficient_flock();
  // With every b_max(1) NaN there is no minimum, and the result comes out as NaN.
  for (fieldline_t& line : all_nan.fieldlines) line.b_max[0] = nan;
  const std::vector<std::string> nan_line{" error: nu_star_crit is NaN."};
  struct Case {
    const char* what;
    const flock_of_fieldlines_t& flock;
    double r;
    std::vector<std::string> lines;
  };
  const flock_of_fieldlines_t flock = coefficient_flock();
  // R = NaN does not trip the radius check. It shows up only as a NaN result.
  const Case cases[] = {
      {"R = 0", flock, 0.0, radius_lines(0.0)},
      {"R = 1e-17", flock, 1e-17, radius_lines(1e-17)},
      {"R < 0", flock, -1.0, radius_lines(-1.0)},
      // The radius check comes before everything else.
      {"R = 0, every b_max(1) NaN", all_nan, 0.0, radius_lines(0.0)},
      {"every b_max(1) NaN", all_nan, 1.0, nan_line},
      {"R NaN", flock, nan, nan_line},
  };
  for (const Case& c : cases) EXPECT_EQ(fatal_lines([&] { calc_nu_star_crit(c.flock, c.r); }), c.lines) << c.what;
}

TEST(GradientScaling, SignsGiveOppositeResults) {
  const flock_of_fieldlines_t flock = coefficient_flock();
  // <|grad s|> = 1: dr/dA_theta = sign/psi_tor_edge.
  EXPECT_DOUBLE_EQ(calc_gradient_scaling_factor_r_eff(flock, 0.5, 1), 2.0);
  EXPECT_DOUBLE_EQ(calc_gradient_scaling_factor_r_eff(flock, 0.5, -1), -2.0);
  // Negative psi_tor_edge flips the sign like sign_sqrtg does: 1/(-4) = -0.25.
  EXPECT_DOUBLE_EQ(calc_gradient_scaling_factor_r_eff(flock, -4.0, 1), -0.25);
}

TEST(GradientScaling, Failures) {
  const flock_of_fieldlines_t flock = coefficient_flock();
  const flock_of_fieldlines_t one_line = first_line_only(flock);
  struct Case {
    const char* what;
    const flock_of_fieldlines_t& flock;
    double psi_tor_edge;
    std::int32_t sign;
    std::vector<std::string> lines;
  };
  // The two lines for a sign that is neither +1 nor -1, the second naming the value.
  const auto sign_lines = [](std::int32_t sign) {
    return std::vector<std::string>{" error: sign_sqrtg must be +1 or -1.", message_line("sign_sqrtg =", sign)};
  };
  // psi_tor_edge = 1e-17 is treated as zero, like R = 1e-17 in the radius check.
  const Case cases[] = {
      {"sign 0", flock, 1.0, 0, sign_lines(0)},
      {"sign 2", flock, 1.0, 2, sign_lines(2)},
      {"sign -2", flock, 1.0, -2, sign_lines(-2)},
      {"smallest integer", flock, 1.0, std::numeric_limits<std::int32_t>::min(),
       sign_lines(std::numeric_limits<std::int32_t>::min())},
      // The sign is checked before the surface averages are formed.
      {"sign 2, one line", one_line, 1.0, 2, sign_lines(2)},
      {"one line", one_line, 1.0, 1,
       {" error: at least two fieldlines are required to calculate surface averages."}},
      {"psi_tor_edge 0", flock, 0.0, 1,
       {" error: nabla_s * psi_tor_edge is zero.", message_line("nabla_s =", 1.0),
        message_line("psi_tor_edge =", 0.0)}},
      {"psi_tor_edge 1e-17", flock, 1e-17, -1,
       {" error: nabla_s * psi_tor_edge is zero.", message_line("nabla_s =", 1.0),
        message_line("psi_tor_edge =", 1e-17)}},
      {"psi_tor_edge NaN", flock, nan, 1, {" error: dr_dAtheta is NaN."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatal_lines([&] { calc_gradient_scaling_factor_r_eff(c.flock, c.psi_tor_edge, c.sign); }), c.lines)
        << c.what;
  }
}

// G = (B_phi*0 + B_theta*5)/(0*0.9 - 5) = -B_theta,
// F = sqrt(1/R) * 4 * 0.25/0.5 * C_S = 2*C_S for R = 1, and
// Lambda_S = -(G * dr_datheta * F).
TEST(FiniteBoundaryLayer, ByHand) {
  const flock_of_fieldlines_t flock = coefficient_flock();
  // Traced for B_theta = 0.5, R = 1, dr_datheta = 3: G = -0.5 and F = 2 c_s, so Lambda_S = -(-0.5
  // * 3 * 2 c_s) = 3 c_s. At R = 4, sqrt(1/R) halves F, which gives 1.5 c_s.
  const double c_s = 1.2825 / std::sqrt(pi);
  EXPECT_NEAR(calc_finite_boundary_layer_correction(flock, covariant_field(0.5, 7.0), 1.0, 3.0), 3.0 * c_s, 1e-15);
  EXPECT_NEAR(calc_finite_boundary_layer_correction(flock, covariant_field(0.5, 7.0), 4.0, 3.0), 1.5 * c_s, 1e-15);
  EXPECT_NEAR(calc_finite_boundary_layer_correction(flock, covariant_field(-0.5, 7.0), 1.0, 3.0), -3.0 * c_s, 1e-15);
}

TEST(FiniteBoundaryLayer, ResonantContoursGiveInfinityOrStop) {
  flock_of_fieldlines_t flock = coefficient_flock();
  flock.m_pol = 1.0;
  flock.n_tor = 4.0;
  // Numerator B_phi*1 + B_theta*4 = 1 + 2 = 3, so G = 3/0 = +inf and Lambda_S = -inf, which is
  // returned without a failure.
  flock.iota = 4.0;  // m_pol*iota - n_tor = 0
  EXPECT_EQ(calc_finite_boundary_layer_correction(flock, covariant_field(0.5, 1.0), 1.0, 1.0), -inf);
  // B_phi*m_pol + B_theta*n_tor = 0 as well: 0/0.
  EXPECT_EQ(fatal_lines([&] { calc_finite_boundary_layer_correction(flock, covariant_field(0.25, -1.0), 1.0, 1.0); }),
            std::vector<std::string>{" error: Lambda_S is NaN."});
}

TEST(FiniteBoundaryLayer, FailuresInTableOrder) {
  const flock_of_fieldlines_t flock = coefficient_flock();
  const flock_of_fieldlines_t one_line = first_line_only(flock);
  struct Case {
    const char* what;
    const flock_of_fieldlines_t& flock;
    double b_theta, b_phi, r, dr_datheta;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> dr_nan{" error: dr_dAtheta is NaN."};
  const std::vector<std::string> theta_nan{" error: B_theta_covariant is NaN."};
  const std::vector<std::string> phi_nan{" error: B_phi_covariant is NaN."};
  // The rows follow the order of the checks: radius, then dr_datheta, then B_theta, then B_phi,
  // then the line count. Each row breaks every later check too, yet expects only its own line.
  const Case cases[] = {
      {"R = 0", flock, 0.5, 1.0, 0.0, 1.0, radius_lines(0.0)},
      {"R = 1e-17", flock, 0.5, 1.0, 1e-17, 1.0, radius_lines(1e-17)},
      {"R = 0 and everything else wrong too", one_line, nan, nan, 0.0, nan, radius_lines(0.0)},
      {"dr_datheta NaN, covariant NaN", one_line, nan, nan, 1.0, nan, dr_nan},
      {"B_theta and B_phi NaN", one_line, nan, nan, 1.0, 1.0, theta_nan},
      {"B_phi NaN, one line", one_line, 0.5, nan, 1.0, 1.0, phi_nan},
      {"one line", one_line, 0.5, 1.0, 1.0, 1.0,
       {" error: at least two fieldlines are required to calculate surface averages."}},
  };
  for (const Case& c : cases) {
    const analytic_field field = covariant_field(c.b_theta, c.b_phi);
    EXPECT_EQ(fatal_lines([&] { calc_finite_boundary_layer_correction(c.flock, field, c.r, c.dr_datheta); }), c.lines)
        << c.what;
  }
  // R = 1e-15 passes the radius check.
  EXPECT_NEAR(calc_finite_boundary_layer_correction(flock, covariant_field(0.5, 7.0), 1e-15, 3.0),
              3.0 * 1.2825 / std::sqrt(pi) / std::sqrt(1e-15), 1e-6);
}

// The unit flock with one drift mode and one partner mode each:
// deviation A = 8*s_a(2.5)*r*d*sqrt(eta_b*i_ref), deviation B = 4*s_b(2.5)*r*e.
flock_of_fieldlines_t offset_flock(bool sine_content = false) {
  // Eight lines with iota_p = 2.5, and eta_b*i_ref = 1 as the deviation formulas above assume. The
  // optional sine part of delta_eta is 0.2 of its cosine, far above the sine check's relative
  // threshold.
  per_line_quantities q;
  q.radial_drift = [](double x) { return 0.3 * std::sin(x); };
  q.delta_aspect_ratio = [](double x) { return 0.02 * std::cos(x); };
  q.delta_eta = [sine_content](double x) { return 0.05 * std::cos(x) + (sine_content ? 0.01 * std::sin(x) : 0.0); };
  flock_of_fieldlines_t flock = unit_flock(8, 2.5, q);
  flock.i_ref = 2.0;
  flock.eta_b = 0.5;
  return flock;
}

TEST(OffsetCoefficients, ByHand) {
  // 2.5 lies in (0, pi), so s_a(2.5) = 0.3*(2.5 - pi/2) and s_b(2.5) = 2.
  const double deviation_a = 8.0 * 0.3 * (2.5 - pi / 2.0) * 0.3 * 0.02;
  const double deviation_b = 4.0 * 2.0 * 0.3 * 0.05;
  const double r = 2.0, dr_datheta = -1.5;
  double lambda_a = 0.0, lambda_b = 0.0;
  calc_offset_coefficients(offset_flock(), r, dr_datheta, lambda_a, lambda_b);
  EXPECT_NEAR(lambda_a, deviation_a * dr_datheta * std::sqrt(pi), 1e-14);
  // Lambda_B is proportional to R: going from R = 2 to R = -1 multiplies it by -0.5, as checked
  // below.
  EXPECT_NEAR(lambda_b, deviation_b * pi * dr_datheta, 1e-14);

  // No radius check here: a negative R only turns Lambda_A into NaN.
  scoped_throwing_mode throwing(true);
  // In throwing mode a failed check would raise, so no throw shows that no check rejects R = -1.
  EXPECT_NO_THROW(calc_offset_coefficients(offset_flock(), -1.0, dr_datheta, lambda_a, lambda_b));
  EXPECT_TRUE(std::isnan(lambda_a));
  EXPECT_NEAR(lambda_b, -0.5 * deviation_b * pi * dr_datheta, 1e-14);
}

TEST(OffsetCoefficients, ZeroGradientStillRunsTheDeviationChecks) {
  double lambda_a = 1.0, lambda_b = 1.0;
  // A zero gradient zeroes both outputs.
  calc_offset_coefficients(offset_flock(), 2.0, 0.0, lambda_a, lambda_b);
  EXPECT_EQ(lambda_a, 0.0);
  EXPECT_EQ(lambda_b, 0.0);
  const std::vector<std::string> lines =
      fatal_lines([&] { calc_offset_coefficients(offset_flock(true), 2.0, 0.0, lambda_a, lambda_b); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], " error: non-vanishing sin part of delta eta: ");
}

}  // namespace
}  // namespace mivo
