// Cell location on an equidistant grid, shared by the spline records of one
// to three dimensions and by the batch splines: the periodic reduction, the
// cell index and the offset from the cell's left node along one dimension,
// and the dispatch of a run-time order 3, 4 or 5 to a compile-time one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace mivo::detail {

struct axis {
  double x_min;
  double h_step;
  double period;
  double last_cell;  // zero-based index of the last cell, num_points - 2
  bool periodic;
};

inline axis make_axis(double x_min, double h_step, std::int32_t num_points, bool periodic) {
  return {x_min, h_step, (num_points - 1) * h_step, static_cast<double>(num_points - 2), periodic};
}

// Zero-based cell index of x and the offset t from the cell's left node. A
// periodic coordinate is reduced into the period first (result with the sign
// of the period, so points below the range wrap to its top and exact
// multiples of the period land on x_min). The cell is clamped in floating
// point, so that any x (huge, infinite or NaN) yields a valid cell; NaN
// propagates through t into the result.
//
// The reduction is that of fmod followed by the shift of a negative
// remainder, computed without fmod for the offsets a field line meets most,
// within one period below or above the range: there r + period and
// r - period are what fmod and the shift give, bit for bit (for
// period <= r <= 2 period, r - period is exact by Sterbenz's lemma; for
// -period < r < 0, fmod returns r itself and the shift adds the period).
// Inlined: it runs for every dimension of every point.
[[gnu::always_inline]] inline double periodic_offset(const axis& a, double r) {
  if (r >= 0.0 && r < a.period) return r;  // already inside: the remainder is r itself
  if (a.period > 0.0) {
    if (r > -a.period && r < 0.0) return r + a.period;
    if (r >= a.period && r <= 2.0 * a.period) {
      const double reduced = r - a.period;
      return reduced < a.period ? reduced : 0.0;  // r = 2 period: fmod gives 0
    }
  }
  double reduced = std::fmod(r, a.period);
  if (reduced != 0.0 && ((reduced < 0.0) != (a.period < 0.0))) reduced += a.period;
  return reduced;
}

[[gnu::always_inline]] inline std::size_t locate(const axis& a, double x, double& t) {
  if (a.periodic) x = a.x_min + periodic_offset(a, x - a.x_min);
  const double x_norm = (x - a.x_min) / a.h_step;
  double cell = std::trunc(x_norm);
  if (!(cell >= 0.0)) {
    cell = 0.0;
  } else if (cell > a.last_cell) {
    cell = a.last_cell;
  }
  t = (x_norm - cell) * a.h_step;
  return static_cast<std::size_t>(cell);
}

template <class F>
inline void with_order(std::int32_t order, F&& f) {
  switch (order) {
    case 3:
      f(std::integral_constant<int, 3>{});
      return;
    case 4:
      f(std::integral_constant<int, 4>{});
      return;
    default:
      f(std::integral_constant<int, 5>{});
      return;
  }
}

}  // namespace mivo::detail
