// One-dimensional spline builders that write each coefficient row into its
// own array, and an in-place builder for one line of a stack of lines.
//
// The coefficients are exactly those of `spl_reg` / `spl_per`: the piece that
// starts at x_i is
//
//   S(x) = a_i + b_i*t + c_i*t^2 + d_i*t^3 + e_i*t^4 + f_i*t^5,  t = x - x_i,
//
// with a_i the sample at x_i and every row already in the caller's units of x.
// The row-per-array form suits callers that keep many quantities side by side
// (the batch splines): one builder call per quantity, no repacking into a
// (order+1) x n matrix. The builders of order 3, 4 and 5 themselves live in
// spline_coefficients.h; these functions route to them, so both forms agree to
// the last bit.
//
// Point counts below what a builder needs (see `spline_min_points`) end the
// process with a message.
#pragma once

#include <cstdint>
#include <span>

namespace mivo {

// Regular (natural) cubic: b, c, d of the samples a(1:n).
void spl_three_reg_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d);

// Periodic cubic; a(n) closes the period (a(n) = a(1)).
void spl_three_per_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d);

// Regular quartic.
void spl_four_reg_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e);

// Periodic quartic.
void spl_four_per_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e);

// Regular quintic.
void spl_five_reg_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f);

// Periodic quintic.
void spl_five_per_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f);

// `lines` is the column-major array lines(1:n, 1:num_lines, 0:order): for each
// power k a block of num_lines lines of n values. Fills lines(:, line, 1..order)
// from the samples lines(:, line, 0) with the builder of this order and
// periodicity (`line` is 1-based). An order other than 3, 4 or 5, a line index
// out of range or an array shorter than its extents ends the process with a
// message.
void spl_build_line_inplace(std::int32_t order, bool periodic, std::int32_t n, double h,
                            std::span<double> lines, std::int32_t num_lines, std::int32_t line);

}  // namespace mivo
