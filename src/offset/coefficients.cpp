/*
 * Evaluates the closed-form coefficients of a flock: the critical collisionality, Lambda_A and
 * Lambda_B from the omnigenity deviations, the scaling factor dr/dA_theta, and the boundary-layer
 * correction Lambda_S. calc_gradient_scaling_factor_r_eff yields the dr_datheta that the offset
 * coefficients and Lambda_S take as input, so it has to run before them. Each function validates
 * its inputs or result and stops through fatal rather than returning a bad value. Surface averages
 * are recomputed inside every call that needs them.
 */
#include "offset/coefficients.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "fieldline/surface_averages.h"
#include "offset/deviation.h"
#include "utils/error_handling.h"

namespace mivo {

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;
constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
// 1.2825/sqrt(pi), the boundary-layer constant of Lambda_S.
constexpr double c_s = 0.7235731408999975;

// Rejects zero, negative and positive values below double epsilon, so later divisions by r and
// square roots of r stay finite.
void check_major_radius(double r) {
  if (r < machine_epsilon) {
    fatal({message_line("error: major radius R must be positive."), message_line("R =", r)}, failure_kind::input);
  }
}

// Smallest b_max(1) over the lines: NaN entries are skipped, all-NaN gives
// NaN, and a flock without lines gives the largest finite double.
double smallest_first_maximum(const flock_of_fieldlines_t& flock) {
  double smallest = std::numeric_limits<double>::max();
  // Starting true for an empty flock is what makes the loop-free case return the max sentinel
  // rather than NaN.
  bool any_number = flock.fieldlines.empty();
  for (const fieldline_t& line : flock.fieldlines) {
    const double b = line.b_max[0];
    if (std::isnan(b)) continue;
    any_number = true;
    if (b < smallest) smallest = b;
  }
  return any_number ? smallest : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double calc_nu_star_crit(const flock_of_fieldlines_t& flock, double r) {
  check_major_radius(r);
  // Example: i_ref = 2*pi, eta_b = 1 and r = 1 give q = 1.
  const double q = (flock.i_ref / flock.eta_b) / (two_pi * r);
  const double b_min = smallest_first_maximum(flock);
  // Relative distance of the lowest bounding maximum's pitch from eta_b.
  const double t = (flock.eta_b - 1.0 / b_min) / flock.eta_b;
  // nu*_crit = t^2/(8q); the square makes the sign of t irrelevant. With eta_b = 1, b_min = 2 and
  // q = 1: t = 0.5, so nu*_crit = 0.25/8 = 0.03125. An empty flock gives 1/b_min near 0, so t is
  // close to 1.
  const double nu_star_crit = t * t * 0.125 / q;
  // An all-NaN set of b_max(1) reaches this point as NaN through t.
  if (std::isnan(nu_star_crit)) fatal({message_line("error: nu_star_crit is NaN.")});
  return nu_star_crit;
}

void calc_offset_coefficients(const flock_of_fieldlines_t& flock, double r, double dr_datheta, double& lambda_a,
                              double& lambda_b) {
  double deviation_a = 0.0;
  double deviation_b = 0.0;
  calc_deviation(flock, deviation_a, deviation_b);
  // Lambda_A grows with sqrt(pi*r/2), while Lambda_B grows linearly with pi*r/2; both are linear
  // in dr_datheta.
  lambda_a = deviation_a * dr_datheta * std::sqrt(r * 0.5 * pi);
  lambda_b = 0.5 * deviation_b * r * pi * dr_datheta;
}

double calc_gradient_scaling_factor_r_eff(const flock_of_fieldlines_t& flock, double psi_tor_edge,
                                          std::int32_t sign_sqrtg) {
  // Only the exact integers +1 and -1 pass; 0 and 2 stop here.
  if (sign_sqrtg != 1 && sign_sqrtg != -1) {
    fatal({message_line("error: sign_sqrtg must be +1 or -1."), message_line("sign_sqrtg =", sign_sqrtg)},
          failure_kind::input);
  }
  surface_average_t averages;
  calc_surface_averages(flock, averages);
  const double p = averages.nabla_s * psi_tor_edge;
  // The threshold is absolute, so a product of order 1e-17 counts as zero even if neither factor
  // is.
  if (std::abs(p) < machine_epsilon) {
    fatal({message_line("error: nabla_s * psi_tor_edge is zero."), message_line("nabla_s =", averages.nabla_s),
           message_line("psi_tor_edge =", psi_tor_edge)},
          failure_kind::input);
  }
  // Example: nabla_s = 0.5, psi_tor_edge = 2 and sign_sqrtg = -1 give p = 1 and dr_datheta = -1.
  const double dr_datheta = static_cast<double>(sign_sqrtg) / p;
  if (std::isnan(dr_datheta)) fatal({message_line("error: dr_dAtheta is NaN.")});
  return dr_datheta;
}

double calc_finite_boundary_layer_correction(const flock_of_fieldlines_t& flock, const field_t& field, double r,
                                             double dr_datheta) {
  check_major_radius(r);
  if (std::isnan(dr_datheta)) fatal({message_line("error: dr_dAtheta is NaN.")});

  const covariant_components b = field.get_covariant_components();
  if (std::isnan(b.b_theta)) fatal({message_line("error: B_theta_covariant is NaN.")});
  if (std::isnan(b.b_phi)) fatal({message_line("error: B_phi_covariant is NaN.")});

  surface_average_t averages;
  calc_surface_averages(flock, averages);

  // Geometric factor of the boundary layer; infinite (or NaN) when the
  // B_max contours are resonant with the field lines.
  const double g = (b.b_phi * flock.m_pol + b.b_theta * flock.n_tor) / (flock.m_pol * flock.iota - flock.n_tor);
  const double f = std::sqrt(flock.i_ref / flock.eta_b / (two_pi * r)) * averages.b_squared * (flock.eta_b * flock.eta_b) /
                   averages.lambda_b * c_s;
  // The minus sign applies to the whole product g*dr_datheta*f, so Lambda_S flips sign with
  // sign_sqrtg through dr_datheta.
  const double lambda_s = -(g * dr_datheta * f);
  if (std::isnan(lambda_s)) fatal({message_line("error: Lambda_S is NaN.")});
  return lambda_s;
}

}  // namespace mivo
