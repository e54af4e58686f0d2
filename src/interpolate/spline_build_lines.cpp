/*
 * Sends each one-dimensional builder, regular or periodic, of order 3, 4 or 5, straight to its
 * counterpart in spline_coefficients.h, so the row-per-array and matrix forms share one
 * implementation. The in-place builder checks its arguments, cuts the power rows of one line out
 * of the stacked array as spans, and passes the sample row and the higher rows to spl_build_rows.
 */
#include "interpolate/spline_build_lines.h"

#include <cstddef>
#include <string>

#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"

namespace mivo {

void spl_three_reg_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d) {
  splreg(n, h, a, b, c, d);
}

void spl_three_per_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                        std::span<double> c, std::span<double> d) {
  splper(n, h, a, b, c, d);
}

void spl_four_reg_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e) {
  spl_four_reg(n, h, a, b, c, d, e);
}

void spl_four_per_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e) {
  spl_four_per(n, h, a, b, c, d, e);
}

void spl_five_reg_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f) {
  spl_five_reg(n, h, a, b, c, d, e, f);
}

void spl_five_per_line(std::int32_t n, double h, std::span<const double> a, std::span<double> b,
                       std::span<double> c, std::span<double> d, std::span<double> e,
                       std::span<double> f) {
  spl_five_per(n, h, a, b, c, d, e, f);
}

void spl_build_line_inplace(std::int32_t order, bool periodic, std::int32_t n, double h,
                            std::span<double> lines, std::int32_t num_lines, std::int32_t line) {
  const std::string name = "spl_build_line_inplace: ";
  if (order < 3 || order > 5) stop(name + "Order must be between 3 and 5");
  if (n < 1 || num_lines < 1 || line < 1 || line > num_lines) {
    stop(name + "Line index outside 1..num_lines");
  }
  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t ul = static_cast<std::size_t>(num_lines);
  const std::size_t rows = static_cast<std::size_t>(order) + 1;
  // Dividing instead of multiplying avoids overflow. Example: n = 10, num_lines = 4, order 3 needs
  // 160 values; a size of 159 gives 159/4/4 = 9 < 10 and stops.
  if (lines.size() / rows / ul < un) stop(name + "lines array smaller than its extents");

  // Row k of the line is the n contiguous values at power k.
  auto row = [&](std::size_t k) {
    return lines.subspan((static_cast<std::size_t>(line - 1) + k * ul) * un, un);
  };
  // Five slots hold the most higher rows any order needs (order 5); only the first order slots are
  // passed on.
  std::span<double> powers[5];
  for (std::size_t k = 1; k < rows; ++k) powers[k - 1] = row(k);
  spl_build_rows(order, periodic, n, h, row(0),
                 std::span<const std::span<double>>(powers, rows - 1));
}

}  // namespace mivo
