#include "shaing_callen/shaing_callen_integration.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <string>

#include "utils/error_handling.h"
#include "utils/integrate.h"
#include "utils/utils.h"

namespace mivo {

namespace {

// Tolerance of the sign test on the grid, a single-precision literal.
constexpr double negative_tolerance = static_cast<double>(1e-15f);  // 1.0000000036274937e-15

[[noreturn]] void eta_grid_error(const char* what, std::vector<std::string> more = {}) {
  std::vector<std::string> lines{message_line("Error in integrate_over_eta_grid: ", what)};
  for (std::string& line : more) lines.push_back(std::move(line));
  fatal(std::move(lines));
}

// Largest grid value, NaN entries skipped (NaN when all are NaN).
double max_ignoring_nan(std::span<const double> values) {
  double largest = std::numeric_limits<double>::quiet_NaN();
  for (double v : values) {
    if (std::isnan(v)) continue;
    if (std::isnan(largest) || v > largest) largest = v;
  }
  return largest;
}

}  // namespace

std::vector<double> get_eta_integration_grid(double eta_b, std::int32_t n_eta) {
  // n_eta + 1 nodes in t from eta_b^(1/4) down to 0; the last (eta = eta_b)
  // carries no weight and is left out.
  std::vector<double> t(n_eta >= 0 ? static_cast<std::size_t>(n_eta) + 1 : 0);
  linspace(std::pow(eta_b, 0.25), 0.0, n_eta + 1, t, true);
  std::vector<double> eta_grid(static_cast<std::size_t>(n_eta));
  for (std::size_t i = 0; i < eta_grid.size(); ++i) {
    const double t_squared = t[i] * t[i];
    eta_grid[i] = eta_b - t_squared * t_squared;
  }
  return eta_grid;
}

double integrate_over_eta_grid(std::span<const double> eta_grid, std::span<const double> integrand) {
  const std::size_t n = eta_grid.size();
  if (n < 2) eta_grid_error("need at least 2 eta points.");
  if (integrand.size() != n) eta_grid_error("size mismatch between eta_grid and integrand.");

  // The last point is eta_b*(1 - n^-4). Formed in floating point: n^4 leaves
  // the 32-bit integers from n = 216 on.
  const double n_real = static_cast<double>(n);
  const double n_fourth = (n_real * n_real) * (n_real * n_real);
  const double eta_b = n_fourth / (n_fourth - 1.0) * eta_grid[n - 1];

  const double largest = max_ignoring_nan(eta_grid);
  // Written as "not larger" so that a NaN eta_b fails as well.
  if (!(eta_b > largest)) {
    eta_grid_error("reconstructed eta_b not larger than all eta_grid.",
                   {message_line("eta_b = ", eta_b, ", max(eta_grid) = ", largest)});
  }
  // eta_b is the last point scaled by a factor above 1, so a last point of 0
  // or below already fails the test above; this one guards the sign on its
  // own in case the reconstruction ever changes.
  if (eta_b <= 0.0) eta_grid_error("reconstructed eta_b must be postitiv.", {message_line("eta_b = ", eta_b)});
  for (double eta : eta_grid) {
    if (eta < -eta_b * negative_tolerance) {
      std::string values = message_line("eta_grid = ");
      for (double v : eta_grid) values += format_item(v);
      eta_grid_error("eta_grid must be non-negativ.", {values});
    }
  }

  // Trapezoidal rule in t = (eta_b - eta)^(1/4) with step eta_b^(1/4)/n;
  // the weights are the Jacobian 4t^3, and the end node t = 0 has weight 0.
  double sum = 0.0;
  double first_term = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double weight = 4.0 * std::pow(eta_b - eta_grid[k], 0.75);
    const double term = integrand[k] * weight;
    if (k == 0) first_term = term;
    sum += term;
  }
  return std::pow(eta_b, 0.25) / n_real * (sum - 0.5 * first_term);
}

std::vector<double> get_phi_integration_grid(const fieldline_t& fieldline, std::int32_t n_phi) {
  std::vector<double> t(n_phi >= 0 ? static_cast<std::size_t>(n_phi) : 0);
  linspace(0.0, std::numbers::pi, n_phi, t, true);
  const double phi_a = fieldline.phi_max[0];
  const double phi_b = fieldline.phi_max[1];
  std::vector<double> phi_grid(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    phi_grid[i] = std::cos(t[i]) * (phi_a - phi_b) / 2.0 + (phi_a + phi_b) / 2.0;
  }
  return phi_grid;
}

double integrate_over_phi_grid(std::span<const double> phi_grid, std::span<const double> integrand) {
  const std::size_t n = phi_grid.size();
  std::vector<double> t(n);
  linspace(0.0, std::numbers::pi, static_cast<std::int32_t>(n), t, true);
  // dphi/dt of phi = cos(t)*(phi_a - phi_b)/2 + const.
  const double h = (phi_grid[0] - phi_grid[n - 1]) / 2.0;
  // Samples of the wrong number are left to the length check of the sum.
  std::vector<double> g(integrand.size(), 0.0);
  for (std::size_t i = 0; i < n && i < g.size(); ++i) g[i] = integrand[i] * (-std::sin(t[i]) * h);
  return sum_trapez_1d(t, g);
}

}  // namespace mivo
