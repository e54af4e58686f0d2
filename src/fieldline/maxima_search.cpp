#include "fieldline/maxima_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "fieldline/field_along_fieldline.h"
#include "utils/error_handling.h"
#include "utils/find_extrema.h"
#include "utils/utils.h"

namespace mivo {

namespace {

// The most B can rise above a coarse sample y_k between its neighbours: for
// a parabola through the three samples the peak lies at most a quarter of
// y_k - min(neighbours) above y_k; the whole difference leaves room for
// shapes that are not quite parabolic.
double coarse_upper_bound(const maxima_scan& scan, std::size_t k) {
  const double rise = scan.y[k] - std::min(scan.y[k - 1], scan.y[k + 1]);
  return scan.y[k] + rise;
}

// Which candidates (indices into scan.candidates) can still be chosen on
// the side of phi_0 that `on_side` tells.
template <class OnSide>
void mark_contenders(const maxima_scan& scan, OnSide on_side, double tol,
                     const std::optional<double>& near, std::vector<char>& contend) {
  const std::vector<std::size_t>& c = scan.candidates;
  if (near) {
    // The choice goes by distance to the earlier maximum: every candidate
    // within one coarse step of the nearest distance can win it.
    double nearest = INFINITY;
    for (std::size_t m = 0; m < c.size(); ++m) {
      if (on_side(m)) nearest = std::min(nearest, std::abs(scan.x[c[m]] - *near));
    }
    const double step = std::abs(scan.x[1] - scan.x[0]);
    for (std::size_t m = 0; m < c.size(); ++m) {
      if (on_side(m) && std::abs(scan.x[c[m]] - *near) <= nearest + 2.0 * step) contend[m] = 1;
    }
    return;
  }
  double best = -INFINITY;
  for (std::size_t m = 0; m < c.size(); ++m) {
    if (on_side(m)) best = std::max(best, scan.y[c[m]]);
  }
  for (std::size_t m = 0; m < c.size(); ++m) {
    if (!on_side(m)) continue;
    const double bound = coarse_upper_bound(scan, c[m]);
    // NaN bounds are refined, so that the checks after refinement see them.
    if (!(bound * (1.0 + 2.0 * tol) < best)) contend[m] = 1;
  }
}

}  // namespace

maxima_t contending_maxima::contenders() const {
  maxima_t chosen;
  for (std::size_t m = 0; m < refined.size(); ++m) {
    if (!refined[m]) continue;
    chosen.phi.push_back(maxima.phi[m]);
    chosen.b.push_back(maxima.b[m]);
    chosen.b_error.push_back(maxima.b_error[m]);
    chosen.phi_error.push_back(maxima.phi_error[m]);
  }
  chosen.n = static_cast<std::int32_t>(chosen.phi.size());
  return chosen;
}

contending_maxima find_contending_maxima(const field_t& field, const fieldline_t& fieldline,
                                         std::array<double, 2> interval, double tol,
                                         const std::optional<std::array<double, 2>>& near) {
  const auto b_along_line = [&](std::span<const double> phi, std::span<double> b) {
    b_mod_along_fieldline(field, fieldline, phi, b);
  };
  const auto derivative = [&](double phi) {
    double db = 0.0;
    db_dphi_along_fieldline(field, fieldline, std::span<const double>(&phi, 1), std::span<double>(&db, 1));
    return db;
  };
  const maxima_scan scan = scan_for_local_maxima(b_along_line, interval);
  const std::vector<std::size_t>& c = scan.candidates;
  const std::size_t n = c.size();
  const double phi_0 = fieldline.phi_0;

  contending_maxima result;
  result.refined.assign(n, 0);
  if (n <= 2) {
    std::fill(result.refined.begin(), result.refined.end(), 1);
  } else {
    // A candidate whose coarse bracket holds phi_0 may refine to either side.
    const auto straddles = [&](std::size_t m) { return scan.x[c[m] - 1] <= phi_0 && scan.x[c[m] + 1] >= phi_0; };
    for (std::size_t m = 0; m < n; ++m) result.refined[m] = straddles(m) ? 1 : 0;
    const auto below = [&](std::size_t m) { return scan.x[c[m]] < phi_0; };
    const auto above = [&](std::size_t m) { return scan.x[c[m]] > phi_0; };
    mark_contenders(scan, below, tol, near ? std::optional<double>((*near)[0]) : std::nullopt, result.refined);
    mark_contenders(scan, above, tol, near ? std::optional<double>((*near)[1]) : std::nullopt, result.refined);
  }

  maxima_t& maxima = result.maxima;
  maxima.n = static_cast<std::int32_t>(n);
  maxima.phi.resize(n);
  maxima.phi_error.resize(n);
  maxima.b.resize(n);
  maxima.b_error.resize(n);
  for (std::size_t m = 0; m < n; ++m) {
    const std::size_t k = c[m];
    if (!result.refined[m]) {
      maxima.phi[m] = scan.x[k];
      maxima.phi_error[m] = scan.x[k + 1] - scan.x[k - 1];
      continue;
    }
    std::optional<refined_maximum> found =
        refine_maximum_by_derivative(derivative, scan.x[k - 1], scan.x[k + 1], maxima_resolution);
    if (!found) found = refine_maximum_on_grid(b_along_line, scan.x[k - 1], scan.x[k + 1]);
    maxima.phi[m] = found->position;
    maxima.phi_error[m] = found->error;
  }
  if (contains_nan(maxima.phi)) fatal({message_line("error in find_local_maxima: NaN in location")});
  if (contains_nan(maxima.phi_error)) fatal({message_line("error in find_local_maxima: NaN in errors")});
  b_mod_along_fieldline(field, fieldline, maxima.phi, maxima.b);
  db_dphi_along_fieldline(field, fieldline, maxima.phi, maxima.b_error);
  for (std::size_t m = 0; m < n; ++m) maxima.b_error[m] = std::abs(maxima.b_error[m]) * maxima.phi_error[m];
  return result;
}

}  // namespace mivo
