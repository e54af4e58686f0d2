/*
 * Computes the Shaing-Callen coefficients of a flock: the integrals of lambda/B^2 between each
 * line's bounding maxima on an eta grid, the averages <B^2>/<lambda> built from them, the trapped
 * fraction f_t, Lambda_lc and the non-omnigenous remainder. The per-line integrals are computed in
 * parallel, either by adaptive substituted quadrature or as fixed node sums through
 * pitch_integrals. Either way the result is a lambda_integrals table indexed [line][eta], which
 * feeds both avg_b_squared_over_avg_lambda and avg_normalized_lambda_dphimax_dxi0.
 * calc_shaing_callen_coefficients builds that table once for both outputs, whereas calc_lambda_lc
 * and get_non_omnigenous_remainder each build their own. dphi_max/dxi_0 comes from a periodic
 * central difference over the lines' equidistant xi_0.
 */
#include "shaing_callen/shaing_callen_coefficient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstddef>

#include "fieldline/b_along_line_memo.h"
#include "fieldline/fieldline_integrands.h"
#include "shaing_callen/pitch_kernel.h"
#include "shaing_callen/shaing_callen_integration.h"
#include "shaing_callen/shaing_callen_wrappers.h"
#include "utils/error_handling.h"
#include "utils/fourier.h"
#include "utils/integrate.h"
#include "utils/integrate_substituted.h"
#include "utils/interrupt.h"
#include "utils/parallel.h"

namespace mivo {

namespace {

// The fewest points for which the periodic central difference is defined:
// with 3 the two neighbours of every point are distinct points.
constexpr std::size_t min_periodic_points = 3;

// The normalisation that divides both dphimax averages: the sum over lines of each line's stored
// integral of 1/B^2.
double sum_integral_one_over_b_squared(const flock_of_fieldlines_t& flock) {
  double sum = 0.0;
  for (const fieldline_t& line : flock.fieldlines) sum += line.integral_one_over_b_squared;
  return sum;
}

}  // namespace

std::vector<double> calc_periodic_dydx(std::span<const double> x, std::span<const double> y) {
  check_is_equidistant(x);
  check_has_correct_endpoints(x);
  const std::size_t n = x.size();
  if (n < min_periodic_points) {
    fatal({message_line("Error in calc_periodic_dydx: at least 3 points are required."),
           message_line("provided n: ", static_cast<std::int64_t>(n))});
  }
  if (y.size() != n) {
    fatal({message_line("Error in calc_periodic_dydx: x and y must have the same size."),
           message_line("size(x): ", static_cast<std::int64_t>(n), "size(y): ", static_cast<std::int64_t>(y.size()))});
  }

  // A single spacing serves every point because check_is_equidistant ran first. Example: x = 0, 1,
  // 2 and y = 1, 4, 9 give, at k = 0, before = 9 and after = 4, so dydx = (4 - 9)*0.5/1 = -2.5.
  const double h = x[1] - x[0];
  std::vector<double> dydx(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Neighbours wrapped around one period: y(0) = y(n), y(n+1) = y(1).
    const double before = k == 0 ? y[n - 1] : y[k - 1];
    const double after = k + 1 == n ? y[0] : y[k + 1];
    // Second-order central difference (y[k+1] - y[k-1])/(2h) with wrapped neighbours.
    dydx[k] = (after - before) * 0.5 / h;
  }
  return dydx;
}

std::vector<double> calc_dphimax_dxi0(const flock_of_fieldlines_t& flock) {
  // phi_max(1) follows the minimum contour, phi = s*xi_0, plus a periodic
  // part; only the periodic part goes through the central difference.
  const double s = flock.m_pol / flock.nfp;
  const std::size_t n = flock.fieldlines.size();
  std::vector<double> xi(n);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    xi[i] = flock.fieldlines[i].xi_0;
    y[i] = flock.fieldlines[i].phi_max[0] - s * xi[i];
  }
  // Needs at least three lines in the flock; fewer stop inside calc_periodic_dydx.
  std::vector<double> d = calc_periodic_dydx(xi, y);
  for (double& d_i : d) d_i += s;
  return d;
}

std::vector<double> calc_avg_lambda_over_b_squared(const fieldline_t& fieldline, std::span<const double> eta) {
  if (this_field() == nullptr) {
    fatal({message_line("Error in calc_avg_lambda_over_b_squared: no field is set.")});
  }
  const scoped_fieldline line_scope(fieldline);
  std::vector<double> result(eta.size());
  for (std::size_t j = 0; j < eta.size(); ++j) {
    // The interrupt is polled once per pitch, so a long grid can be stopped between integrations.
    check_for_interrupt();
    const scoped_eta eta_scope(eta[j]);
    // The integrand vanishes like sqrt at a bounding maximum where
    // eta*B_max = 1; the substituted quadrature handles that end behaviour.
    result[j] = integrate_1d_substituted(wrapper_lambda_over_b_squared, fieldline.phi_max[0], fieldline.phi_max[1]);
  }
  return result;
}

lambda_integrals calc_lambda_over_b_squared_integrals(const field_t& field, const flock_of_fieldlines_t& flock,
                                                     std::span<const double> eta, std::int32_t threads) {
  // The field is only read: every thread evaluates it through one prepared
  // evaluator, and each line's integrand carries its own line and eta.
  const b_mod_evaluator b_mod = field.prepare_b_mod();
  lambda_integrals integrals(flock.fieldlines.size(), std::vector<double>(eta.size()));
  // Iteration i writes only row i of integrals, so the threads never write the same vector.
  parallel_for(flock.fieldlines.size(), threads, [&](std::size_t i) {
    const fieldline_t& line = flock.fieldlines[i];
    // The memo belongs to one line inside one iteration, so no memo is shared between threads.
    b_along_line_memo b_on_line(b_mod, line);
    for (std::size_t j = 0; j < eta.size(); ++j) {
      check_for_interrupt();
      const double eta_j = eta[j];
      // The integrand vanishes like sqrt at a bounding maximum where
      // eta*B_max = 1; the substituted quadrature handles that end behaviour.
      integrals[i][j] = integrate_1d_substituted_direct(
          [&](double phi) { return lambda_over_b_squared(b_on_line(phi), eta_j); }, line.phi_max[0],
          line.phi_max[1]);
    }
  });
  return integrals;
}

namespace {

// The probes that choose a line's node set for the pitch integrals:
// lambda/B^2 at the first, middle and last eta of the grid, and B carried.
line_nodes pitch_node_set(const b_mod_evaluator& b_mod, const fieldline_t& line, std::span<const double> eta) {
  // Requires a non-empty eta grid, because front and back are read. The three probes span the grid
  // so that the chosen nodes resolve lambda/B^2 at both extremes and the middle.
  const std::array<double, 3> probe_eta{eta.front(), eta[eta.size() / 2], eta.back()};
  std::vector<double> theta;
  const auto probe = [&](std::span<const double> phi, std::span<double> values) {
    const std::size_t n = phi.size();
    theta.resize(n);
    line.get_theta_array(phi, theta);
    // Layout of values: three blocks of n lambda/B^2 values, one per probe, followed by a fourth
    // block holding B itself.
    double* b = &values[probe_eta.size() * n];
    b_mod(theta.data(), phi.data(), b, n);
    for (std::size_t p = 0; p < probe_eta.size(); ++p) {
      for (std::size_t k = 0; k < n; ++k) values[p * n + k] = lambda_over_b_squared(b[k], probe_eta[p]);
    }
  };
  const double relative = integration_relative_tolerance;
  // The infinite tolerance on the fourth probe lets B ride along without ever driving node
  // refinement; only the three lambda/B^2 probes decide the nodes.
  const std::array<probe_tolerance, 4> tolerances{probe_tolerance{relative}, probe_tolerance{relative},
                                                  probe_tolerance{relative},
                                                  probe_tolerance{std::numeric_limits<double>::infinity()}};
  return build_line_nodes(probe, tolerances, line.phi_max[0], line.phi_max[1]);
}

// Whether the field gives, bit for bit, the B that the flock kept at its
// nodes, at a few nodes spread over the line: then the flock was built on
// this field and its B serves, without evaluating the field again.
bool same_b_at_samples(const b_mod_evaluator& b_mod, const fieldline_t& line, std::span<const double> phi,
                       std::span<const double> b_kept) {
  constexpr std::size_t samples = 8;
  for (std::size_t k = 0; k < samples && !phi.empty(); ++k) {
    // The sample indices spread evenly and include both ends. With 15 nodes they are 0, 2, 4, 6,
    // 8, 10, 12, 14; with a single node every sample is node 0.
    const std::size_t node = k * (phi.size() - 1) / (samples - 1);
    // Exact comparison is intended: any rounding difference means another field, and the field is
    // then evaluated anew.
    if (b_mod(line.get_theta_scalar(phi[node]), phi[node]) != b_kept[node]) return false;
  }
  return true;
}

}  // namespace

lambda_integrals calc_lambda_over_b_squared_integrals_on_nodes(const field_t& field,
                                                              const flock_of_fieldlines_t& flock,
                                                              std::span<const double> eta, std::int32_t threads) {
  const b_mod_evaluator b_mod = field.prepare_b_mod();
  // Stored node sets are used only when there is one per line; otherwise nodes are built from
  // probes of the current field.
  const bool own_nodes = flock.node_sets.size() == flock.fieldlines.size();
  lambda_integrals integrals(flock.fieldlines.size(), std::vector<double>(eta.size()));
  parallel_for(flock.fieldlines.size(), threads, [&](std::size_t i) {
    check_for_interrupt();
    const fieldline_t& line = flock.fieldlines[i];
    if (!own_nodes) {
      const line_nodes nodes = pitch_node_set(b_mod, line, eta);
      // B is the last probe block of the freshly built node set.
      const std::span<const double> b(&nodes.values[(nodes.n_probes - 1) * nodes.size()], nodes.size());
      pitch_integrals(nodes.weight, b, eta, integrals[i]);
      return;
    }
    const line_nodes& nodes = flock.node_sets[i];
    // A flock node set holds a single probe, so its first block of values is B.
    const std::span<const double> b_of_flock(nodes.values.data(), nodes.size());  // B, its one probe
    if (same_b_at_samples(b_mod, line, nodes.phi, b_of_flock)) {
      pitch_integrals(nodes.weight, b_of_flock, eta, integrals[i]);
      return;
    }
    // Another field than the flock's: B of the field given at the nodes.
    std::vector<double> theta(nodes.size()), b(nodes.size());
    line.get_theta_array(nodes.phi, theta);
    b_mod(theta.data(), nodes.phi.data(), b.data(), nodes.size());
    pitch_integrals(nodes.weight, b, eta, integrals[i]);
  });
  return integrals;
}

std::vector<double> avg_b_squared_over_avg_lambda(const flock_of_fieldlines_t& flock, const lambda_integrals& integrals,
                                                  std::span<const double> eta) {
  std::vector<double> avg_lambda_over_b_squared(eta.size(), 0.0);
  double length = 0.0;
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    const fieldline_t& line = flock.fieldlines[i];
    // Summing the raw integrals over lines gives the flock-wide integral of lambda/B^2 per pitch;
    // length sums each line's phi span.
    for (std::size_t j = 0; j < eta.size(); ++j) avg_lambda_over_b_squared[j] += integrals[i][j];
    length += line.phi_max[1] - line.phi_max[0];
  }

  for (double a : avg_lambda_over_b_squared) {
    // A NaN sum passes: only a value known to be non-positive stops.
    if (a <= 0.0) {
      std::string values = message_line("avg_lambda_over_B_squared: ");
      for (double v : avg_lambda_over_b_squared) values += format_item(v);
      fatal({message_line("Error in calc_avg_B_squared_over_avg_lambda: ", "average lambda/B^2 is not positiv"),
             values});
    }
  }
  // sum_i int B^2/B^2 dphi over sum_i int lambda/B^2 dphi: the common
  // normalisation sum_i int 1/B^2 dphi cancels.
  std::vector<double> result(eta.size());
  // Example: line spans 1 and 3 with a summed integral of 2 give <B^2>/<lambda> = 4/2 = 2.
  for (std::size_t j = 0; j < eta.size(); ++j) result[j] = length / avg_lambda_over_b_squared[j];
  return result;
}

std::vector<double> avg_normalized_lambda_dphimax_dxi0(const flock_of_fieldlines_t& flock,
                                                       const lambda_integrals& integrals, std::span<const double> eta) {
  const std::vector<double> d = calc_dphimax_dxi0(flock);
  std::vector<double> result(eta.size(), 0.0);
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    const fieldline_t& line = flock.fieldlines[i];
    for (std::size_t j = 0; j < eta.size(); ++j) {
      // Each line's term is divided by sqrt(1 - eta_j*B_max(1)) of that line, and
      // calc_lambda_squared rejects a negative value, so every eta_j must satisfy eta_j*b_max[0]
      // <= 1.
      result[j] += integrals[i][j] * d[i] / std::sqrt(calc_lambda_squared(line.b_max[0], eta[j]));
    }
  }
  const double normalization = sum_integral_one_over_b_squared(flock);
  for (double& r : result) r /= normalization;
  return result;
}

std::vector<double> calc_avg_b_squared_over_avg_lambda(const field_t& field, const flock_of_fieldlines_t& flock,
                                                       std::span<const double> eta) {
  return avg_b_squared_over_avg_lambda(flock, calc_lambda_over_b_squared_integrals(field, flock, eta), eta);
}

std::vector<double> calc_avg_normalized_lambda_dphimax_dxi0(const field_t& field,
                                                            const flock_of_fieldlines_t& flock,
                                                            std::span<const double> eta) {
  return avg_normalized_lambda_dphimax_dxi0(flock, calc_lambda_over_b_squared_integrals(field, flock, eta), eta);
}

double calc_avg_normalized_b_squared_dphimax_dxi0(const flock_of_fieldlines_t& flock) {
  const std::vector<double> d = calc_dphimax_dxi0(flock);
  double sum = 0.0;
  for (std::size_t i = 0; i < flock.fieldlines.size(); ++i) {
    const fieldline_t& line = flock.fieldlines[i];
    const double b_max = line.b_max[0];
    // Each line adds its phi span times dphi_max/dxi_0, weighted by 1/B_max(1)^2.
    sum += (line.phi_max[1] - line.phi_max[0]) * d[i] / (b_max * b_max);
  }
  return sum / sum_integral_one_over_b_squared(flock);
}

namespace {

// f_t = 1 - 3/4 int_0^eta_b eta <B^2>/<lambda> d eta.
double trapped_fraction(std::span<const double> eta, std::span<const double> b_squared_over_lambda) {
  std::vector<double> integrand(eta.size());
  for (std::size_t j = 0; j < eta.size(); ++j) integrand[j] = eta[j] * b_squared_over_lambda[j];
  // Example: if the eta integral equals 1, then f_t = 1 - 0.75 = 0.25.
  return 1.0 - 0.75 * integrate_over_eta_grid(eta, integrand);
}

double lambda_lc_of(const flock_of_fieldlines_t& flock, const field_t& field, double f_t, double dr_datheta) {
  const covariant_components b = field.get_covariant_components();
  // The same geometric factor as in Lambda_S, here multiplied by dr_datheta and f_t instead of the
  // boundary-layer factor.
  return (b.b_phi * flock.m_pol + b.b_theta * flock.n_tor) / (flock.m_pol * flock.iota - flock.n_tor) * dr_datheta *
         f_t;
}

double remainder_of(const flock_of_fieldlines_t& flock, const field_t& field, std::span<const double> eta,
                    std::span<const double> b_squared_over_lambda, const lambda_integrals& integrals,
                    double dr_datheta) {
  const std::vector<double> l = avg_normalized_lambda_dphimax_dxi0(flock, integrals, eta);
  std::vector<double> integrand(eta.size());
  for (std::size_t j = 0; j < eta.size(); ++j) integrand[j] = l[j] * b_squared_over_lambda[j] * eta[j];
  const double d = calc_avg_normalized_b_squared_dphimax_dxi0(flock);
  const double i = integrate_over_eta_grid(eta, integrand);
  const covariant_components b = field.get_covariant_components();
  return -(d - 0.75 * i) * flock.nfp / (flock.m_pol * flock.iota - flock.n_tor) * (flock.iota * b.b_theta + b.b_phi) *
         dr_datheta;
}

}  // namespace

double calc_trapped_fraction(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                             std::int32_t threads) {
  // The grid is built from eta_b and n_eta, and the whole table is recomputed in every call.
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, n_eta);
  const lambda_integrals integrals = calc_lambda_over_b_squared_integrals(field, flock, eta, threads);
  return trapped_fraction(eta, avg_b_squared_over_avg_lambda(flock, integrals, eta));
}

double calc_lambda_lc(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                      double dr_datheta, std::int32_t threads) {
  return lambda_lc_of(flock, field, calc_trapped_fraction(flock, field, n_eta, threads), dr_datheta);
}

double get_non_omnigenous_remainder(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                                    double dr_datheta, std::int32_t threads) {
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, n_eta);
  const lambda_integrals integrals = calc_lambda_over_b_squared_integrals(field, flock, eta, threads);
  const std::vector<double> s = avg_b_squared_over_avg_lambda(flock, integrals, eta);
  return remainder_of(flock, field, eta, s, integrals, dr_datheta);
}

shaing_callen_coefficients calc_shaing_callen_coefficients(const flock_of_fieldlines_t& flock, const field_t& field,
                                                           std::int32_t n_eta, double dr_datheta,
                                                           std::int32_t threads, line_quadrature quadrature) {
  const std::vector<double> eta = get_eta_integration_grid(flock.eta_b, n_eta);
  // fixed_nodes selects the node-sum path; any other value uses the adaptive per-pitch quadrature.
  const lambda_integrals integrals = quadrature == line_quadrature::fixed_nodes
                                         ? calc_lambda_over_b_squared_integrals_on_nodes(field, flock, eta, threads)
                                         : calc_lambda_over_b_squared_integrals(field, flock, eta, threads);
  // One table and one set of averages feed both Lambda_lc and the remainder, which halves the
  // integration work compared with calling calc_lambda_lc and get_non_omnigenous_remainder
  // separately.
  const std::vector<double> s = avg_b_squared_over_avg_lambda(flock, integrals, eta);
  const double lambda_lc = lambda_lc_of(flock, field, trapped_fraction(eta, s), dr_datheta);
  return {lambda_lc, remainder_of(flock, field, eta, s, integrals, dr_datheta)};
}

}  // namespace mivo
