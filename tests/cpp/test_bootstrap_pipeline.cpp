// The coefficients and the Shaing-Callen averages on flocks built from
// analytic fields, from the field to the final numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "coefficients_test_support.h"
#include "fieldline/make_fieldline.h"
#include "offset/coefficients.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen_coefficient.h"
#include "utils/error_handling.h"

namespace mivo {
namespace {

using testing_support::analytic_field;
using testing_support::field_mode;
using testing_support::phi_well_field;

// Quasi-axisymmetric field B = b0*(1 + eps*(1 - cos(theta))), contours
// M_pol = 1, N_tor = 0, plus an optional perturbation
//   delta*(1 - cos(theta))*cos(nfp*phi),
// which vanishes on the minimum contour theta = 0 but makes B_max depend on
// phi, so that the field is no longer omnigenous.
analytic_field axisymmetric_field(double delta, double nfp = 3.0) {
  const double b0 = 1.0, eps = 0.1;
  std::vector<field_mode> modes{{0, 0, b0 * (1.0 + eps)}, {1, 0, -b0 * eps}};
  if (delta != 0.0) {
    modes.push_back({0, nfp, delta});
    modes.push_back({1, nfp, -0.5 * delta});
    modes.push_back({1, -nfp, -0.5 * delta});
  }
  return analytic_field(modes, 0.05, 1.0);
}

struct results {
  double deviation_a, deviation_b, f_t, lambda_lc, remainder;
  std::vector<double> dphimax_dxi0;
};

results run(const field_t& field, double iota, double m_pol, double n_tor, double nfp, std::int32_t max_lines) {
  flock_of_fieldlines_t flock;
  bool split = true;
  make_flock_of_fieldlines(flock, max_lines, iota, field, m_pol, n_tor, nfp, &split);
  EXPECT_FALSE(split);
  results r{};
  calc_deviation(flock, r.deviation_a, r.deviation_b);
  r.f_t = calc_trapped_fraction(flock, field, 60);
  r.lambda_lc = calc_lambda_lc(flock, field, 60, 1.0);
  r.remainder = get_non_omnigenous_remainder(flock, field, 60, 1.0);
  r.dphimax_dxi0 = calc_dphimax_dxi0(flock);
  return r;
}

TEST(BootstrapPipeline, QuasiSymmetryAgainstPerturbation) {
  const double nfp = 3.0;
  const results symmetric = run(axisymmetric_field(0.0, nfp), 1.2, 1.0, 0.0, nfp, 16);
  const results perturbed = run(axisymmetric_field(0.002, nfp), 1.2, 1.0, 0.0, nfp, 16);

  EXPECT_LT(std::abs(symmetric.deviation_a), 1e-3 * std::abs(perturbed.deviation_a));
  EXPECT_LT(std::abs(symmetric.deviation_b), 1e-3 * std::abs(perturbed.deviation_b));

  // Maxima at theta = +-pi on every line: they follow the minimum contour
  // phi = xi_0/nfp, so d phi_max/d xi_0 = m_pol/nfp on every line.
  for (double d : symmetric.dphimax_dxi0) EXPECT_NEAR(d, 1.0 / nfp, 1e-8);
  bool moved = false;
  for (double d : perturbed.dphimax_dxi0) moved = moved || std::abs(d - 1.0 / nfp) > 1e-4;
  EXPECT_TRUE(moved);

  for (const results* r : {&symmetric, &perturbed}) {
    EXPECT_GT(r->f_t, 0.0);
    EXPECT_LT(r->f_t, 1.0);
    EXPECT_TRUE(std::isfinite(r->lambda_lc));
  }
  // With d = m_pol/nfp on every line the remainder integral cancels D
  // exactly in the limit of a fine eta grid; what is left is the rule error.
  EXPECT_LT(std::abs(symmetric.remainder), 0.1 * std::abs(perturbed.remainder));
}

// B depending on phi only (M_pol = 0, N_tor = nfp): the maxima stay at
// phi = +-pi/nfp for every label, so d phi_max/d xi_0 = 0 = m_pol/nfp, and the
// radial drift vanishes identically.
TEST(BootstrapPipeline, PhiWellIsOmnigenous) {
  const analytic_field field = phi_well_field(1.0, 0.1, 5.0, 0.0, 1.0);
  const results r = run(field, 0.9, 0.0, 5.0, 5.0, 20);
  EXPECT_EQ(r.deviation_a, 0.0);
  EXPECT_EQ(r.deviation_b, 0.0);
  for (double d : r.dphimax_dxi0) EXPECT_NEAR(d, 0.0, 1e-8);
  EXPECT_GT(r.f_t, 0.0);
  EXPECT_LT(r.f_t, 1.0);
  // B_theta = 0 and m_pol = 0: the geometric factor of lambda_LC vanishes.
  EXPECT_EQ(r.lambda_lc, 0.0);
}

}  // namespace
}  // namespace mivo
