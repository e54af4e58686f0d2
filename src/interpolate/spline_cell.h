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
inline std::size_t locate(const axis& a, double x, double& t) {
  if (a.periodic) {
    const double r = x - a.x_min;
    double reduced;
    if (r >= 0.0 && r < a.period) {
      reduced = r;  // already inside: the remainder is r itself
    } else {
      reduced = std::fmod(r, a.period);
      if (reduced != 0.0 && ((reduced < 0.0) != (a.period < 0.0))) reduced += a.period;
    }
    x = a.x_min + reduced;
  }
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
