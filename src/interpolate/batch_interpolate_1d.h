// Splines of many quantities on one shared equidistant grid in one variable.
//
// A `SplineBatch1D` holds the order-3, -4 or -5 splines of nq quantities
// sampled on the same grid. The coefficients are those of `spl_reg` /
// `spl_per` (powers of the offset from the cell's left node, already divided
// by the step powers), stored with the quantity index fastest:
//
//   coeff(1:nq, 0:order, 1:num_points), column-major,
//
// so for one power of one cell the nq values are contiguous and one cell
// lookup serves every quantity. Every evaluator returns all quantities at
// once (`_single` picks one).
//
// Cell location: a periodic x is first reduced into [x_min, x_min + period),
// period = (num_points - 1) * h_step (an exact multiple of the period maps to
// x_min, a point below the range wraps to its top). The cell is then found by
// one division and clamped to the first and last cell, so a point outside a
// non-periodic range gets the polynomial of the nearest end cell.
//
// Evaluation only reads the record and allocates nothing, so one record may
// be evaluated from several threads at once. Arrays are column-major; the
// many-point evaluators write point j into column j of their outputs.
//
// Failures (bad input, a record without coefficients, outputs too small) end
// the process with a stop text naming the procedure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mivo {

struct SplineBatch1D {
  std::int32_t order = 0;
  std::int32_t num_points = 0;
  bool periodic = false;
  double x_min = 0.0;
  double h_step = 0.0;
  double inv_h_step = 0.0;
  double period = 0.0;
  std::int32_t num_quantities = 0;
  std::vector<double> coeff;  // (1:num_quantities, 0:order, 1:num_points)
};

// ---------------------------------------------------------------------------
// Construction. y_batch(n, nq) column-major (point index first), with
// y_shape = {n, nq}. h_step = (x_max - x_min)/(n - 1). The record is only
// changed once every check has passed; its old coefficients are replaced.
// Checks: n >= 2, nq >= 1, order 3..5, the points the order needs, x_max
// different from x_min, and y_batch holding exactly n*nq values.

void construct_batch_splines_1d(double x_min, double x_max, std::span<const double> y_batch,
                                const std::array<std::int32_t, 2>& y_shape, std::int32_t order,
                                bool periodic, SplineBatch1D& spl);

// The same record from samples with arbitrary element strides:
// y(i, q) = y_batch[(i-1)*y_strides[0] + (q-1)*y_strides[1]] (strides >= 0).
void construct_batch_splines_1d_resident(double x_min, double x_max,
                                         std::span<const double> y_batch,
                                         const std::array<std::int32_t, 2>& y_shape,
                                         const std::array<std::ptrdiff_t, 2>& y_strides,
                                         std::int32_t order, bool periodic, SplineBatch1D& spl);

// The same coefficients built with the row-per-array line builders
// (spline_build_lines.h), with the point checks and texts of that form.
void construct_batch_splines_1d_lines(double x_min, double x_max, std::span<const double> y_batch,
                                      const std::array<std::int32_t, 2>& y_shape,
                                      std::int32_t order, bool periodic, SplineBatch1D& spl);

// Frees the coefficients; the scalar fields keep their values.
void destroy_batch_splines_1d(SplineBatch1D& spl);

// ---------------------------------------------------------------------------
// Single point. Outputs hold at least nq values each.

void evaluate_batch_splines_1d(const SplineBatch1D& spl, double x, std::span<double> y_batch);

// Value of quantity iq (1-based, 1..nq).
void evaluate_batch_splines_1d_single(const SplineBatch1D& spl, double x, std::int32_t iq,
                                      double& y);

void evaluate_batch_splines_1d_der(const SplineBatch1D& spl, double x, std::span<double> y,
                                   std::span<double> dy);
void evaluate_batch_splines_1d_der2(const SplineBatch1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y);
void evaluate_batch_splines_1d_der3(const SplineBatch1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y,
                                    std::span<double> d3y);

// ---------------------------------------------------------------------------
// m points x(1:m). The value forms write y_batch(1:nq, j) of an array with
// extents y_shape = {first extent >= nq, m}; the derivative forms write
// (nq, m) arrays, each holding at least nq*m values.

void evaluate_batch_splines_1d_many(const SplineBatch1D& spl, std::span<const double> x,
                                    std::span<double> y_batch,
                                    const std::array<std::int32_t, 2>& y_shape);
void evaluate_batch_splines_1d_many_resident(const SplineBatch1D& spl, std::span<const double> x,
                                             std::span<double> y_batch,
                                             const std::array<std::int32_t, 2>& y_shape);

void evaluate_batch_splines_1d_many_der(const SplineBatch1D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy);
void evaluate_batch_splines_1d_many_der2(const SplineBatch1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y);
void evaluate_batch_splines_1d_many_der3(const SplineBatch1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y, std::span<double> d3y);

}  // namespace mivo
