/*
 * Builds and evaluates tensor-product splines of order 3 to 5 on uniform grids in one, two and
 * three dimensions. A constructor first runs check_construction, then stores the grid and fills
 * the coefficient array by one-dimensional builds (spl_reg or spl_per through build_line), one
 * dimension per pass from the last to the first. Each later pass treats the previous pass's
 * coefficients as samples. Each cell's coefficients form one contiguous block with the powers of
 * dimension 1 innermost. Every public evaluator validates the record and its outputs once, then
 * hands its points to a points_Nd loop. That loop finds each point's cell with locate, prefetches
 * the next point's block, and runs Horner kernels compiled for the record's orders through
 * with_order.
 */
#include "interpolate/interpolate.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>

#include "interpolate/spline_cell.h"
#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"

namespace mivo {

namespace {

// The "<name>: <text>" head of every fatal message in this file.
std::string prefixed(const char* name, const char* text) { return std::string(name) + ": " + text; }

// a*b, ending the process instead of wrapping around.
std::size_t checked_product(const char* name, std::size_t a, std::size_t b) {
  std::size_t result = 0;
  // __builtin_mul_overflow writes the wrapped product and returns true on overflow, so only an
  // exact product is ever returned; for example, a product past 2^64 ends the process with the
  // coefficient-size message.
  if (__builtin_mul_overflow(a, b, &result)) {
    fatal({message_line(prefixed(name, "the coefficient array size overflows"))});
  }
  return result;
}

// Number of coefficients of a record with these orders and point counts.
template <std::size_t D>
std::size_t coefficient_count(const char* name, const std::array<std::int32_t, D>& order,
                              const std::array<std::int32_t, D>& num_points) {
  // No factor for quantities here, unlike the batch count. Orders {3, 5} with points {10, 20} give
  // 4*10*6*20 = 4800 coefficients.
  std::size_t count = 1;
  for (std::size_t j = 0; j < D; ++j) {
    count = checked_product(name, count, static_cast<std::size_t>(order[j]) + 1);
    count = checked_product(name, count, static_cast<std::size_t>(num_points[j]));
  }
  return count;
}

// ---------------------------------------------------------------------------
// Construction

// Rejects what the builders cannot handle, before the record is touched: an
// order outside 3..5, too few points for an order, a degenerate range and a
// sample array that does not match its extents.
template <std::size_t D>
void check_construction(const char* name, const std::array<double, D>& x_min,
                        const std::array<double, D>& x_max, std::size_t y_size,
                        const std::array<std::int32_t, D>& y_shape,
                        const std::array<std::int32_t, D>& order,
                        const std::array<bool, D>& periodic) {
  std::size_t samples = 1;
  for (std::size_t j = 0; j < D; ++j) {
    // One-based, for the messages only.
    const std::int32_t dim = static_cast<std::int32_t>(j) + 1;
    // The order is checked first because spline_min_points and the quartic check below take it as
    // input.
    if (order[j] < 3 || order[j] > 5) {
      fatal({message_line(prefixed(name, "spline order must be 3, 4 or 5; dimension"), dim,
                          "has order", order[j])});
    }
    // The minimum depends on both the order and periodicity; the message names which rule applied.
    const std::int32_t min_points = spline_min_points(order[j], periodic[j]);
    if (y_shape[j] < min_points) {
      fatal({message_line(prefixed(name, "dimension"), dim, "needs at least", min_points,
                          periodic[j] ? "points for periodic order" : "points for regular order",
                          order[j], "got", y_shape[j])});
    }
    // A periodic quartic whose point count this function flags stops here with the text the shared
    // helper gives.
    if (periodic_quartic_undetermined(order[j], periodic[j], y_shape[j])) {
      fatal({message_line(prefixed(name, "dimension"), dim, undetermined_quartic_text(y_shape[j]))});
    }
    // The same step that store_grid later stores. `!(h != 0.0)` catches x_min == x_max, and
    // isfinite catches an infinite or NaN end or step.
    const double h = (x_max[j] - x_min[j]) / (y_shape[j] - 1);
    if (!(h != 0.0) || !std::isfinite(h)) {
      fatal({message_line(prefixed(name, "x_max must differ from x_min (both finite); dimension"),
                          dim, "x_min =", x_min[j], "x_max =", x_max[j])});
    }
    // The sample product is checked for overflow so that a wrapped value cannot happen to equal
    // y_size.
    samples = checked_product(name, samples, static_cast<std::size_t>(y_shape[j]));
  }
  // Equality is required, so a sample array that is too long is rejected too. The
  // coefficient_count call that follows is made only for its overflow check, which is why the
  // later assign sizes cannot wrap.
  if (samples != y_size) {
    fatal({message_line(prefixed(name, "the sample array holds"), static_cast<std::int64_t>(y_size),
                        "values, its extents give", static_cast<std::int64_t>(samples))});
  }
  (void)coefficient_count(name, order, y_shape);
}

// One-dimensional build of one grid line held in `work` (row 0 = samples).
void build_line(std::int32_t order, bool periodic, std::int32_t n, double h,
                std::span<double> work) {
  // Both builders work in place on `work`: the samples at stride order + 1 go in, and the order +
  // 1 coefficients per node come out.
  if (periodic) {
    spl_per(order, n, h, work);
  } else {
    spl_reg(order, n, h, work);
  }
}

// The grid of a 2D or 3D record: orders, periodicity, lower ends, point counts
// and steps.
template <class Record, std::size_t D>
void store_grid(Record& spl, const std::array<double, D>& x_min,
                const std::array<double, D>& x_max, const std::array<std::int32_t, D>& y_shape,
                const std::array<std::int32_t, D>& order, const std::array<bool, D>& periodic) {
  // Everything is written after check_construction has passed, so a record is changed only by a
  // construction that will go on to build.
  spl.order = order;
  spl.periodic = periodic;
  spl.x_min = x_min;
  spl.num_points = y_shape;
  // The same formula as in check_construction, so the stored step is the one checked to be finite
  // and nonzero.
  for (std::size_t j = 0; j < D; ++j) spl.h_step[j] = (x_max[j] - x_min[j]) / (y_shape[j] - 1);
}

// One step of the tensor-product builders: the one-dimensional spline along
// dimension j (zero-based) through one grid line of a record whose grid is
// stored. The line's values at the nodes i are sample(i); the coefficient of
// power k at node i goes to coefficient(k, i). `work` holds
// (order + 1) * num_points values along dimension j and is reused from line
// to line.
template <class Record, class Sample, class Coefficient>
void build_grid_line(const Record& spl, std::size_t j, std::span<double> work, Sample&& sample,
                     Coefficient&& coefficient) {
  // kn is the number of powers per node along dimension j, and also the stride of the samples
  // inside `work`.
  const std::size_t n = static_cast<std::size_t>(spl.num_points[j]);
  const std::size_t kn = static_cast<std::size_t>(spl.order[j]) + 1;
  // Every sample is read before any coefficient is written, so `sample` and `coefficient` may
  // refer to the same array slot, as they do in the later passes of the builders.
  for (std::size_t i = 0; i < n; ++i) work[kn * i] = sample(i);
  build_line(spl.order[j], spl.periodic[j], spl.num_points[j], spl.h_step[j], work);
  for (std::size_t i = 0; i < n; ++i) {
    // All kn powers are copied, power 0 included, so every slot the pass owns is overwritten.
    for (std::size_t k = 0; k < kn; ++k) coefficient(k, i) = work[k + kn * i];
  }
}

// ---------------------------------------------------------------------------
// Evaluation kernels
//
// Horner schemes on contiguous coefficient arrays c[0..O]. The derivatives are
// carried along the value recurrence (p <- p*t + c_k, q <- q*t + p, ...), which
// yields p, p' and p''/2 with one multiply-add per carried quantity and step.
// Cost in multiply-adds: value O, value and first derivative 2O-1, value and
// first and second derivative 3O-3.

template <int O>
inline double horner(const double* c, double t) {
  // For O = 3 this is ((c3 t + c2) t + c1) t + c0.
  double p = c[O];
  for (int k = O - 1; k >= 0; --k) p = p * t + c[k];
  return p;
}

template <int O>
inline void horner_d(const double* c, double t, double& value, double& d1) {
  // q trails p by one step and gathers the derivative. For O = 3 it ends as 3 c3 t^2 + 2 c2 t +
  // c1, which is p'(t). The first step is unrolled so that q starts from c3 alone.
  double p = c[O];
  double q = p;
  p = p * t + c[O - 1];
  for (int k = O - 2; k >= 0; --k) {
    q = q * t + p;
    p = p * t + c[k];
  }
  value = p;
  d1 = q;
}

template <int O>
inline void horner_d2(const double* c, double t, double& value, double& d1, double& half_d2) {
  // Two steps are unrolled, so the scheme reads c[O - 2] and needs O >= 2; the orders here are 3
  // to 5. s trails q as q trails p and ends as p''/2. For O = 3: s = 3 c3 t + c2 = (6 c3 t + 2
  // c2)/2.
  double p = c[O];
  double q = p;
  p = p * t + c[O - 1];
  double s = q;
  q = q * t + p;
  p = p * t + c[O - 2];
  for (int k = O - 3; k >= 0; --k) {
    s = s * t + q;
    q = q * t + p;
    p = p * t + c[k];
  }
  value = p;
  d1 = q;
  half_d2 = s;
}

// Tensor-product polynomials of one cell, innermost over dimension 1. The
// sums over the inner dimensions are formed for every power of the outer ones
// and then combined by a Horner scheme in the outer offset.

template <int O1, int O2>
inline double cell_2d(const double* c, double t1, double t2) {
  // Within a cell the coefficient of t1^k1 t2^k2 is c[k1 + (O1 + 1) k2]. The a[k2] are the sums
  // over k1, which are then combined in t2.
  double a[O2 + 1];
  for (int k2 = 0; k2 <= O2; ++k2) a[k2] = horner<O1>(c + k2 * (O1 + 1), t1);
  return horner<O2>(a, t2);
}

template <int O1, int O2>
inline void cell_2d_der(const double* c, double t1, double t2, double& y, double& dy1,
                        double& dy2) {
  // a1 holds the t1-derivatives of the inner sums. horner_d in t2 on a gives the value and d/dt2,
  // and a plain Horner scheme on a1 gives d/dt1.
  double a[O2 + 1], a1[O2 + 1];
  for (int k2 = 0; k2 <= O2; ++k2) horner_d<O1>(c + k2 * (O1 + 1), t1, a[k2], a1[k2]);
  horner_d<O2>(a, t2, y, dy2);
  dy1 = horner<O2>(a1, t2);
}

template <int O1, int O2, int O3>
inline double cell_3d(const double* c, double t1, double t2, double t3) {
  // The block offset (k2 + (O2 + 1) k3)(O1 + 1) + k1 matches the layout the 3D constructor writes
  // through `at`.
  double b[O3 + 1];
  for (int k3 = 0; k3 <= O3; ++k3) {
    double a[O2 + 1];
    for (int k2 = 0; k2 <= O2; ++k2) a[k2] = horner<O1>(c + (k2 + (O2 + 1) * k3) * (O1 + 1), t1);
    b[k3] = horner<O2>(a, t2);
  }
  return horner<O3>(b, t3);
}

template <int O1, int O2, int O3>
inline void cell_3d_der(const double* c, double t1, double t2, double t3, double& y,
                        double* dy) {
  // b1[k3] is d/dt1 and b2[k3] is d/dt2, each still a polynomial in t3. dy is filled in the order
  // d/dt1, d/dt2, d/dt3.
  double b[O3 + 1], b1[O3 + 1], b2[O3 + 1];
  for (int k3 = 0; k3 <= O3; ++k3) {
    double a[O2 + 1], a1[O2 + 1];
    for (int k2 = 0; k2 <= O2; ++k2) {
      horner_d<O1>(c + (k2 + (O2 + 1) * k3) * (O1 + 1), t1, a[k2], a1[k2]);
    }
    horner_d<O2>(a, t2, b[k3], b2[k3]);
    b1[k3] = horner<O2>(a1, t2);
  }
  horner_d<O3>(b, t3, y, dy[2]);
  dy[0] = horner<O3>(b1, t3);
  dy[1] = horner<O3>(b2, t3);
}

template <int O1, int O2, int O3>
inline void cell_3d_der2(const double* c, double t1, double t2, double t3, double& y,
                         double* dy, double* d2y) {
  // b: value; b1, b2: d/dx1, d/dx2; b11, b22: half second derivatives;
  // b12: mixed derivative; all still polynomials in t3.
  double b[O3 + 1], b1[O3 + 1], b2[O3 + 1], b11[O3 + 1], b12[O3 + 1], b22[O3 + 1];
  // d2y is the upper triangle of the Hessian, row by row: 11, 12, 13, 22, 23, 33. The pure terms
  // come from half second derivatives and are doubled at the end. The mixed terms are first
  // derivatives of first derivatives and take no factor; for example, horner_d on b1 in t3 gives
  // d/dt1 and d2/dt1dt3.
  for (int k3 = 0; k3 <= O3; ++k3) {
    double a[O2 + 1], a1[O2 + 1], a11[O2 + 1];
    for (int k2 = 0; k2 <= O2; ++k2) {
      horner_d2<O1>(c + (k2 + (O2 + 1) * k3) * (O1 + 1), t1, a[k2], a1[k2], a11[k2]);
    }
    horner_d2<O2>(a, t2, b[k3], b2[k3], b22[k3]);
    horner_d<O2>(a1, t2, b1[k3], b12[k3]);
    b11[k3] = horner<O2>(a11, t2);
  }
  double half_d33;
  horner_d2<O3>(b, t3, y, dy[2], half_d33);
  horner_d<O3>(b1, t3, dy[0], d2y[2]);
  horner_d<O3>(b2, t3, dy[1], d2y[4]);
  d2y[0] = 2.0 * horner<O3>(b11, t3);
  d2y[1] = horner<O3>(b12, t3);
  d2y[3] = 2.0 * horner<O3>(b22, t3);
  d2y[5] = 2.0 * half_d33;
}

template <int O>
inline void cell_1d(const double* c, double t, double& y) {
  // The one-dimensional kernels differ from the 2D and 3D ones only in taking the block directly.
  y = horner<O>(c, t);
}
template <int O>
inline void cell_1d_der(const double* c, double t, double& y, double& dy) {
  horner_d<O>(c, t, y, dy);
}
template <int O>
inline void cell_1d_der2(const double* c, double t, double& y, double& dy, double& d2y) {
  double half;
  horner_d2<O>(c, t, y, dy, half);
  // horner_d2 yields p''/2, so this doubles it.
  d2y = 2.0 * half;
}

// ---------------------------------------------------------------------------
// Cell location along one dimension (shared with the batch splines)

using detail::axis;
using detail::locate;
using detail::make_axis;
using detail::with_order;

// ---------------------------------------------------------------------------
// Checks done once per evaluation call, so that no point can read outside the
// coefficient array or write outside an output.

template <std::size_t D>
void check_record(const char* name, const std::array<std::int32_t, D>& order,
                  const std::array<std::int32_t, D>& num_points, std::size_t coeff_size) {
  // An empty array means the record was never built, or was released by a destroy_splines_* call.
  if (coeff_size == 0) {
    fatal({message_line(prefixed(name, "the spline has no coefficients (construct it first)"))});
  }
  // The ranges are checked before coefficient_count is reached, and && skips that call once a
  // check fails. A negative order or point count would otherwise be cast to a huge size_t.
  bool consistent = true;
  for (std::size_t j = 0; j < D; ++j) {
    consistent = consistent && order[j] >= 3 && order[j] <= 5 && num_points[j] >= 2;
  }
  if (!consistent || coefficient_count(name, order, num_points) != coeff_size) {
    fatal({message_line(
        prefixed(name, "the spline's orders and point counts do not match its coefficients"))});
  }
}

// The braces turn the scalar fields of the 1D record into one-element arrays for the shared
// template.
void check_record(const char* name, const SplineData1D& spl) {
  check_record<1>(name, {spl.order}, {spl.num_points}, spl.coeff.size());
}
void check_record(const char* name, const SplineData2D& spl) {
  check_record<2>(name, spl.order, spl.num_points, spl.coeff.size());
}
void check_record(const char* name, const SplineData3D& spl) {
  check_record<3>(name, spl.order, spl.num_points, spl.coeff.size());
}

// Number of points of a many-point call: x holds `dims` coordinates per point.
std::size_t point_count(const char* name, std::span<const double> x, std::size_t dims) {
  // A partial trailing point is an error rather than being dropped: with 2 coordinates per point,
  // 7 values stop here and 8 give 4 points.
  if (x.size() % dims != 0) {
    fatal({message_line(prefixed(name, "the points array must hold"), static_cast<std::int64_t>(dims),
                        "coordinates per point, its size is", static_cast<std::int64_t>(x.size()))});
  }
  return x.size() / dims;
}

// Only a lower bound is enforced. A longer output is accepted, and the values past the points are
// left as they were.
void check_output(const char* name, const char* what, std::span<double> out, std::size_t needed) {
  if (out.size() < needed) {
    fatal({message_line(std::string(name) + ": output " + what + " holds",
                        static_cast<std::int64_t>(out.size()), "values, the points need",
                        static_cast<std::int64_t>(needed))});
  }
}

// ---------------------------------------------------------------------------
// Point loops, shared by the single- and many-point forms. Records must have
// passed `check_record`.
//
// A large record does not fit in cache, and then the time per point is mostly
// the wait for the cell's coefficients. The loops therefore locate the cell of
// the next point and prefetch its block before evaluating the current one, so
// that the fetch overlaps the arithmetic. (Looking further ahead measured
// slower.)

template <std::size_t D>
struct located {
  // Points into the record's coefficients and is valid only while the record is unchanged.
  const double* c;  // the cell's coefficient block
  double t[D];      // offsets from the cell's lower corner
};

template <std::size_t block>
inline void prefetch_block(const double* c) {
  // A cache line is taken as 64 bytes, so one prefetch is issued per 8 doubles. The last element
  // is added because a block that does not start on a line boundary spills into one more line. A
  // 3D cubic block of 64 doubles issues 9 prefetches.
  constexpr std::size_t per_line = 64 / sizeof(double);
  for (std::size_t k = 0; k < block; k += per_line) __builtin_prefetch(c + k);
  __builtin_prefetch(c + block - 1);
}

// Calls evaluate(j, locate_point(j)) for j = 0 .. m-1, locating one point ahead.
template <std::size_t D, class Locate, class Evaluate>
inline void for_each_located(std::size_t m, Locate&& locate_point, Evaluate&& evaluate) {
  // Without this, locate_point(0) would read x[0] for an empty call.
  if (m == 0) return;
  located<D> next = locate_point(0);
  for (std::size_t j = 0; j < m; ++j) {
    // Copied before `next` is overwritten by the look-ahead.
    const located<D> current = next;
    // The next point's block is located, and its prefetch issued, before the current point's
    // arithmetic starts, so the fetch and the arithmetic overlap.
    if (j + 1 < m) next = locate_point(j + 1);
    evaluate(j, current);
  }
}

// Selects which outputs a point loop writes. Pointers to outputs that are not wanted may be null;
// the if constexpr branches never touch them.
enum class want { value, first, second };

template <want W>
void points_1d(const SplineData1D& spl, const double* x, double* y, double* dy, double* d2y,
               std::size_t m) {
  // locate returns the cell index along the axis and writes the offset inside the cell to its last
  // argument.
  const axis ax = make_axis(spl.x_min, spl.h_step, spl.num_points, spl.periodic);
  const double* coeff = spl.coeff.data();
  // with_order turns the runtime order into a type carrying a compile-time value, so block sizes
  // and Horner loop bounds are constants in every instantiation.
  with_order(spl.order, [&](auto o) {
    constexpr int O = decltype(o)::value;
    constexpr std::size_t block = O + 1;
    auto locate_point = [&](std::size_t j) {
      located<1> p;
      // Each node of a 1D record owns order + 1 consecutive coefficients, the layout
      // construct_splines_1d writes.
      p.c = coeff + locate(ax, x[j], p.t[0]) * block;
      prefetch_block<block>(p.c);
      return p;
    };
    for_each_located<1>(m, locate_point, [&](std::size_t j, const located<1>& p) {
      if constexpr (W == want::value) {
        cell_1d<O>(p.c, p.t[0], y[j]);
      } else if constexpr (W == want::first) {
        cell_1d_der<O>(p.c, p.t[0], y[j], dy[j]);
      } else {
        cell_1d_der2<O>(p.c, p.t[0], y[j], dy[j], d2y[j]);
      }
    });
  });
}

template <want W>
void points_2d(const SplineData2D& spl, const double* x, double* y, double* dy, std::size_t m) {
  // The point coordinates are interleaved: point j is x[2j], x[2j+1]. The derivatives go to dy[2j]
  // and dy[2j+1] in the same way.
  const axis ax1 = make_axis(spl.x_min[0], spl.h_step[0], spl.num_points[0], spl.periodic[0]);
  const axis ax2 = make_axis(spl.x_min[1], spl.h_step[1], spl.num_points[1], spl.periodic[1]);
  const double* coeff = spl.coeff.data();
  const std::size_t n1 = static_cast<std::size_t>(spl.num_points[0]);
  with_order(spl.order[0], [&](auto o1) {
    with_order(spl.order[1], [&](auto o2) {
      constexpr int O1 = decltype(o1)::value;
      constexpr int O2 = decltype(o2)::value;
      constexpr std::size_t block = (O1 + 1) * (O2 + 1);
      auto locate_point = [&](std::size_t j) {
        located<2> p;
        const std::size_t i1 = locate(ax1, x[2 * j], p.t[0]);
        const std::size_t i2 = locate(ax2, x[2 * j + 1], p.t[1]);
        // Cells run with dimension 1 fastest, matching the `at` index of construct_splines_2d.
        p.c = coeff + (i1 + n1 * i2) * block;
        prefetch_block<block>(p.c);
        return p;
      };
      for_each_located<2>(m, locate_point, [&](std::size_t j, const located<2>& p) {
        if constexpr (W == want::value) {
          y[j] = cell_2d<O1, O2>(p.c, p.t[0], p.t[1]);
        } else {
          cell_2d_der<O1, O2>(p.c, p.t[0], p.t[1], y[j], dy[2 * j], dy[2 * j + 1]);
        }
      });
    });
  });
}

template <want W>
void points_3d(const SplineData3D& spl, const double* x, double* y, double* dy, double* d2y,
               std::size_t m) {
  // Three coordinates per point, with the same interleaving for x and dy, and six values per point
  // in d2y.
  const axis ax1 = make_axis(spl.x_min[0], spl.h_step[0], spl.num_points[0], spl.periodic[0]);
  const axis ax2 = make_axis(spl.x_min[1], spl.h_step[1], spl.num_points[1], spl.periodic[1]);
  const axis ax3 = make_axis(spl.x_min[2], spl.h_step[2], spl.num_points[2], spl.periodic[2]);
  const double* coeff = spl.coeff.data();
  const std::size_t n1 = static_cast<std::size_t>(spl.num_points[0]);
  const std::size_t n2 = static_cast<std::size_t>(spl.num_points[1]);
  with_order(spl.order[0], [&](auto o1) {
    with_order(spl.order[1], [&](auto o2) {
      with_order(spl.order[2], [&](auto o3) {
        constexpr int O1 = decltype(o1)::value;
        constexpr int O2 = decltype(o2)::value;
        constexpr int O3 = decltype(o3)::value;
        constexpr std::size_t block = (O1 + 1) * (O2 + 1) * (O3 + 1);
        auto locate_point = [&](std::size_t j) {
          located<3> p;
          const std::size_t i1 = locate(ax1, x[3 * j], p.t[0]);
          const std::size_t i2 = locate(ax2, x[3 * j + 1], p.t[1]);
          const std::size_t i3 = locate(ax3, x[3 * j + 2], p.t[2]);
          // The cell index i1 + n1 (i2 + n2 i3) matches the node order of construct_splines_3d.
          p.c = coeff + (i1 + n1 * (i2 + n2 * i3)) * block;
          prefetch_block<block>(p.c);
          return p;
        };
        for_each_located<3>(m, locate_point, [&](std::size_t j, const located<3>& p) {
          const double t1 = p.t[0], t2 = p.t[1], t3 = p.t[2];
          if constexpr (W == want::value) {
            y[j] = cell_3d<O1, O2, O3>(p.c, t1, t2, t3);
          } else if constexpr (W == want::first) {
            cell_3d_der<O1, O2, O3>(p.c, t1, t2, t3, y[j], dy + 3 * j);
          } else {
            cell_3d_der2<O1, O2, O3>(p.c, t1, t2, t3, y[j], dy + 3 * j, d2y + 6 * j);
          }
        });
      });
    });
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void construct_splines_1d(double x_min, double x_max, std::span<const double> y,
                          std::int32_t order, bool periodic, SplineData1D& spl) {
  // This one-point name is reused in every message of this constructor.
  const char* name = "construct_splines_1d";
  // The point count is stored as int32, so a longer sample array stops here before the cast could
  // change its value.
  if (y.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fatal({message_line(prefixed(name, "too many samples"), static_cast<std::int64_t>(y.size()))});
  }
  const std::int32_t n = static_cast<std::int32_t>(y.size());
  // The braces build one-element arrays, so the 1D case shares the 2D and 3D checks.
  check_construction<1>(name, {x_min}, {x_max}, y.size(), {n}, {order}, {periodic});

  spl.order = order;
  spl.periodic = periodic;
  spl.x_min = x_min;
  spl.num_points = n;
  spl.h_step = (x_max - x_min) / (n - 1);

  const std::size_t rows = static_cast<std::size_t>(order) + 1;
  // Each node gets order + 1 slots. check_construction has already shown that this product does
  // not overflow.
  spl.coeff.assign(rows * y.size(), 0.0);
  // The samples go into power 0 of each node, the input layout the builders expect.
  for (std::size_t i = 0; i < y.size(); ++i) spl.coeff[rows * i] = y[i];
  // The build runs in place over the whole coefficient array, so no separate work array is needed.
  build_line(order, periodic, n, spl.h_step, spl.coeff);
}

void construct_splines_2d(const std::array<double, 2>& x_min, const std::array<double, 2>& x_max,
                          std::span<const double> y, const std::array<std::int32_t, 2>& y_shape,
                          const std::array<std::int32_t, 2>& order,
                          const std::array<bool, 2>& periodic, SplineData2D& spl) {
  // All checks run before store_grid, so a rejected call leaves the record untouched.
  check_construction<2>("construct_splines_2d", x_min, x_max, y.size(), y_shape, order, periodic);
  store_grid(spl, x_min, x_max, y_shape, order, periodic);

  const std::size_t n1 = static_cast<std::size_t>(y_shape[0]);
  const std::size_t n2 = static_cast<std::size_t>(y_shape[1]);
  const std::size_t k1n = static_cast<std::size_t>(order[0]) + 1;
  const std::size_t k2n = static_cast<std::size_t>(order[1]) + 1;
  // For orders {3, 3} and points {4, 5} this is 4*4*4*5 = 320 coefficients, with w2 holding 20
  // values and w1 holding 16.
  spl.coeff.assign(k1n * k2n * n1 * n2, 0.0);
  // Powers are innermost (k1 fastest), then nodes (i1 fastest), as points_2d and cell_2d read
  // them.
  auto at = [&](std::size_t k1, std::size_t k2, std::size_t i1, std::size_t i2) -> double& {
    return spl.coeff[k1 + k1n * (k2 + k2n * (i1 + n1 * i2))];
  };

  // Along dimension 2 for every i1: the coefficients of t2^k2.
  {
    // The samples in y run with i1 fastest. This pass writes the t2 coefficients into the k1 = 0
    // slots, where the next pass reads them.
    std::vector<double> w2(k2n * n2);
    for (std::size_t i1 = 0; i1 < n1; ++i1) {
      build_grid_line(
          spl, 1, w2, [&](std::size_t i2) { return y[i1 + n1 * i2]; },
          [&](std::size_t k2, std::size_t i2) -> double& { return at(0, k2, i1, i2); });
    }
  }
  // Along dimension 1 for every i2 and every power of t2.
  {
    // Each k1 = 0 slot is read as a sample and then overwritten by power 0 of the line along
    // dimension 1. build_grid_line reads every sample first, so the overwrite is safe.
    std::vector<double> w1(k1n * n1);
    for (std::size_t i2 = 0; i2 < n2; ++i2) {
      for (std::size_t k2 = 0; k2 < k2n; ++k2) {
        build_grid_line(
            spl, 0, w1, [&](std::size_t i1) { return at(0, k2, i1, i2); },
            [&](std::size_t k1, std::size_t i1) -> double& { return at(k1, k2, i1, i2); });
      }
    }
  }
}

void construct_splines_3d(const std::array<double, 3>& x_min, const std::array<double, 3>& x_max,
                          std::span<const double> y, const std::array<std::int32_t, 3>& y_shape,
                          const std::array<std::int32_t, 3>& order,
                          const std::array<bool, 3>& periodic, SplineData3D& spl) {
  check_construction<3>("construct_splines_3d", x_min, x_max, y.size(), y_shape, order, periodic);
  store_grid(spl, x_min, x_max, y_shape, order, periodic);

  const std::size_t n1 = static_cast<std::size_t>(y_shape[0]);
  const std::size_t n2 = static_cast<std::size_t>(y_shape[1]);
  const std::size_t n3 = static_cast<std::size_t>(y_shape[2]);
  const std::size_t k1n = static_cast<std::size_t>(order[0]) + 1;
  const std::size_t k2n = static_cast<std::size_t>(order[1]) + 1;
  const std::size_t k3n = static_cast<std::size_t>(order[2]) + 1;
  // The sizes were checked for overflow by check_construction through coefficient_count.
  spl.coeff.assign(k1n * k2n * k3n * n1 * n2 * n3, 0.0);
  auto at = [&](std::size_t k1, std::size_t k2, std::size_t k3, std::size_t i1, std::size_t i2,
                std::size_t i3) -> double& {
    // Same layout as in 2D with one more level: powers k1, k2, k3 innermost, then nodes i1, i2,
    // i3.
    return spl.coeff[k1 + k1n * (k2 + k2n * (k3 + k3n * (i1 + n1 * (i2 + n2 * i3))))];
  };

  // Along dimension 3 for every (i1, i2).
  {
    // First pass: n1*n2 lines along dimension 3. The results go to the slots with k1 = k2 = 0.
    std::vector<double> w3(k3n * n3);
    for (std::size_t i2 = 0; i2 < n2; ++i2) {
      for (std::size_t i1 = 0; i1 < n1; ++i1) {
        build_grid_line(
            spl, 2, w3, [&](std::size_t i3) { return y[i1 + n1 * (i2 + n2 * i3)]; },
            [&](std::size_t k3, std::size_t i3) -> double& { return at(0, 0, k3, i1, i2, i3); });
      }
    }
  }
  // Along dimension 2 for every (i1, i3) and every power of t3.
  {
    // Second pass: n1*n3*(order3 + 1) lines. The t3 coefficients from the first pass are the
    // samples, and the results fill every k2 with k1 = 0.
    std::vector<double> w2(k2n * n2);
    for (std::size_t i3 = 0; i3 < n3; ++i3) {
      for (std::size_t i1 = 0; i1 < n1; ++i1) {
        for (std::size_t k3 = 0; k3 < k3n; ++k3) {
          build_grid_line(
              spl, 1, w2, [&](std::size_t i2) { return at(0, 0, k3, i1, i2, i3); },
              [&](std::size_t k2, std::size_t i2) -> double& { return at(0, k2, k3, i1, i2, i3); });
        }
      }
    }
  }
  // Along dimension 1 for every (i2, i3) and every power of t2 and t3.
  {
    // Last pass: n2*n3*(order3 + 1)*(order2 + 1) lines along dimension 1. Each one turns a k1 = 0
    // slot into all powers of t1.
    std::vector<double> w1(k1n * n1);
    for (std::size_t i3 = 0; i3 < n3; ++i3) {
      for (std::size_t i2 = 0; i2 < n2; ++i2) {
        for (std::size_t k3 = 0; k3 < k3n; ++k3) {
          for (std::size_t k2 = 0; k2 < k2n; ++k2) {
            build_grid_line(
                spl, 0, w1, [&](std::size_t i1) { return at(0, k2, k3, i1, i2, i3); },
                [&](std::size_t k1, std::size_t i1) -> double& {
                  return at(k1, k2, k3, i1, i2, i3);
                });
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// One dimension

void evaluate_splines_1d(const SplineData1D& spl, double x, double& y) {
  // A single point is passed as a one-element array with m = 1. The outputs it does not want are
  // null and are never touched.
  check_record("evaluate_splines_1d", spl);
  points_1d<want::value>(spl, &x, &y, nullptr, nullptr, 1);
}

void evaluate_splines_1d_der(const SplineData1D& spl, double x, double& y, double& dy) {
  check_record("evaluate_splines_1d_der", spl);
  points_1d<want::first>(spl, &x, &y, &dy, nullptr, 1);
}

void evaluate_splines_1d_der2(const SplineData1D& spl, double x, double& y, double& dy,
                              double& d2y) {
  check_record("evaluate_splines_1d_der2", spl);
  points_1d<want::second>(spl, &x, &y, &dy, &d2y, 1);
}

// One coordinate per point, so the point count is just x.size() and point_count is not needed.
void evaluate_splines_1d_many(const SplineData1D& spl, std::span<const double> x,
                              std::span<double> y) {
  const char* name = "evaluate_splines_1d_many";
  check_record(name, spl);
  const std::size_t m = x.size();
  // Each output is checked before any point is evaluated, so a short output stops the call without
  // a partial write.
  check_output(name, "y", y, m);
  points_1d<want::value>(spl, x.data(), y.data(), nullptr, nullptr, m);
}

void evaluate_splines_1d_many_der(const SplineData1D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy) {
  const char* name = "evaluate_splines_1d_many_der";
  check_record(name, spl);
  const std::size_t m = x.size();
  check_output(name, "y", y, m);
  check_output(name, "dy", dy, m);
  points_1d<want::first>(spl, x.data(), y.data(), dy.data(), nullptr, m);
}

void evaluate_splines_1d_many_der2(const SplineData1D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y) {
  const char* name = "evaluate_splines_1d_many_der2";
  check_record(name, spl);
  const std::size_t m = x.size();
  check_output(name, "y", y, m);
  check_output(name, "dy", dy, m);
  check_output(name, "d2y", d2y, m);
  points_1d<want::second>(spl, x.data(), y.data(), dy.data(), d2y.data(), m);
}

// ---------------------------------------------------------------------------
// Two dimensions

void evaluate_splines_2d(const SplineData2D& spl, const std::array<double, 2>& x, double& y) {
  check_record("evaluate_splines_2d", spl);
  points_2d<want::value>(spl, x.data(), &y, nullptr, 1);
}

// Runs, under the name of evaluate_splines_2d, the record check that evaluate_splines_2d_value
// does not run itself.
void check_splines_2d(const SplineData2D& spl) { check_record("evaluate_splines_2d", spl); }

// One point on its own: no look-ahead to prefetch for, so the cell is
// located and evaluated directly.
double evaluate_splines_2d_value(const SplineData2D& spl, double x1, double x2) {
  // This reads the record's fields and coefficients with no check_record of its own.
  double t1 = 0.0, t2 = 0.0;
  const std::size_t i1 = locate(make_axis(spl.x_min[0], spl.h_step[0], spl.num_points[0], spl.periodic[0]), x1, t1);
  const std::size_t i2 = locate(make_axis(spl.x_min[1], spl.h_step[1], spl.num_points[1], spl.periodic[1]), x2, t2);
  // Same cell index and block size as in points_2d.
  const std::size_t cell = i1 + static_cast<std::size_t>(spl.num_points[0]) * i2;
  double y = 0.0;
  with_order(spl.order[0], [&](auto o1) {
    with_order(spl.order[1], [&](auto o2) {
      constexpr int O1 = decltype(o1)::value;
      constexpr int O2 = decltype(o2)::value;
      y = cell_2d<O1, O2>(spl.coeff.data() + cell * ((O1 + 1) * (O2 + 1)), t1, t2);
    });
  });
  return y;
}

// dy receives d/dx1 and then d/dx2.
void evaluate_splines_2d_der(const SplineData2D& spl, const std::array<double, 2>& x, double& y,
                             std::array<double, 2>& dy) {
  check_record("evaluate_splines_2d_der", spl);
  points_2d<want::first>(spl, x.data(), &y, dy.data(), 1);
}

void evaluate_splines_2d_many(const SplineData2D& spl, std::span<const double> x,
                              std::span<double> y) {
  const char* name = "evaluate_splines_2d_many";
  check_record(name, spl);
  // Two coordinates per point. A size that is not even stops in point_count.
  const std::size_t m = point_count(name, x, 2);
  check_output(name, "y", y, m);
  points_2d<want::value>(spl, x.data(), y.data(), nullptr, m);
}

void evaluate_splines_2d_many_der(const SplineData2D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy) {
  const char* name = "evaluate_splines_2d_many_der";
  check_record(name, spl);
  const std::size_t m = point_count(name, x, 2);
  check_output(name, "y", y, m);
  // dy holds two interleaved values per point.
  check_output(name, "dy", dy, 2 * m);
  points_2d<want::first>(spl, x.data(), y.data(), dy.data(), m);
}

// ---------------------------------------------------------------------------
// Three dimensions

void evaluate_splines_3d(const SplineData3D& spl, const std::array<double, 3>& x, double& y) {
  // A single 3D point runs through the same look-ahead loop with m = 1.
  check_record("evaluate_splines_3d", spl);
  points_3d<want::value>(spl, x.data(), &y, nullptr, nullptr, 1);
}

void evaluate_splines_3d_der(const SplineData3D& spl, const std::array<double, 3>& x, double& y,
                             std::array<double, 3>& dy) {
  check_record("evaluate_splines_3d_der", spl);
  points_3d<want::first>(spl, x.data(), &y, dy.data(), nullptr, 1);
}

void evaluate_splines_3d_der2(const SplineData3D& spl, const std::array<double, 3>& x, double& y,
                              std::array<double, 3>& dy, std::array<double, 6>& d2y) {
  // d2y is filled as the upper triangle 11, 12, 13, 22, 23, 33.
  check_record("evaluate_splines_3d_der2", spl);
  points_3d<want::second>(spl, x.data(), &y, dy.data(), d2y.data(), 1);
}

void evaluate_splines_3d_many(const SplineData3D& spl, std::span<const double> x,
                              std::span<double> y) {
  const char* name = "evaluate_splines_3d_many";
  check_record(name, spl);
  // Three coordinates per point. A size that is not a multiple of 3 stops in point_count.
  const std::size_t m = point_count(name, x, 3);
  check_output(name, "y", y, m);
  points_3d<want::value>(spl, x.data(), y.data(), nullptr, nullptr, m);
}

void evaluate_splines_3d_many_der(const SplineData3D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy) {
  const char* name = "evaluate_splines_3d_many_der";
  check_record(name, spl);
  const std::size_t m = point_count(name, x, 3);
  check_output(name, "y", y, m);
  // dy holds three interleaved values per point.
  check_output(name, "dy", dy, 3 * m);
  points_3d<want::first>(spl, x.data(), y.data(), dy.data(), nullptr, m);
}

void evaluate_splines_3d_many_der2(const SplineData3D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y) {
  const char* name = "evaluate_splines_3d_many_der2";
  check_record(name, spl);
  const std::size_t m = point_count(name, x, 3);
  check_output(name, "y", y, m);
  check_output(name, "dy", dy, 3 * m);
  // d2y holds six values per point, in the same triangle order as the single-point form.
  check_output(name, "d2y", d2y, 6 * m);
  points_3d<want::second>(spl, x.data(), y.data(), dy.data(), d2y.data(), m);
}

// ---------------------------------------------------------------------------
// Release and description

void destroy_splines_1d(SplineData1D& spl) { std::vector<double>().swap(spl.coeff); }
// Swapping with an empty vector also releases the capacity, which clear() would keep. An emptied
// record then stops check_record with its "construct it first" message.
void destroy_splines_2d(SplineData2D& spl) { std::vector<double>().swap(spl.coeff); }
void destroy_splines_3d(SplineData3D& spl) { std::vector<double>().swap(spl.coeff); }

void disp_3d(const SplineData3D& spl) {
  // The upper ends are not stored, so they are rebuilt from x_min and the step and may differ from
  // the constructor's x_max in the last bits.
  std::array<double, 3> x_max{};
  for (std::size_t j = 0; j < 3; ++j) {
    x_max[j] = spl.x_min[j] + (spl.num_points[j] - 1) * spl.h_step[j];
  }
  // Written through the library's line writer, so that the lines keep their
  // place among output buffered by the caller.
  warning({
      message_line("SplineData3D"),
      message_line("  order = ", spl.order[0], spl.order[1], spl.order[2]),
      message_line("  num_points = ", spl.num_points[0], spl.num_points[1], spl.num_points[2]),
      message_line("  periodic = ", spl.periodic[0], spl.periodic[1], spl.periodic[2]),
      message_line("  x_min = ", spl.x_min[0], spl.x_min[1], spl.x_min[2]),
      message_line("  x_max = ", x_max[0], x_max[1], x_max[2]),
      message_line("  h_step = ", spl.h_step[0], spl.h_step[1], spl.h_step[2]),
  });
}

}  // namespace mivo
