// Integrands along field lines, as functions of a field and a point
// (theta, phi) on the surface. lambda = sqrt(1 - eta*B) is the pitch parameter.
#pragma once

#include <cmath>

#include "field/field_base.h"

namespace mivo {

// The fatal error of a negative lambda^2 = 1 - B*eta.
[[noreturn]] void fail_negative_lambda_squared(double b, double eta, double lambda_squared);

// lambda^2 = 1 - B*eta; a negative value is fatal. Inline, with the failure
// out of line: it runs at every point of the Shaing-Callen integrals.
inline double calc_lambda_squared(double b, double eta) {
  const double lambda_squared = 1.0 - b * eta;
  // lambda^2 = 0 is the bounce point of the boundary pitch itself; only a
  // negative value means B exceeded 1/eta on the path.
  if (lambda_squared < 0.0) fail_negative_lambda_squared(b, eta, lambda_squared);
  return lambda_squared;
}

double b_squared(const field_t& field, double theta, double phi);
double nabla_s_over_b_squared(const field_t& field, double theta, double phi);
// The same from |grad s| and B already at hand.
inline double nabla_s_over_b_squared(double nabla_s, double b) { return nabla_s / (b * b); }
double lambda_over_b_squared(const field_t& field, double theta, double phi, double eta);
// The same from a value of B already at hand.
inline double lambda_over_b_squared(double b, double eta) { return std::sqrt(calc_lambda_squared(b, eta)) / (b * b); }
double local_radial_drift(const field_t& field, double theta, double phi, double eta);
// The same from B and dB/dtheta already at hand.
inline double local_radial_drift(double b, double db_dtheta, double eta) {
  const double lambda_squared = calc_lambda_squared(b, eta);
  const double lambda = std::sqrt(lambda_squared);
  return 0.5 * lambda / std::pow(b, 3.0) * (lambda_squared + 3.0) * db_dtheta;
}

}  // namespace mivo
