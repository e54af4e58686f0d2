/*
 * Gives the line integrands that start from a field and a point: each evaluates B at (theta, phi),
 * with its gradient or |grad s| where needed, and passes the values to the inline forms in the
 * header, which do the arithmetic and the lambda^2 check.
 */
#include "fieldline/fieldline_integrands.h"

#include <array>
#include <cmath>

#include "utils/error_handling.h"

namespace mivo {

void fail_negative_lambda_squared(double b, double eta, double lambda_squared) {
  fatal({message_line("Square of pitch parameter (1 - B*eta) is negative!"), message_line("B: ", b),
         message_line("eta: ", eta), message_line("(1 - B*eta): ", lambda_squared)});
}

double b_squared(const field_t& field, double theta, double phi) {
  const double b = field.compute_b_mod(theta, phi);
  return b * b;
}

double nabla_s_over_b_squared(const field_t& field, double theta, double phi) {
  const double b = field.compute_b_mod(theta, phi);
  return nabla_s_over_b_squared(field.compute_nabla_s(theta, phi), b);
}

double lambda_over_b_squared(const field_t& field, double theta, double phi, double eta) {
  return lambda_over_b_squared(field.compute_b_mod(theta, phi), eta);
}

// Bounce-averaged radial drift of trapped particles of pitch eta, per unit
// phi: lambda*(lambda^2 + 3)/(2 B^3) * dB/dtheta.
double local_radial_drift(const field_t& field, double theta, double phi, double eta) {
  std::array<double, 3> db_dx{};
  const double b = field.compute_b_and_db_dx(theta, phi, db_dx);
  // db_dx[1] is passed as dB/dtheta; a B above 1/eta is fatal there.
  return local_radial_drift(b, db_dx[1], eta);
}

}  // namespace mivo
