// Tensor-product splines of many quantities on one shared equidistant grid in
// (x1, x2, x3).
//
// A `SplineBatch3D` holds, for nq quantities, the splines of `SplineData3D`
// (interpolate.h) on one grid, with the quantity index fastest:
//
//   coeff(1:nq, 0:order1, 0:order2, 0:order3, 1:n1, 1:n2, 1:n3), column-major.
//
// In the cell whose lower corner is grid point (i1, i2, i3), with offsets
// t_j = x_j - (x_min_j + (i_j - 1)*h_step_j), quantity q is
//
//   S_q(x) = sum over k1, k2, k3 of coeff(q, k1, k2, k3, i1, i2, i3) * t1^k1 * t2^k2 * t3^k3,
//
// and along every dimension it is the one-dimensional spline of `spl_reg` /
// `spl_per` of that dimension's order and periodicity. The coefficients of one
// cell form one contiguous block, so one cell lookup serves every quantity.
//
// Cell location per dimension as in batch_interpolate_1d.h: periodic
// reduction into [x_min, x_min + period), one division, the cell clamped to
// the first and last cell (extrapolation outside a non-periodic range).
//
// Evaluation only reads the record, uses no scratch beyond the stack (its
// size independent of nq) and allocates nothing, so one record may be
// evaluated from several threads at once and holds any number of quantities.
//
// Output layouts (column-major, quantity after the derivative index):
//   y(nq); dy(3, nq) = (d/dx1, d/dx2, d/dx3);
//   d2y(6, nq) = (11, 12, 13, 22, 23, 33);
//   d2y_rmix(3, nq) = (11, 12, 13), the second derivatives that involve x1;
//   d3y(10, nq) = (111, 112, 113, 122, 123, 133, 222, 223, 233, 333).
// The many-point forms add a last index over the m points.
//
// Failures (bad input, a record without coefficients, outputs too small) end
// the process with a stop text naming the procedure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "interpolate/spline_cell.h"
#include "utils/overwrite_vector.h"

namespace mivo {

struct SplineBatch3D {
  std::array<std::int32_t, 3> order{};
  std::array<std::int32_t, 3> num_points{};
  std::array<bool, 3> periodic{};
  std::array<double, 3> h_step{};
  std::array<double, 3> x_min{};
  std::array<double, 3> inv_h_step{};
  std::array<double, 3> period{};
  std::int32_t num_quantities = 0;
  // (1:nq, 0:order1, 0:order2, 0:order3, 1:n1, 1:n2, 1:n3); every element is
  // written by the construction.
  overwrite_vector coeff;
};

// ---------------------------------------------------------------------------
// Construction. y_batch(n1, n2, n3, nq) column-major with
// y_shape = {n1, n2, n3, nq}; h_step_j = (x_max_j - x_min_j)/(n_j - 1).
// The record is only changed once every check has passed. When the record
// already holds coefficients of exactly the new shape, that array is reused
// (overwritten in place); otherwise it is replaced. Checks: every n_j >= 2,
// nq >= 1, orders 3..5, the points each order needs, x_max_j different from
// x_min_j, and y_batch holding exactly n1*n2*n3*nq values.

void construct_batch_splines_3d(const std::array<double, 3>& x_min,
                                const std::array<double, 3>& x_max,
                                std::span<const double> y_batch,
                                const std::array<std::int32_t, 4>& y_shape,
                                const std::array<std::int32_t, 3>& order,
                                const std::array<bool, 3>& periodic, SplineBatch3D& spl);

// The same record from samples with arbitrary element strides:
// y(i1, i2, i3, q) = y_batch[sum over d of (index_d - 1)*y_strides[d]].
void construct_batch_splines_3d_resident(const std::array<double, 3>& x_min,
                                         const std::array<double, 3>& x_max,
                                         std::span<const double> y_batch,
                                         const std::array<std::int32_t, 4>& y_shape,
                                         const std::array<std::ptrdiff_t, 4>& y_strides,
                                         const std::array<std::int32_t, 3>& order,
                                         const std::array<bool, 3>& periodic, SplineBatch3D& spl);

// The same coefficients built with the row-per-array line builders
// (spline_build_lines.h), with the point checks and texts of that form. Always
// replaces the coefficient array.
void construct_batch_splines_3d_lines(const std::array<double, 3>& x_min,
                                      const std::array<double, 3>& x_max,
                                      std::span<const double> y_batch,
                                      const std::array<std::int32_t, 4>& y_shape,
                                      const std::array<std::int32_t, 3>& order,
                                      const std::array<bool, 3>& periodic, SplineBatch3D& spl);

// The same tensor-product spline, its coefficients made one x1 node at a
// time: `prepare_batch_splines_3d_x1_nodes` checks the samples and sets up
// the record with a coefficient array that is allocated but not written
// (its pages cost no memory until touched) and returns the rows of the x1
// splines of every node line, rows(k1, i1, i2, i3, q) column-major (order1+1
// values per sample); `fill_batch_splines_3d_x1_node` then writes from them
// the coefficients of x1 node i1 (from 0), which are all that an evaluation
// in the cells of that node reads, splining each row's layer along x3 and
// x2. The order of the passes differs from construct_batch_splines_3d, so
// the coefficients agree with it to rounding, not bit for bit; every node's
// are the same whichever node was filled before. `quantities` holds one
// sample array y(n1, n2, n3), column-major, per quantity.
std::vector<double> prepare_batch_splines_3d_x1_nodes(const std::array<double, 3>& x_min,
                                                      const std::array<double, 3>& x_max,
                                                      std::span<const std::span<const double>> quantities,
                                                      const std::array<std::int32_t, 3>& num_points,
                                                      const std::array<std::int32_t, 3>& order,
                                                      const std::array<bool, 3>& periodic, SplineBatch3D& spl);
void fill_batch_splines_3d_x1_node(std::span<const double> x1_rows, std::size_t i1, SplineBatch3D& spl);
// The x1 node (from 0) of the cell in which the evaluators locate x1.
std::size_t batch_splines_3d_x1_cell(const SplineBatch3D& spl, double x1);

// Frees the coefficients; the scalar fields keep their values.
void destroy_batch_splines_3d(SplineBatch3D& spl);

// ---------------------------------------------------------------------------
// Single point. Outputs hold at least the values of their layout above.

void evaluate_batch_splines_3d(const SplineBatch3D& spl, const std::array<double, 3>& x,
                               std::span<double> y);
void evaluate_batch_splines_3d_der(const SplineBatch3D& spl, const std::array<double, 3>& x,
                                   std::span<double> y, std::span<double> dy);
void evaluate_batch_splines_3d_der2(const SplineBatch3D& spl, const std::array<double, 3>& x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y);
void evaluate_batch_splines_3d_der2_rmix(const SplineBatch3D& spl,
                                         const std::array<double, 3>& x, std::span<double> y,
                                         std::span<double> dy, std::span<double> d2y_rmix);
void evaluate_batch_splines_3d_der3(const SplineBatch3D& spl, const std::array<double, 3>& x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y, std::span<double> d3y);

// ---------------------------------------------------------------------------
// m points. The value forms take x(3, m) with extents x_shape = {3, m} and
// write y_batch(1:nq, j) of an array with extents y_shape = {first >= nq, m}.
// The derivative forms take x(3, m) as 3*m values and write y(nq, m),
// dy(3, nq, m), d2y(6, nq, m).

void evaluate_batch_splines_3d_many(const SplineBatch3D& spl, std::span<const double> x,
                                    const std::array<std::int32_t, 2>& x_shape,
                                    std::span<double> y_batch,
                                    const std::array<std::int32_t, 2>& y_shape);
void evaluate_batch_splines_3d_many_resident(const SplineBatch3D& spl, std::span<const double> x,
                                             const std::array<std::int32_t, 2>& x_shape,
                                             std::span<double> y_batch,
                                             const std::array<std::int32_t, 2>& y_shape);

void evaluate_batch_splines_3d_many_der(const SplineBatch3D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy);
void evaluate_batch_splines_3d_many_der2(const SplineBatch3D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y);

// ---------------------------------------------------------------------------
// Slices at fixed x1. Where many points share one x1 (the points of one flux
// surface, with x1 the radius), the x1-polynomials of every cell can be
// summed once: a slice holds, per (x2, x3) cell and quantity, those sums and
// their x1-derivatives at the x1 it was cut at. Evaluated at (x2, x3) it gives
// what the single-point evaluators above give at (x1, x2, x3), bit for bit
// (the same arithmetic in the same order), at about a sixth of the work per
// quantity, and one quantity may be evaluated alone.

struct SplineBatch3DSlice {
  std::array<std::int32_t, 2> order{};  // orders in x2 and x3
  std::array<detail::axis, 2> axes{};   // cell location in x2 and x3
  std::int32_t num_quantities = 0;
  double x1 = 0.0;                      // where the slice was cut
  // Per cell (i2, i3) and quantity q, the x1 sums (0:order3, 0:order2, 0:1)
  // of the cell of x1, the power of x2 fastest after the x1-derivative.
  std::vector<double> sums;
};

// Cuts spl at x1 (located as the evaluators locate it), keeping its first
// `leading_quantities` quantities (all when 0 or less). The slice is only
// changed once the record has passed its checks.
void slice_batch_splines_3d_x1(const SplineBatch3D& spl, double x1, SplineBatch3DSlice& slice,
                               std::int32_t leading_quantities = 0);
// The same slice straight from the samples, without the tensor: per node
// (x2, x3) the one-dimensional spline along x1 of each quantity's samples
// (its value and x1-derivative at x1), then the two-dimensional splines of
// those along x3 and x2. Mathematically the cut of the tensor-product spline
// that construct_batch_splines_3d builds from the same samples; the sums are
// formed in another order, so they agree with that cut to rounding, not bit
// for bit. `quantities` holds one sample array y(n1, n2, n3), column-major,
// per quantity; the grid is given as to construct_batch_splines_3d.
void slice_batch_splines_3d_x1_from_samples(const std::array<double, 3>& x_min, const std::array<double, 3>& x_max,
                                            std::span<const std::span<const double>> quantities,
                                            const std::array<std::int32_t, 3>& num_points,
                                            const std::array<std::int32_t, 3>& order,
                                            const std::array<bool, 3>& periodic, double x1,
                                            SplineBatch3DSlice& slice);
// Quantity q at (x1, x2, x3): its value, and with dy its gradient
// (d/dx1, d/dx2, d/dx3).
double evaluate_batch_splines_3d_slice(const SplineBatch3DSlice& slice, std::size_t q, double x2, double x3);
double evaluate_batch_splines_3d_slice_der(const SplineBatch3DSlice& slice, std::size_t q, double x2, double x3,
                                           std::array<double, 3>& dy);

}  // namespace mivo
