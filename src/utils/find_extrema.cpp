#include "utils/find_extrema.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "utils/error_handling.h"

namespace mivo {

namespace {

constexpr std::int32_t coarse_points = 1001;
constexpr std::int32_t fine_points = 11;
// Function values closer than this are taken as equal: a few units in the
// last place of values of order one, the noise floor of a smooth maximum.
constexpr double resolvable_difference = 0x1p-51;  // 4.440892098500626e-16
// Refinement ends when the bracket has shrunk to this fraction of its
// initial width.
constexpr double relative_bracket_limit = 0x1p-52;  // 2.220446049250313e-16
constexpr std::int32_t default_global_samples = 1000;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Index of the first value that no other non-NaN value beats, NaN values
// skipped; 0 when all are NaN. Only non-NaN values are compared, so no
// floating-point exception is raised.
template <class Beats>
std::size_t first_best_index(std::span<const double> y, Beats beats) {
  std::size_t best = 0;
  bool found = false;
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (std::isnan(y[i])) continue;
    if (!found || beats(y[i], y[best])) {
      best = i;
      found = true;
    }
  }
  return best;
}

// The unit in the last place of v: 2^(E-53) for v = m*2^E with
// 0.5 <= |m| < 1, never below the smallest normal number (also for v = 0),
// NaN for infinite or NaN v.
double unit_in_last_place(double v) {
  if (!std::isfinite(v)) return nan;
  if (v == 0.0) return DBL_MIN;
  int exponent = 0;
  (void)std::frexp(v, &exponent);
  return std::max(std::ldexp(1.0, exponent - 53), DBL_MIN);
}

// Shrinks the bracket [a, b] around one candidate maximum on 11-point grids.
// An interior maximum keeps the two neighbouring fine steps (factor 5 per
// pass), a maximum at a grid edge the edge step (factor 10).
refined_maximum refine_on_grid(sampled_function_ref func, double a, double b) {
  const double initial_width = std::abs(b - a);
  std::array<double, fine_points> x{};
  std::array<double, fine_points> y{};
  constexpr std::size_t last = fine_points - 1;
  for (;;) {
    linspace(a, b, fine_points, x);
    func(x, y);
    const std::size_t t = first_best_index(y, std::greater<>());
    const double ulp = unit_in_last_place(std::max(std::abs(a), std::abs(b)));

    // The new bracket: the neighbours of the best point, or the edge step
    // when the best point is an edge of the grid.
    const bool at_edge = t == 0 || t == last;
    const std::size_t low = t == 0 ? 0 : t - 1;
    const std::size_t high = t == last ? last : t + 1;
    const bool unresolved =
        at_edge ? cannot_resolve_at_edge(y[low], y[high]) : cannot_resolve(y[low], y[t], y[high]);
    a = x[low];
    b = x[high];
    const double error = b - a;
    if (unresolved || ulp >= error) return {x[t], error};
    // Also ends on a NaN ratio (a bracket that is infinite or NaN, from an
    // interval that is), which would otherwise never shrink; the NaN checks
    // of the caller then report it.
    if (!(error / initial_width > relative_bracket_limit)) return {x[t], error};
  }
}

// int(q) + 2 for the sample count of find_global_extrema. A quotient that
// does not fit (NaN, infinite, too large) gives the most negative integer, as
// the hardware conversion does, so that linspace rejects the count.
std::int32_t global_sample_count(double quotient) {
  constexpr double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max() - 2);
  if (!(std::abs(quotient) <= limit)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(quotient) + 2;
}

}  // namespace

bool cannot_resolve_at_edge(double y1, double y2) {
  return !not_same_scalar(y1, y2, std::nullopt, resolvable_difference);
}

bool cannot_resolve(double y1, double y2, double y3) {
  return cannot_resolve_at_edge(y1, y2) || cannot_resolve_at_edge(y3, y2);
}

maxima_scan scan_for_local_maxima(sampled_function_ref func, std::array<double, 2> interval, std::size_t points) {
  // The candidate test compares values that may be NaN.
  const fp_flags_guard guard;
  maxima_scan scan{std::vector<double>(points), std::vector<double>(points), {}};
  linspace(interval[0], interval[1], static_cast<std::int32_t>(points), scan.x);
  func(scan.x, scan.y);
  // Every interior point not below either neighbour, so a plateau gives one
  // candidate per point.
  const std::vector<double>& y = scan.y;
  for (std::size_t k = 1; k + 1 < points; ++k) {
    if (y[k] >= y[k - 1] && y[k] >= y[k + 1]) scan.candidates.push_back(k);
  }
  return scan;
}

refined_maximum refine_maximum_on_grid(sampled_function_ref func, double a, double b) {
  return refine_on_grid(func, a, b);
}

std::optional<refined_maximum> refine_maximum_by_derivative(function_ref<double(double)> derivative, double a,
                                                            double b, double resolution) {
  double low = a, high = b;
  double g_low = derivative(low), g_high = derivative(high);
  if (!(g_low > 0.0 && g_high < 0.0)) return std::nullopt;
  double x = 0.5 * (low + high);
  int last_side = 0;  // which end moved last: -1 low, +1 high
  constexpr int max_steps = 100;
  for (int step = 0; step < max_steps && high - low > resolution; ++step) {
    x = (low * g_high - high * g_low) / (g_high - g_low);
    if (!(x > low && x < high)) x = 0.5 * (low + high);  // rounding at a tiny bracket
    const double g = derivative(x);
    if (std::isnan(g)) return std::nullopt;
    if (g == 0.0) return refined_maximum{x, std::max(resolution, unit_in_last_place(x))};
    if (g > 0.0) {
      low = x;
      g_low = g;
      // The Illinois step: the end that stayed twice has its value halved,
      // so that the next point lands beyond the root and that end moves too.
      if (last_side == -1) g_high *= 0.5;
      last_side = -1;
    } else {
      high = x;
      g_high = g;
      if (last_side == 1) g_low *= 0.5;
      last_side = 1;
    }
  }
  return refined_maximum{x, std::max(high - low, unit_in_last_place(x))};
}

std::vector<double> find_local_maxima(sampled_function_ref func, std::array<double, 2> interval,
                                      std::vector<double>* errors) {
  const fp_flags_guard guard;
  const maxima_scan scan = scan_for_local_maxima(func, interval, coarse_points);
  const std::size_t count = scan.candidates.size();
  std::vector<double> location(count, nan);
  std::vector<double> error(count, nan);
  for (std::size_t m = 0; m < count; ++m) {
    const std::size_t k = scan.candidates[m];
    const refined_maximum maximum = refine_on_grid(func, scan.x[k - 1], scan.x[k + 1]);
    location[m] = maximum.position;
    error[m] = maximum.error;
  }

  if (contains_nan(location)) fatal({message_line("error in find_local_maxima: NaN in location")});
  if (contains_nan(error)) fatal({message_line("error in find_local_maxima: NaN in errors")});
  if (errors != nullptr) *errors = std::move(error);
  return location;
}

std::vector<double> find_local_minima(sampled_function_ref func, std::array<double, 2> interval,
                                      std::vector<double>* errors) {
  auto negative_func = [func](std::span<const double> x, std::span<double> y) {
    func(x, y);
    for (double& value : y) value = -value;
  };
  return find_local_maxima(negative_func, interval, errors);
}

std::array<double, 2> find_global_extrema(sampled_function_ref func, std::array<double, 2> interval,
                                          std::optional<double> resolution) {
  const std::int32_t n = resolution ? global_sample_count(std::abs(interval[1] - interval[0]) / *resolution)
                                    : default_global_samples;
  // A count below 2 reaches linspace, which rejects it.
  std::vector<double> x(static_cast<std::size_t>(std::max<std::int32_t>(n, 0)));
  std::vector<double> y(x.size());
  linspace(interval[0], interval[1], n, x);
  func(x, y);
  return {x[first_best_index(y, std::greater<>())], x[first_best_index(y, std::less<>())]};
}

}  // namespace mivo
