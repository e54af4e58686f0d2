#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "coefficients_test_support.h"
#include "shaing_callen/shaing_callen_integration.h"
#include "shaing_callen/shaing_callen_coefficient.h"
#include "shaing_callen/shaing_callen_wrappers.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::analytic_field;
using testing_support::counted_field;
using testing_support::fatal_lines;
using testing_support::instance_counts;
using testing_support::phi_well_field;

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// eta_b*B_max of every flock: 1 - 2^-51.
constexpr double eta_b_factor = 0.9999999999999996;

std::vector<std::string> eta_error(const char* what, std::vector<std::string> more = {}) {
  std::vector<std::string> lines{message_line("Error in integrate_over_eta_grid: ", what)};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// ---------------------------------------------------------------------------
// The eta grid and its rule

TEST(EtaGrid, TwoPoints) {
  const std::vector<double> grid = get_eta_integration_grid(1.0, 2);
  EXPECT_EQ(grid, (std::vector<double>{0.0, 15.0 / 16.0}));
  EXPECT_DOUBLE_EQ(integrate_over_eta_grid(grid, std::vector<double>{1.0, 1.0}), 1.25);
}

TEST(EtaGrid, CrowdsTowardsEtaBWithoutReachingIt) {
  const double eta_b = 0.37;
  const std::int32_t n = 50;
  const std::vector<double> grid = get_eta_integration_grid(eta_b, n);
  ASSERT_EQ(grid.size(), 50u);
  // eta_b - (eta_b^(1/4))^4: zero up to the rounding of the fourth root.
  EXPECT_NEAR(grid.front(), 0.0, 4.0 * eta_b * std::numeric_limits<double>::epsilon());
  EXPECT_NEAR(grid.back(), eta_b * (1.0 - std::pow(n, -4.0)), 1e-16);
  for (std::size_t i = 1; i < grid.size(); ++i) {
    EXPECT_GT(grid[i], grid[i - 1]);
    if (i + 1 < grid.size()) {
      EXPECT_LT(grid[i + 1] - grid[i], grid[i] - grid[i - 1]) << i;
    }
  }
}

// For a constant integrand the rule integrates 4t^3 over [0, T], T^4 = eta_b,
// with the trapezoid rule of step T/n. By Euler-Maclaurin the error is
// h^2/12 * (12 T^2) and nothing else (the third derivative is constant), so the
// rule gives eta_b*(1 + 1/n^2) exactly. The same argument for eta_b - eta
// follows below.
TEST(EtaGrid, RuleOnPolynomials) {
  for (const double eta_b : {1.0, 0.37}) {
    for (const std::int32_t n : {2, 7, 200}) {
      const std::vector<double> grid = get_eta_integration_grid(eta_b, n);
      const std::vector<double> ones(grid.size(), 1.0);
      const double nn = static_cast<double>(n) * n;
      EXPECT_NEAR(integrate_over_eta_grid(grid, ones), eta_b * (1.0 + 1.0 / nn), 1e-15) << n;
      // f(eta) = eta_b - eta = t^4: integrand 4t^7 in t; the trapezoid error
      // terms are h^2/12*f'(T) - h^4/720*f'''(T) + h^6/30240*f^(5)(T), with
      // f = 4t^7, giving eta_b^2/2 * (1 + 14/(3 n^2) - 7/(3 n^4) + 2/(3 n^6)).
      std::vector<double> distance(grid.size());
      for (std::size_t i = 0; i < grid.size(); ++i) distance[i] = eta_b - grid[i];
      const double expected = eta_b * eta_b / 2.0 * (1.0 + 14.0 / (3.0 * nn) - 7.0 / (3.0 * nn * nn) +
                                                     2.0 / (3.0 * nn * nn * nn));
      EXPECT_NEAR(integrate_over_eta_grid(grid, distance), expected, 1e-15) << n;
    }
  }
  // The constant reproduces eta_b to better than 1e-4 with 200 points.
  const std::vector<double> grid = get_eta_integration_grid(0.8, 200);
  EXPECT_NEAR(integrate_over_eta_grid(grid, std::vector<double>(200, 1.0)) / 0.8, 1.0, 1e-4);
}

TEST(EtaGrid, RuleErrorsInOrder) {
  const double last_of_three = 80.0 / 81.0;  // eta_b = 1 for n = 3
  struct Case {
    const char* what;
    std::vector<double> grid, integrand;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", {}, {}, eta_error("need at least 2 eta points.")},
      {"one point", {0.5}, {1.0}, eta_error("need at least 2 eta points.")},
      {"one point, two values", {0.5}, {1.0, 2.0}, eta_error("need at least 2 eta points.")},
      {"two points, one value", {0.0, 0.9375}, {1.0}, eta_error("size mismatch between eta_grid and integrand.")},
      {"size mismatch, decreasing", {0.9375, 0.0}, {1.0}, eta_error("size mismatch between eta_grid and integrand.")},
      {"decreasing",
       {0.9375, 0.0},
       {1.0, 1.0},
       eta_error("reconstructed eta_b not larger than all eta_grid.",
                 {message_line("eta_b = ", 0.0, ", max(eta_grid) = ", 0.9375)})},
      // A last point of 0 or below reconstructs an eta_b that is not above it,
      // so this check also catches every non-positive eta_b.
      {"all zero",
       {0.0, 0.0},
       {1.0, 1.0},
       eta_error("reconstructed eta_b not larger than all eta_grid.",
                 {message_line("eta_b = ", 0.0, ", max(eta_grid) = ", 0.0)})},
      {"negative, also below zero",
       {-0.5, -0.25, -0.125},
       {1.0, 1.0, 1.0},
       eta_error("reconstructed eta_b not larger than all eta_grid.",
                 {message_line("eta_b = ", -0.125 * 81.0 / 80.0, ", max(eta_grid) = ", -0.125)})},
      {"NaN last point",
       {0.0, nan},
       {1.0, 1.0},
       eta_error("reconstructed eta_b not larger than all eta_grid.",
                 {message_line("eta_b = ", nan, ", max(eta_grid) = ", 0.0)})},
      {"negative first point",
       {-1e-10, 0.5, last_of_three},
       {1.0, 1.0, 1.0},
       eta_error("eta_grid must be non-negativ.", {message_line("eta_grid = ", -1e-10, 0.5, last_of_three)})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fatal_lines([&] { integrate_over_eta_grid(c.grid, c.integrand); }), c.lines) << c.what;
  }
  // Below zero by less than eta_b*1e-15 counts as zero.
  scoped_throwing_mode throwing(true);
  EXPECT_NO_THROW(integrate_over_eta_grid(std::vector<double>{-1e-16, 0.5, last_of_three},
                                          std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(EtaGrid, TooFewPointsFromEveryEntry) {
  // n_eta = 1 gives a grid of one point, which the rule rejects.
  const std::vector<double> one_point = get_eta_integration_grid(0.5, 1);
  ASSERT_EQ(one_point.size(), 1u);
  EXPECT_NEAR(one_point[0], 0.0, 1e-15);
  EXPECT_EQ(fatal_lines([] { get_eta_integration_grid(0.5, 0); }),
            std::vector<std::string>{" Error in linspace: n must be at least 2."});
}

// ---------------------------------------------------------------------------
// The phi grid along a line

TEST(PhiGrid, DefaultGridAndRule) {
  fieldline_t line;
  line.phi_max = {-0.3, 1.1};
  const std::vector<double> grid = get_phi_integration_grid(line);
  ASSERT_EQ(grid.size(), 200u);
  EXPECT_DOUBLE_EQ(grid.front(), -0.3);
  EXPECT_DOUBLE_EQ(grid.back(), 1.1);
  // Crowded towards both ends.
  EXPECT_LT(grid[1] - grid[0], grid[100] - grid[99]);
  EXPECT_LT(grid[199] - grid[198], grid[100] - grid[99]);

  std::vector<double> ones(grid.size(), 1.0), squares(grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i) squares[i] = grid[i] * grid[i];
  EXPECT_NEAR(integrate_over_phi_grid(grid, ones), 1.4, 1e-4);
  EXPECT_NEAR(integrate_over_phi_grid(grid, squares), (1.1 * 1.1 * 1.1 + 0.3 * 0.3 * 0.3) / 3.0, 1e-4);

  const std::vector<double> small = get_phi_integration_grid(line, 5);
  EXPECT_EQ(small.size(), 5u);
  EXPECT_DOUBLE_EQ(small[2], 0.4);
}

// ---------------------------------------------------------------------------
// Periodic derivative and the motion of the maxima with the label

std::vector<double> periodic_grid(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) x[k] = two_pi * static_cast<double>(k) / static_cast<double>(n);
  return x;
}

TEST(PeriodicDerivative, CentralDifferenceOfSine) {
  const std::vector<double> x = periodic_grid(64);
  std::vector<double> y(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) y[k] = std::sin(x[k]);
  const std::vector<double> dydx = calc_periodic_dydx(x, y);
  ASSERT_EQ(dydx.size(), 64u);
  const double h = two_pi / 64.0;
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(dydx[k], std::cos(x[k]) * std::sin(h) / h, 1e-14) << k;
}

TEST(PeriodicDerivative, ThreePointsByHand) {
  const std::vector<double> dydx = calc_periodic_dydx(periodic_grid(3), std::vector<double>{1.0, 2.0, 4.0});
  const double two_h = 2.0 * two_pi / 3.0;
  EXPECT_DOUBLE_EQ(dydx[0], (2.0 - 4.0) / two_h);
  EXPECT_DOUBLE_EQ(dydx[1], (4.0 - 1.0) / two_h);
  EXPECT_DOUBLE_EQ(dydx[2], (1.0 - 2.0) / two_h);
}

TEST(PeriodicDerivative, Errors) {
  std::vector<double> with_end_point(64);
  for (std::size_t k = 0; k < 64; ++k) with_end_point[k] = two_pi * static_cast<double>(k) / 63.0;
  std::vector<double> uneven = periodic_grid(8);
  uneven[3] += 1e-3;
  const std::vector<double> y64(64, 1.0), y8(8, 1.0);

  auto first_line = [](const std::vector<double>& x, const std::vector<double>& y) {
    const std::vector<std::string> lines = fatal_lines([&] { calc_periodic_dydx(x, y); });
    return lines.empty() ? std::string() : lines.front();
  };
  EXPECT_EQ(first_line(with_end_point, y64), " Input x has wrong endpoints!");
  EXPECT_EQ(first_line(uneven, y8), " Input x has to be equidistant!");
  EXPECT_EQ(fatal_lines([] { calc_periodic_dydx(periodic_grid(2), std::vector<double>{1.0, 2.0}); }),
            (std::vector<std::string>{" Error in calc_periodic_dydx: at least 3 points are required.",
                                      message_line("provided n: ", 2)}));
  EXPECT_EQ(first_line(periodic_grid(8), std::vector<double>(7, 1.0)),
            " Error in calc_periodic_dydx: x and y must have the same size.");
}

// Lines whose first maximum sits at phi_a = s*xi + offset(xi), s = m_pol/nfp.
flock_of_fieldlines_t moving_maxima_flock(std::size_t n, double m_pol, double nfp, double (*offset)(double)) {
  flock_of_fieldlines_t flock;
  flock.m_pol = m_pol;
  flock.nfp = nfp;
  for (double xi : periodic_grid(n)) {
    fieldline_t line;
    line.xi_0 = xi;
    line.phi_max = {m_pol / nfp * xi + offset(xi), m_pol / nfp * xi + offset(xi) + 1.0};
    flock.fieldlines.push_back(line);
  }
  return flock;
}

TEST(MaximaMotion, FollowsTheMinimumContour) {
  // Maxima that keep their place relative to the contour: d_i = s exactly in
  // exact arithmetic, here to rounding of the labels.
  const flock_of_fieldlines_t still = moving_maxima_flock(12, 1.0, 3.0, [](double) { return -0.7; });
  for (double d : calc_dphimax_dxi0(still)) EXPECT_NEAR(d, 1.0 / 3.0, 1e-14);

  // A periodic wobble adds its central difference.
  const flock_of_fieldlines_t wobbling = moving_maxima_flock(16, 1.0, 2.0, [](double xi) { return 0.1 * std::sin(xi); });
  const std::vector<double> d = calc_dphimax_dxi0(wobbling);
  const double h = two_pi / 16.0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    EXPECT_NEAR(d[i], 0.5 + 0.1 * std::cos(wobbling.fieldlines[i].xi_0) * std::sin(h) / h, 1e-14) << i;
  }
}

// ---------------------------------------------------------------------------
// Averages over eta on a constant field

// n lines of length dphi on a field B = b0, with the maxima following the
// minimum contour (phi_a = s*xi - dphi/2, s = m_pol/nfp).
flock_of_fieldlines_t constant_field_flock(double b0, double m_pol, double n_tor, double nfp, double iota,
                                           std::size_t n = 4, double dphi = 0.8) {
  flock_of_fieldlines_t flock;
  flock.m_pol = m_pol;
  flock.n_tor = n_tor;
  flock.nfp = nfp;
  flock.iota = iota;
  flock.eta_b = eta_b_factor / b0;
  for (double xi : periodic_grid(n)) {
    fieldline_t line;
    line.xi_0 = xi;
    line.iota = iota;
    line.phi_0 = m_pol / nfp * xi;
    line.phi_max = {line.phi_0 - dphi / 2.0, line.phi_0 + dphi / 2.0};
    line.b_max = {b0, b0};
    line.eta_b = flock.eta_b;
    line.integral_one_over_b_squared = dphi / (b0 * b0);
    flock.fieldlines.push_back(line);
  }
  return flock;
}

// On a constant field B0, <B^2>/<lambda> = B0^2/sqrt(1 - eta*B0). In
// t = (eta_b - eta)^(1/4) the trapped-fraction integrand eta*<B^2>/<lambda>
// times 4t^3 is 4*B0^1.5*t*(eta_b - t^4) (to a relative 2^-51), whose exact
// integral is 4/3; the trapezoid rule of n steps adds -5/(3n^2) + 1/(3n^4)
// (Euler-Maclaurin, the series ends there). So f_t = 1.25/n^2 - 0.25/n^4: no
// particle is trapped, up to the error of the rule.
double constant_field_trapped_fraction(double n) { return 1.25 / (n * n) - 0.25 / (n * n * n * n); }

TEST(TrappedFraction, ConstantFieldTrapsNothing) {
  const analytic_field field({{0, 0, 2.0}}, 0.0, 1.0);
  const flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
  for (const std::int32_t n : {2, 10, 100}) {
    EXPECT_NEAR(calc_trapped_fraction(flock, field, n), constant_field_trapped_fraction(n), 1e-9) << n;
  }
}

// Lambda_LC = B_phi/iota * dr_datheta * f_t for m_pol = 1, n_tor = 0.
TEST(LambdaLc, ConstantFieldByHand) {
  const analytic_field field({{0, 0, 2.0}}, 0.3, 1.5);
  const flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
  const double f_t = constant_field_trapped_fraction(10.0);
  EXPECT_NEAR(calc_lambda_lc(flock, field, 10, 2.0), 1.5 / 0.4 * 2.0 * f_t, 1e-9);
  EXPECT_EQ(calc_lambda_lc(flock, field, 10, 4.0), 2.0 * calc_lambda_lc(flock, field, 10, 2.0));
  EXPECT_EQ(calc_lambda_lc(flock, field, 10, -1.0), -0.5 * calc_lambda_lc(flock, field, 10, 2.0));
}

TEST(LambdaLc, VanishesWithTheGeometricFactor) {
  // B_phi*m_pol + B_theta*n_tor = -0.5*1 + 0.25*2 = 0.
  const analytic_field field({{0, 0, 2.0}}, 0.25, -0.5);
  const flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 2.0, 2.0, 0.4);
  EXPECT_NE(calc_trapped_fraction(flock, field, 20), 0.0);
  EXPECT_EQ(calc_lambda_lc(flock, field, 20, 3.0), 0.0);
}

// On the constant field with m_pol = 1, n_tor = 0, nfp = 1 every line has
// d = 1 and b_max = B0, so D = 1, the normalised lambda average is 1 at every
// eta, and the eta integral is the trapped-fraction integral: D - 0.75*I = f_t.
// The remainder is then -f_t * nfp/iota * (iota*B_theta + B_phi) * dr_datheta,
// which vanishes with the error of the rule: a constant field is omnigenous.
TEST(NonOmnigenousRemainder, ConstantFieldByHand) {
  const analytic_field field({{0, 0, 2.0}}, 0.3, 1.5);
  const flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
  EXPECT_NEAR(calc_avg_normalized_b_squared_dphimax_dxi0(flock), 1.0, 1e-14);
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, 10);
  for (double l : calc_avg_normalized_lambda_dphimax_dxi0(field, flock, eta)) EXPECT_NEAR(l, 1.0, 1e-12);

  for (const std::int32_t n : {10, 100}) {
    const double expected = -constant_field_trapped_fraction(n) * 1.0 / 0.4 * (0.4 * 0.3 + 1.5) * 2.0;
    EXPECT_NEAR(get_non_omnigenous_remainder(flock, field, n, 2.0), expected, 1e-9) << n;
  }
}

// B = B0*(1 + eps*(1 - cos(nfp*phi))) on lines between the maxima at
// +-pi/nfp. The reference f_t = 1 - 3/4 * int_0^eta_b eta*<B^2>/<lambda> d eta
// is formed here with midpoint sums in phi and in u, eta = eta_b*(1 - u^2).
TEST(TrappedFraction, PhiWellAgainstDirectSums) {
  const double b0 = 1.0, eps = 0.2, nfp = 3.0;
  const analytic_field field = phi_well_field(b0, eps, nfp);
  const double b_max = b0 * (1.0 + 2.0 * eps);
  const double eta_b = eta_b_factor / b_max;

  flock_of_fieldlines_t flock;
  flock.eta_b = eta_b;
  for (int k = 0; k < 4; ++k) {
    fieldline_t line;
    line.xi_0 = two_pi * k / 4.0;
    line.iota = 0.5;
    line.theta_0 = line.xi_0;
    line.phi_max = {-pi / nfp, pi / nfp};
    line.b_max = {b_max, b_max};
    flock.fieldlines.push_back(line);
  }

  const int n_phi = 2000, n_u = 2000;
  const double length = two_pi / nfp;
  std::vector<double> b(n_phi);
  for (int i = 0; i < n_phi; ++i) b[i] = field.compute_b_mod(0.0, -pi / nfp + length * (i + 0.5) / n_phi);
  double integral = 0.0;
  for (int j = 0; j < n_u; ++j) {
    const double u = (j + 0.5) / n_u;
    const double eta = eta_b * (1.0 - u * u);
    double lambda_over_b_squared = 0.0;
    for (double bi : b) lambda_over_b_squared += std::sqrt(1.0 - eta * bi) / (bi * bi);
    lambda_over_b_squared *= length / n_phi;
    integral += eta * length / lambda_over_b_squared * 2.0 * eta_b * u / n_u;
  }
  const double reference = 1.0 - 0.75 * integral;

  const double f_t = calc_trapped_fraction(flock, field, 200);
  EXPECT_GT(f_t, 0.0);
  EXPECT_LT(f_t, 1.0);
  // The rule is second order in 1/n_eta: about 2e-5 off with 200 points.
  EXPECT_NEAR(f_t, reference, 5e-5);
}

// The table of line integrals (lines side by side, B remembered along each
// line) holds, bit for bit, what the line form of the wrappers' context
// gives, which asks the field for every point of every integral.
TEST(LineIntegrals, TableEqualsTheWrapperForm) {
  const analytic_field field = phi_well_field(1.0, 0.2, 3.0);
  flock_of_fieldlines_t flock;
  for (int k = 0; k < 5; ++k) {
    fieldline_t line;
    line.xi_0 = two_pi * k / 5.0;
    line.iota = 0.45;
    line.theta_0 = line.xi_0;
    line.phi_max = {-pi / 3.0 + 0.01 * k, pi / 3.0 - 0.02 * k};
    flock.fieldlines.push_back(line);
  }
  const std::vector<double> eta = get_eta_integration_grid(eta_b_factor / 1.4, 12);
  for (const std::int32_t threads : {1, 3}) {
    const lambda_integrals table = calc_lambda_over_b_squared_integrals(field, flock, eta, threads);
    const scoped_field_copy context(field);
    for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
      EXPECT_EQ(table[i], calc_avg_lambda_over_b_squared(flock.fieldlines[i], eta)) << "line " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Failures, and the context left behind by them

void expect_idle_context() {
  EXPECT_EQ(this_field(), nullptr);
  const fieldline_t& line = this_fieldline();
  EXPECT_EQ(line.phi_max[0], 0.0);
  EXPECT_EQ(line.phi_max[1], 0.0);
  EXPECT_EQ(line.xi_0, 0.0);
  EXPECT_EQ(line.iota, 0.0);
}

TEST(ShaingCallenContext, IdleAfterEveryAverage) {
  const analytic_field field({{0, 0, 2.0}}, 0.3, 1.5);
  const flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
  const double idle_eta = this_eta();
  calc_lambda_lc(flock, field, 5, 1.0);
  expect_idle_context();
  EXPECT_EQ(this_eta(), idle_eta);
  get_non_omnigenous_remainder(flock, field, 5, 1.0);
  expect_idle_context();
  EXPECT_EQ(this_eta(), idle_eta);
}

TEST(ShaingCallenContext, LineIntegralNeedsAField) {
  fieldline_t line;
  line.phi_max = {0.0, 1.0};
  const std::vector<double> eta{0.1};
  EXPECT_EQ(fatal_lines([&] { calc_avg_lambda_over_b_squared(line, eta); }),
            std::vector<std::string>{" Error in calc_avg_lambda_over_b_squared: no field is set."});
}

// Every way a Shaing-Callen average can fail: nothing of the field is left
// behind and the wrappers' context stays idle.
TEST(ShaingCallenContext, IdleAfterFatalErrors) {
  struct Case {
    const char* what;
    void (*spoil)(flock_of_fieldlines_t&);
    bool remainder;  // through get_non_omnigenous_remainder instead of the trapped fraction
    const char* first_line;
  };
  const Case cases[] = {
      {"line with phi_max(1) > phi_max(2)", [](flock_of_fieldlines_t& f) { f.fieldlines[2].phi_max = {0.5, -0.5}; },
       false, " Error in integrate_1d_substituted: b < a"},
      // eta beyond 1/B: the integrand itself stops, inside the quadrature.
      {"eta_b above 1/B", [](flock_of_fieldlines_t& f) { f.eta_b = 0.75; }, false,
       " Square of pitch parameter (1 - B*eta) is negative!"},
      // b_max(1) above the field's B: 1 - B_max*eta < 0 in the normalisation
      // of the lambda average, after its line integrals.
      {"b_max(1) above 1/eta_b", [](flock_of_fieldlines_t& f) { f.fieldlines[1].b_max[0] = 3.0; }, true,
       " Square of pitch parameter (1 - B*eta) is negative!"},
      {"zero-length lines",
       [](flock_of_fieldlines_t& f) {
         for (fieldline_t& line : f.fieldlines) line.phi_max[1] = line.phi_max[0];
       },
       false, " Error in calc_avg_B_squared_over_avg_lambda: average lambda/B^2 is not positiv"},
  };
  for (const Case& c : cases) {
    const auto counts = std::make_shared<instance_counts>();
    const counted_field field(counts, 2.0);
    flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
    c.spoil(flock);
    const std::vector<std::string> lines = fatal_lines([&] {
      if (c.remainder) {
        get_non_omnigenous_remainder(flock, field, 8, 1.0);
      } else {
        calc_trapped_fraction(flock, field, 8);
      }
    });
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.front(), c.first_line) << c.what;
    EXPECT_EQ(counts->live, 1) << c.what << ": only the caller's field is left";
    expect_idle_context();
  }
}

TEST(ShaingCallenContext, NotPositiveAverageListsAllValues) {
  const analytic_field field({{0, 0, 2.0}}, 0.0, 1.0);
  flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
  for (fieldline_t& line : flock.fieldlines) line.phi_max[1] = line.phi_max[0];
  const std::vector<double> eta{0.0, 0.25};
  EXPECT_EQ(fatal_lines([&] { calc_avg_b_squared_over_avg_lambda(field, flock, eta); }),
            (std::vector<std::string>{
                " Error in calc_avg_B_squared_over_avg_lambda: average lambda/B^2 is not positiv",
                message_line("avg_lambda_over_B_squared: ") + format_item(0.0) + format_item(0.0)}));
}

// The averages read the field they are given and keep their line and eta to
// themselves: an average while the wrappers hold a field (a nested one) works,
// gives the result of a plain call and leaves the held copy alone.
TEST(ShaingCallenContext, AverageInsideAHeldContext) {
  const auto counts = std::make_shared<instance_counts>();
  const counted_field field(counts, 2.0);
  const flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
  const std::vector<double> eta{0.0, 0.25};
  const std::vector<double> plain = calc_avg_b_squared_over_avg_lambda(field, flock, eta);
  {
    const scoped_field_copy outer(field);
    const field_t* held = this_field();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(calc_avg_b_squared_over_avg_lambda(field, flock, eta), plain);
    // A second private copy of the wrappers is still refused.
    const std::vector<std::string> lines = fatal_lines([&] { const scoped_field_copy inner(field); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), " Error in shaing_callen_wrappers: this_field is already allocated.");
    EXPECT_EQ(this_field(), held);
    EXPECT_EQ(counts->live, 2);
  }
  EXPECT_EQ(counts->live, 1);
  EXPECT_EQ(this_field(), nullptr);
}

TEST(ShaingCallenContext, OneEtaPointIsTooFew) {
  const analytic_field field({{0, 0, 2.0}}, 0.3, 1.5);
  const flock_of_fieldlines_t flock = constant_field_flock(2.0, 1.0, 0.0, 1.0, 0.4);
  const std::vector<std::string> expected = eta_error("need at least 2 eta points.");
  EXPECT_EQ(fatal_lines([&] { calc_lambda_lc(flock, field, 1, 1.0); }), expected);
  EXPECT_EQ(fatal_lines([&] { get_non_omnigenous_remainder(flock, field, 1, 1.0); }), expected);
}

}  // namespace
}  // namespace mivo
