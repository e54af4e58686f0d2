#include "fieldline/fieldline_integrals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "fieldline/b_along_line_memo.h"
#include "fieldline/fieldline_integrands.h"
#include "utils/integrate.h"
#include "utils/integrate_substituted.h"
#include "utils/utils.h"

namespace mivo {

namespace {

// The radial drift integrand is odd about every point of stellarator symmetry
// and vanishes identically where B does not depend on theta: on such lines the
// drift cancels to nothing, and a tolerance relative to that nothing asks for
// more than double precision can give (the spline's dB/dtheta of a field
// without theta dependence is rounding noise, not 0). The drift is therefore
// computed to the integrator's relative tolerance of its natural scale on the
// line: the integral its integrand would reach if the whole gradient of B
// pointed along theta, lambda (lambda^2 + 3)/(2 B^3) (|dB/dtheta| + |dB/dphi|),
// bounded by its largest value on a few points of the line times the length.
double radial_drift_tolerance(const field_t& field, const fieldline_t& line) {
  constexpr int samples = 9;
  const double a = line.phi_max[0];
  const double b = line.phi_max[1];
  double largest = 0.0;
  for (int k = 0; k < samples; ++k) {
    const double phi = a + (b - a) * (k + 0.5) / samples;
    std::array<double, 3> db_dx{};
    const double b_mod = field.compute_b_and_db_dx(line.get_theta_scalar(phi), phi, db_dx);
    const double lambda_squared = std::max(0.0, 1.0 - b_mod * line.eta_b);
    const double weight = std::sqrt(lambda_squared) * (lambda_squared + 3.0) / (2.0 * b_mod * b_mod * b_mod);
    largest = std::max(largest, std::abs(weight) * (std::abs(db_dx[1]) + std::abs(db_dx[2])));
  }
  const double scale = largest * (b - a);
  return std::isfinite(scale) ? integration_relative_tolerance * scale : 0.0;
}

}  // namespace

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
      [&](double phi) { return local_radial_drift(field, line.get_theta_scalar(phi), phi, eta); }, a, b,
      radial_drift_tolerance(field, line));
  // The field's checks once for the integrands that need B alone, whose
  // points largely coincide (same line, same limits).
  b_along_line_memo b_on_line(field.prepare_b_mod(), line);
  fieldline.integral_lambda_b_over_b_squared =
      integrate_1d_substituted([&](double phi) { return lambda_over_b_squared(b_on_line(phi), eta); }, a, b);
  fieldline.integral_one_over_b_squared = integrate_1d_substituted(
      [&](double phi) {
        const double b_value = b_on_line(phi);
        return 1.0 / (b_value * b_value);
      },
      a, b);
  fieldline.integral_nabla_s_over_b_squared = integrate_1d_substituted(
      [&](double phi) {
        const double b_value = b_on_line(phi);
        return nabla_s_over_b_squared(field.compute_nabla_s(line.get_theta_scalar(phi), phi), b_value);
      },
      a, b);
}

line_nodes calc_fieldline_integrals_on_nodes(const field_t& field, fieldline_t& fieldline) {
  const fp_flags_guard flags;
  const double eta = fieldline.eta_b;
  const fieldline_t line = fieldline;
  // The four integrands and B, at every node of a panel: one evaluation of B
  // with its derivatives and one of |grad s| per node.
  const auto probe = [&](std::span<const double> phi, std::span<double> values) {
    const std::size_t n = phi.size();
    for (std::size_t k = 0; k < n; ++k) {
      const double theta = line.get_theta_scalar(phi[k]);
      std::array<double, 3> db_dx{};
      const double b = field.compute_b_and_db_dx(theta, phi[k], db_dx);
      values[k] = local_radial_drift(b, db_dx[1], eta);
      values[n + k] = lambda_over_b_squared(b, eta);
      values[2 * n + k] = 1.0 / (b * b);
      values[3 * n + k] = nabla_s_over_b_squared(field.compute_nabla_s(theta, phi[k]), b);
      values[4 * n + k] = b;
    }
  };
  const double relative = integration_relative_tolerance;
  const std::array<probe_tolerance, 5> tolerances{
      probe_tolerance{relative, radial_drift_tolerance(field, line)}, probe_tolerance{relative},
      probe_tolerance{relative}, probe_tolerance{relative},
      probe_tolerance{std::numeric_limits<double>::infinity()}};
  line_nodes nodes = build_line_nodes(probe, tolerances, line.phi_max[0], line.phi_max[1]);
  fieldline.radial_drift = nodes.integral(0);
  fieldline.integral_lambda_b_over_b_squared = nodes.integral(1);
  fieldline.integral_one_over_b_squared = nodes.integral(2);
  fieldline.integral_nabla_s_over_b_squared = nodes.integral(3);
  nodes.keep_only(4);  // B, for the integrals to come
  return nodes;
}

}  // namespace mivo
