// Coefficients of interpolating splines of order 3 (cubic), 4 (quartic) and
// 5 (quintic) on an equidistant grid, periodic or regular.
//
// Grid: n points x_i = x_1 + (i-1)*h. On return the piece that starts at x_i is
//
//   S(x) = a_i + b_i*t + c_i*t^2 + d_i*t^3 + e_i*t^4 + f_i*t^5,  t = x - x_i,
//
// with a_i = y_i, so each coefficient is the k-th derivative at x_i divided by
// k!, already in the caller's units of x (divided by h^k). Every builder solves
// a banded Toeplitz system by forward and backward sweeps; nothing here uses a
// general linear solver and the module keeps no state.
//
// Periodic builders take the period to be (n-1)*h and expect the caller to
// close the data (y_n = y_1); that closure is not checked.
//
// Every builder needs a minimum number of points (see `spline_min_points`);
// fewer points, arrays shorter than n, or a periodic quartic on an even number
// of intervals (see `periodic_quartic_undetermined`) end the process with a
// message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mivo {

// Smallest number of grid points for which the builder of this order and
// periodicity is defined: the natural cubic needs 2, the regular quartic and
// quintic read the first and last 5 and 6 samples, and a periodic spline needs
// a period of at least two intervals (3 points). Returns 0 for an order other
// than 3, 4 or 5.
std::int32_t spline_min_points(std::int32_t order, bool periodic);

// A periodic quartic through the nodes is all but undetermined on an even
// number of intervals: the alternating mode of the nodes is (nearly) in the
// null space of its system, and its coefficients come out with errors far
// beyond those of a cubic on the same grid (on 40 intervals a smooth
// function's derivative is 40 times worse than with an odd count). Such a
// spline is refused: true for order 4, periodic, with n - 1 even.
bool periodic_quartic_undetermined(std::int32_t order, bool periodic, std::int32_t n);
// The reason, for the refusal: "a periodic spline of order 4 needs an odd
// number of intervals, it has <n - 1>; use order 3 or 5".
std::string undetermined_quartic_text(std::int32_t n);

// Regular (non-periodic) spline of the given order. `coeff` is the array
// coeff(0:order, 1:n), column-major (the order+1 coefficients of one point are
// contiguous, so it must hold at least (order+1)*n values). Row 0 holds the
// samples and is left alone; rows 1..order are filled. For an order other than
// 3, 4 or 5 the line "wrong spline order" is written and the call returns with
// the array unchanged.
void spl_reg(std::int32_t order, std::int32_t n, double h, std::span<double> coeff);

// Periodic spline of the given order; otherwise as `spl_reg`.
void spl_per(std::int32_t order, std::int32_t n, double h, std::span<double> coeff);

// The builder of this order (3, 4 or 5) and periodicity on the samples y(1:n),
// with every coefficient row in its own array: rows[k-1] receives row k,
// k = 1 .. order. An order outside 3..5 or fewer rows than the order end the
// process with a message.
void spl_build_rows(std::int32_t order, bool periodic, std::int32_t n, double h,
                    std::span<const double> y, std::span<const std::span<double>> rows);

// Many lines of one order, periodicity, length and step, each splined with the
// builder of `spl_reg` / `spl_per` (so to the last bit the same coefficients),
// whose samples and coefficients lie at arbitrary strides in the caller's
// arrays: no repacking into a coefficient matrix and no allocation per line.
// The work arrays are the builder's own, so one builder per thread.
class spl_line_builder {
 public:
  // Too few points for the builder end the process with the message of
  // `spl_reg` / `spl_per`; an order other than 3, 4 or 5 with that of
  // `spl_build_rows`.
  spl_line_builder(std::int32_t order, bool periodic, std::int32_t n, double h);

  // Reads sample i (0-based) at samples[i*sample_stride] and writes
  // coefficient k of node i, k = 0 .. order, at
  // out[i*node_stride + k*row_stride] (row 0 receives the sample). `out` may
  // be `samples` itself.
  void build(const double* samples, std::ptrdiff_t sample_stride, double* out,
             std::ptrdiff_t row_stride, std::ptrdiff_t node_stride);

 private:
  std::int32_t order_;
  bool periodic_;
  std::int32_t n_;
  double h_;
  std::vector<double> work_;  // samples, then one row of n values per power
  std::array<std::span<double>, 5> rows_;
};

// Natural cubic: c_1 = c_n = 0; at the last point b_n = c_n = d_n = 0.
void splreg(std::int32_t n, double h, std::span<const double> y, std::span<double> b,
            std::span<double> c, std::span<double> d);

// Periodic cubic; the last point repeats the first.
void splper(std::int32_t n, double h, std::span<const double> y, std::span<double> b,
            std::span<double> c, std::span<double> d);

// Cholesky factor L (L*L^T = A) of the (n-1)x(n-1) cyclic matrix A with 4 on
// the diagonal and 1 on both neighbouring diagonals and in the two corners:
// g1 is the diagonal of L, g2 its sub-diagonal and g3 its last row. Entries
// 1..n-1 (zero-based 0..n-2) are written; n must be at least 3.
void spfper(std::int32_t n, std::span<double> g1, std::span<double> g2, std::span<double> g3);

// Regular quartic: the ends follow the local quartics through the first and the
// last five samples; the last point is the Taylor continuation of piece n-1.
void spl_four_reg(std::int32_t n, double h, std::span<const double> y, std::span<double> b,
                  std::span<double> c, std::span<double> d, std::span<double> e);

// Periodic quartic. With an odd number of intervals in the period (n even) the
// result is continuous through the third derivative across the period end.
// With an even number of intervals the cyclic pair-sum problem is singular:
// the builder still runs and interpolates, but the result is not smooth there.
void spl_four_per(std::int32_t n, double h, std::span<const double> y, std::span<double> b,
                  std::span<double> c, std::span<double> d, std::span<double> e);

// Regular quintic: the ends follow the local quintics through the first and
// the last six samples; the last point is the Taylor continuation of piece n-1.
void spl_five_reg(std::int32_t n, double h, std::span<const double> y, std::span<double> b,
                  std::span<double> c, std::span<double> d, std::span<double> e,
                  std::span<double> f);

// Periodic quintic; the last point repeats the first.
void spl_five_per(std::int32_t n, double h, std::span<const double> y, std::span<double> b,
                  std::span<double> c, std::span<double> d, std::span<double> e,
                  std::span<double> f);

}  // namespace mivo
