#include "fieldline/fieldline_integrals.h"

#include "fieldline/fieldline_integrands.h"
#include "utils/integrate_substituted.h"
#include "utils/utils.h"

namespace mivo {

// The drift and bounce integrands carry lambda = sqrt(1 - eta_b*B), which goes
// like the square root of the distance to an end where B approaches 1/eta_b;
// the substituted quadrature absorbs that behaviour at both ends. The other
// two integrands are smooth and take the same rule.
void calc_fieldline_integrals(const field_t& field, fieldline_t& fieldline) {
  // The quadrature and the integrands may meet NaN on the way to a fatal
  // error; the caller's exception flags are not the business of this routine.
  const fp_flags_guard flags;

  const double a = fieldline.phi_max[0];
  const double b = fieldline.phi_max[1];
  const double eta = fieldline.eta_b;
  // The line's geometry is copied, so that the integrands do not read the
  // record whose integral components are being written.
  const fieldline_t line = fieldline;

  fieldline.radial_drift = integrate_1d_substituted(
      [&](double phi) { return local_radial_drift(field, line.get_theta_scalar(phi), phi, eta); }, a, b);
  fieldline.integral_lambda_b_over_b_squared = integrate_1d_substituted(
      [&](double phi) { return lambda_over_b_squared(field, line.get_theta_scalar(phi), phi, eta); }, a, b);
  fieldline.integral_one_over_b_squared = integrate_1d_substituted(
      [&](double phi) { return 1.0 / b_squared(field, line.get_theta_scalar(phi), phi); }, a, b);
  fieldline.integral_nabla_s_over_b_squared = integrate_1d_substituted(
      [&](double phi) { return nabla_s_over_b_squared(field, line.get_theta_scalar(phi), phi); }, a, b);
}

}  // namespace mivo
