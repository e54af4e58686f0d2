// Equidistant tensor-product splines of order 3, 4 or 5 in one, two and three
// dimensions.
//
// A record is built once from samples on an equidistant grid, evaluated any
// number of times at arbitrary points (with first and, where offered, second
// derivatives) and released with `destroy_splines_*`. Each dimension has its
// own order, point count, range and periodicity; along every dimension the
// record is the one-dimensional spline of `spl_reg` / `spl_per`.
//
// Coefficient layout (column-major, first index fastest): in three dimensions
// coeff(0:order1, 0:order2, 0:order3, 1:n1, 1:n2, 1:n3), so the coefficients
// of one grid cell form one contiguous block. In the cell whose lower corner is
// grid point (i1, i2, i3), with offsets t_j = x_j - (x_min_j + (i_j-1)*h_j),
//
//   S(x) = sum over k1, k2, k3 of coeff(k1, k2, k3, i1, i2, i3) * t1^k1 * t2^k2 * t3^k3.
//
// Evaluation: a periodic coordinate is first reduced into
// [x_min, x_min + period) with period (n-1)*h; the cell is then found by one
// division on the grid and clamped to the first and last cell, so a point
// outside a non-periodic range is evaluated with the polynomial of the nearest
// end cell (extrapolation). Evaluation allocates nothing: the many-point forms
// write into caller-provided arrays, and the single-point forms run the same
// kernel for one point.
//
// Records are plain values: copying a record copies its coefficients.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mivo {

struct SplineData1D {
  std::int32_t order = 0;
  std::int32_t num_points = 0;
  bool periodic = false;
  double x_min = 0.0;
  double h_step = 0.0;
  std::vector<double> coeff;  // (0:order, 1:num_points)
};

struct SplineData2D {
  std::array<std::int32_t, 2> order{};
  std::array<std::int32_t, 2> num_points{};
  std::array<bool, 2> periodic{};
  std::array<double, 2> h_step{};
  std::array<double, 2> x_min{};
  std::vector<double> coeff;  // (0:order1, 0:order2, 1:n1, 1:n2)
};

struct SplineData3D {
  std::array<std::int32_t, 3> order{};
  std::array<std::int32_t, 3> num_points{};
  std::array<bool, 3> periodic{};
  std::array<double, 3> h_step{};
  std::array<double, 3> x_min{};
  std::vector<double> coeff;  // (0:order1, 0:order2, 0:order3, 1:n1, 1:n2, 1:n3)
};

// ---------------------------------------------------------------------------
// Construction. The sample array y is column-major with the given extents (the
// extents are the point counts). h_step = (x_max - x_min) / (num_points - 1).
// Any coefficients the record held before are released. Each order must be 3,
// 4 or 5, each dimension needs the points its order requires
// (`spline_min_points`), and x_max must differ from x_min; otherwise the
// process ends with a message. A periodic dimension expects closed samples
// (last equal to first along it); that is not checked.

void construct_splines_1d(double x_min, double x_max, std::span<const double> y,
                          std::int32_t order, bool periodic, SplineData1D& spl);

void construct_splines_2d(const std::array<double, 2>& x_min, const std::array<double, 2>& x_max,
                          std::span<const double> y, const std::array<std::int32_t, 2>& y_shape,
                          const std::array<std::int32_t, 2>& order,
                          const std::array<bool, 2>& periodic, SplineData2D& spl);

void construct_splines_3d(const std::array<double, 3>& x_min, const std::array<double, 3>& x_max,
                          std::span<const double> y, const std::array<std::int32_t, 3>& y_shape,
                          const std::array<std::int32_t, 3>& order,
                          const std::array<bool, 3>& periodic, SplineData3D& spl);

// ---------------------------------------------------------------------------
// Evaluation. Evaluating a record without coefficients (never built, or
// destroyed), or with fields that do not match its coefficients, ends the
// process with a message.

void evaluate_splines_1d(const SplineData1D& spl, double x, double& y);
void evaluate_splines_1d_der(const SplineData1D& spl, double x, double& y, double& dy);
void evaluate_splines_1d_der2(const SplineData1D& spl, double x, double& y, double& dy,
                              double& d2y);

// m points x(1:m); outputs hold at least m values each.
void evaluate_splines_1d_many(const SplineData1D& spl, std::span<const double> x,
                              std::span<double> y);
void evaluate_splines_1d_many_der(const SplineData1D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy);
void evaluate_splines_1d_many_der2(const SplineData1D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y);

void evaluate_splines_2d(const SplineData2D& spl, const std::array<double, 2>& x, double& y);
void evaluate_splines_2d_der(const SplineData2D& spl, const std::array<double, 2>& x, double& y,
                             std::array<double, 2>& dy);

// x(2, m) column-major (one column per point, x.size() a multiple of 2);
// y(m), dy(2, m) at least that long.
void evaluate_splines_2d_many(const SplineData2D& spl, std::span<const double> x,
                              std::span<double> y);
void evaluate_splines_2d_many_der(const SplineData2D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy);

// Many single points in a row: a caller that evaluates one record point by
// point (inside an integrand, say) checks the record once with
// check_splines_2d, then calls evaluate_splines_2d_value, which skips the
// checks of evaluate_splines_2d and gives the same value bit for bit.
void check_splines_2d(const SplineData2D& spl);
// The value at (x1, x2) of a record that has passed check_splines_2d and has
// not been changed since.
double evaluate_splines_2d_value(const SplineData2D& spl, double x1, double x2);

// Second derivatives are ordered (11, 12, 13, 22, 23, 33).
void evaluate_splines_3d(const SplineData3D& spl, const std::array<double, 3>& x, double& y);
void evaluate_splines_3d_der(const SplineData3D& spl, const std::array<double, 3>& x, double& y,
                             std::array<double, 3>& dy);
void evaluate_splines_3d_der2(const SplineData3D& spl, const std::array<double, 3>& x, double& y,
                              std::array<double, 3>& dy, std::array<double, 6>& d2y);

// x(3, m) column-major (x.size() a multiple of 3); y(m), dy(3, m), d2y(6, m)
// at least that long.
void evaluate_splines_3d_many(const SplineData3D& spl, std::span<const double> x,
                              std::span<double> y);
void evaluate_splines_3d_many_der(const SplineData3D& spl, std::span<const double> x,
                                  std::span<double> y, std::span<double> dy);
void evaluate_splines_3d_many_der2(const SplineData3D& spl, std::span<const double> x,
                                   std::span<double> y, std::span<double> dy,
                                   std::span<double> d2y);

// ---------------------------------------------------------------------------
// Release: frees the coefficient array (if any); the other fields keep their
// values. Safe on a record without coefficients.

void destroy_splines_1d(SplineData1D& spl);
void destroy_splines_2d(SplineData2D& spl);
void destroy_splines_3d(SplineData3D& spl);

// Seven description lines on standard output: the type name, then orders,
// point counts, periodic flags, lower ends, upper ends
// (x_min + (num_points - 1) * h_step) and steps.
void disp_3d(const SplineData3D& spl);

}  // namespace mivo
