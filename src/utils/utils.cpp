/*
 * Fills evenly spaced grids, compares doubles (scalars or arrays) under a relative-plus-absolute
 * tolerance where any NaN counts as a difference, and scans arrays for NaN; the comparisons and
 * the scan run inside an fp_flags_guard and pass their result through fp_order_barrier.
 */
#include "utils/utils.h"

#include <cmath>
#include <cstddef>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// The comparison rule shared by the scalar and the array form. NaN makes the
// ordered comparison false, so callers test for NaN themselves.
inline bool outside_tolerance(double a, double b, double rtol, double atol) {
  // The bound scales with |a| only, so swapping a and b can change the verdict: a = 100, b = 101,
  // rtol = 0.01, atol = 0 gives 1 > 1, false, so they count as the same.
  return std::abs(a - b) > std::abs(a) * rtol + atol;
}

}  // namespace

void linspace(double start, double stop, std::int32_t n, std::span<double> out, bool endpoint) {
  if (n < 2) fatal({message_line("Error in linspace: n must be at least 2.")}, failure_kind::input);
  if (out.size() < static_cast<std::size_t>(n)) {
    fatal({message_line("Error in linspace: output array size must be at least n.")});
  }
  // With start 0, stop 1, n = 5: endpoint gives h = 0.25 and ends at 1; without it h = 0.2 and
  // ends at 0.8.
  const double h = (stop - start) / static_cast<double>(endpoint ? n - 1 : n);
  for (std::int32_t k = 0; k < n; ++k) out[k] = static_cast<double>(k) * h + start;
}

bool not_same_scalar(double a, double b, std::optional<double> rtol, std::optional<double> atol) {
  const double relative = rtol.value_or(0.0);
  // A lone rtol also serves as the absolute tolerance; giving neither demands exact equality.
  const double absolute = atol.value_or(relative);
  const fp_flags_guard guard;
  fp_order_barrier(a, b);
  bool differ = std::isnan(a) || std::isnan(b) || outside_tolerance(a, b, relative, absolute);
  fp_order_barrier(differ);
  return differ;
}

bool not_same_array(std::span<const double> a, std::span<const double> b, std::optional<double> rtol,
                    std::optional<double> atol) {
  // A NaN in either array counts as a difference before any element is compared.
  if (contains_nan(a) || contains_nan(b)) return true;
  const double relative = rtol.value_or(0.0);
  const double absolute = atol.value_or(relative);
  // No NaN is left, but infinities still raise FE_INVALID in the difference.
  const fp_flags_guard guard;
  bool differ = false;
  for (std::size_t i = 0; i < a.size() && !differ; ++i) {
    differ = outside_tolerance(a[i], b[i], relative, absolute);
  }
  fp_order_barrier(differ);
  return differ;
}

bool contains_nan(std::span<const double> values) {
  const fp_flags_guard guard;
  bool found = false;
  for (std::size_t i = 0; i < values.size() && !found; ++i) found = std::isnan(values[i]);
  fp_order_barrier(found);
  return found;
}

}  // namespace mivo
