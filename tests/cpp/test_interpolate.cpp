#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"  // evaluation must not touch the heap
#include "interpolate/interpolate.h"
#include "polynomial_test_support.h"
#include "utils/error_handling.h"

namespace mivo {
namespace {

constexpr double pi = std::numbers::pi;

// ---------------------------------------------------------------------------
// Test functions with their exact derivatives.

// A polynomial of degree 5 in one variable: value, first and second derivative.
using testing_support::quintic;
const quintic q1{{1.0, 0.5, -0.3, 0.2, -0.1, 0.05}};
const quintic q2{{0.7, -0.4, 0.25, 0.1, -0.2, 0.03}};
const quintic q3{{-0.2, 0.3, 0.1, -0.15, 0.05, -0.02}};

// Degree <= 5 in each variable: q1(x)*q2(y) + x^2*y, and its gradient.
double poly2(double x, double y) { return q1(x) * q2(y) + x * x * y; }
std::array<double, 2> poly2_gradient(double x, double y) {
  return {q1(x, 1) * q2(y) + 2.0 * x * y, q1(x) * q2(y, 1) + x * x};
}

// Degree <= 5 in each variable in three dimensions, with all second derivatives.
struct value_grad_hess {
  double y;
  std::array<double, 3> dy;
  std::array<double, 6> d2y;  // 11, 12, 13, 22, 23, 33
};
value_grad_hess poly3(double x, double y, double z) {
  // q1(x) q2(y) q3(z) + x^2 y z + y^3 z^2 + x z^4
  value_grad_hess r;
  r.y = q1(x) * q2(y) * q3(z) + x * x * y * z + y * y * y * z * z + x * z * z * z * z;
  r.dy = {q1(x, 1) * q2(y) * q3(z) + 2 * x * y * z + z * z * z * z,
          q1(x) * q2(y, 1) * q3(z) + x * x * z + 3 * y * y * z * z,
          q1(x) * q2(y) * q3(z, 1) + x * x * y + 2 * y * y * y * z + 4 * x * z * z * z};
  r.d2y = {q1(x, 2) * q2(y) * q3(z) + 2 * y * z,
           q1(x, 1) * q2(y, 1) * q3(z) + 2 * x * z,
           q1(x, 1) * q2(y) * q3(z, 1) + 2 * x * y + 4 * z * z * z,
           q1(x) * q2(y, 2) * q3(z) + 6 * y * z * z,
           q1(x) * q2(y, 1) * q3(z, 1) + x * x + 6 * y * y * z,
           q1(x) * q2(y) * q3(z, 2) + 2 * y * y * y + 12 * x * z * z};
  return r;
}

// Column-major samples of f on the grid x_min + i*h.
template <std::size_t D, class F>
std::vector<double> sample(const std::array<double, D>& x_min, const std::array<double, D>& x_max,
                           const std::array<std::int32_t, D>& n, F f) {
  std::size_t total = 1;
  for (std::size_t j = 0; j < D; ++j) total *= static_cast<std::size_t>(n[j]);
  std::vector<double> y(total);
  for (std::size_t flat = 0; flat < total; ++flat) {
    std::array<double, D> x;
    std::size_t rest = flat;
    for (std::size_t j = 0; j < D; ++j) {
      const std::size_t i = rest % static_cast<std::size_t>(n[j]);
      rest /= static_cast<std::size_t>(n[j]);
      x[j] = x_min[j] + static_cast<double>(i) * (x_max[j] - x_min[j]) / (n[j] - 1);
    }
    y[flat] = f(x);
  }
  return y;
}

std::mt19937_64 rng(20240611);
double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// ---------------------------------------------------------------------------
// One dimension

TEST(Spline1D, RegularQuinticReproducesAPolynomialInsideAndOutside) {
  SplineData1D spl;
  const double x_min = -1.0, x_max = 1.5;
  const int n = 9;
  const std::vector<double> y = sample<1>({x_min}, {x_max}, {n}, [](auto x) { return q1(x[0]); });
  construct_splines_1d(x_min, x_max, y, 5, false, spl);
  // The first and last cells carry the polynomial itself, so extrapolation is
  // exact too, up to rounding. The last pieces take their highest coefficient
  // from the residual of interpolation, which leaves them about 1e-13 of the
  // data in unit-step terms; that grows like (offset/h)^5 away from the range
  // and by 1/h per derivative.
  for (int p = 0; p < 50; ++p) {
    const double x = uniform(x_min - 0.5, x_max + 0.5);
    const double outside = std::max({0.0, x_min - x, x - x_max}) / spl.h_step;
    const double growth = std::pow(1.0 + outside, 5);
    double v, d, d2;
    evaluate_splines_1d_der2(spl, x, v, d, d2);
    EXPECT_NEAR(v, q1(x), 1e-12 * growth) << x;
    EXPECT_NEAR(d, q1(x, 1), 2e-11 * growth) << x;
    EXPECT_NEAR(d2, q1(x, 2), 4e-10 * growth) << x;
  }
}

// Outside a regular range the nearest end cell's polynomial is continued:
// below x_min with a negative offset, above with an offset beyond the step.
TEST(Spline1D, ExtrapolatesWithTheEndCells) {
  SplineData1D spl;
  const double x_min = 0.2, x_max = 2.2;
  const int n = 11;
  const double h = (x_max - x_min) / (n - 1);
  const std::vector<double> y =
      sample<1>({x_min}, {x_max}, {n}, [](auto x) { return std::sin(3.0 * x[0]); });
  construct_splines_1d(x_min, x_max, y, 3, false, spl);
  auto cell_polynomial = [&](int cell, double t) {
    double sum = 0.0;
    for (int k = 0; k <= 3; ++k) sum += spl.coeff[static_cast<std::size_t>(4 * cell + k)] * std::pow(t, k);
    return sum;
  };
  for (double x : {x_min - 0.7, x_min - 1e-3}) {
    double v;
    evaluate_splines_1d(spl, x, v);
    EXPECT_NEAR(v, cell_polynomial(0, x - x_min), 1e-13) << x;
  }
  for (double x : {x_max + 1e-3, x_max + 0.9}) {
    double v;
    evaluate_splines_1d(spl, x, v);
    EXPECT_NEAR(v, cell_polynomial(n - 2, x - (x_min + (n - 2) * h)), 1e-13) << x;
  }
  // Exactly at x_max: the last cell at t = h, which ends on the last sample.
  double v;
  evaluate_splines_1d(spl, x_max, v);
  EXPECT_NEAR(v, y.back(), 1e-14);
}

struct order_case {
  std::int32_t order;
  bool periodic;
  std::int32_t n;
};

// At every node the record returns its sample, for every order and periodicity.
TEST(Spline1D, ReturnsTheSampleAtEveryNode) {
  const order_case cases[] = {{3, false, 12}, {4, false, 12}, {5, false, 12},
                              {3, true, 12},  {4, true, 12},  {5, true, 12}};
  for (const order_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.order) + (c.periodic ? " periodic" : " regular"));
    const double x_min = 0.3, x_max = 0.3 + 2.0 * pi;
    const std::vector<double> y = sample<1>({x_min}, {x_max}, {c.n}, [](auto x) {
      return std::exp(std::cos(x[0])) + 0.2 * std::sin(2.0 * x[0]);
    });
    SplineData1D spl;
    construct_splines_1d(x_min, x_max, y, c.order, c.periodic, spl);
    std::vector<double> x(static_cast<std::size_t>(c.n)), v(x.size());
    for (int i = 0; i < c.n; ++i) x[static_cast<std::size_t>(i)] = x_min + i * spl.h_step;
    evaluate_splines_1d_many(spl, x, v);
    for (int i = 0; i < c.n; ++i) {
      EXPECT_NEAR(v[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)], 1e-13) << "node " << i;
    }
  }
}

// A periodic point is reduced into the period: shifts by whole periods give
// the same value (exactly when the shift is exact), also below the range.
TEST(Spline1D, PeriodicReductionIntoThePeriod) {
  for (std::int32_t order : {3, 4, 5}) {
    SCOPED_TRACE(order);
    const double x_min = 0.0, x_max = 2.0;  // period 2, exact in binary
    const std::vector<double> y =
        sample<1>({x_min}, {x_max}, {18}, [](auto x) { return std::cos(pi * x[0]) + 0.1 * std::sin(3 * pi * x[0]); });
    SplineData1D spl;
    construct_splines_1d(x_min, x_max, y, order, true, spl);
    double at_min, v;
    evaluate_splines_1d(spl, x_min, at_min);
    for (double x : {x_min + 2.0, x_min - 2.0, x_min + 6.0, x_min - 8.0}) {
      evaluate_splines_1d(spl, x, v);
      EXPECT_EQ(v, at_min) << x;
    }
    for (int p = 0; p < 20; ++p) {
      const double x = uniform(x_min, x_max);
      double base, dbase, shifted, dshifted;
      evaluate_splines_1d_der(spl, x, base, dbase);
      for (int k : {-3, -1, 1, 4}) {
        evaluate_splines_1d_der(spl, x + 2.0 * k, shifted, dshifted);
        EXPECT_NEAR(shifted, base, 1e-12);
        EXPECT_NEAR(dshifted, dbase, 1e-10);
      }
    }
  }
}

// The reduction into the period is fmod's remainder shifted up when negative,
// bit for bit, also where it is computed without fmod (within one period
// below and two above the range) and at the edges of those stretches.
TEST(Spline1D, PeriodicReductionIsThatOfFmod) {
  const double x_min = 0.3, x_max = 0.3 + 2.0 * pi;  // a period that is not exact in binary
  const std::vector<double> y = sample<1>({x_min}, {x_max}, {41}, [](auto x) { return std::cos(x[0]) + 0.2 * std::sin(2 * x[0]); });
  SplineData1D spl;
  construct_splines_1d(x_min, x_max, y, 5, true, spl);
  const double period = (spl.num_points - 1) * spl.h_step;
  const auto reduced = [&](double x) {
    double r = std::fmod(x - x_min, period);
    if (r != 0.0 && r < 0.0) r += period;
    return x_min + r;
  };
  std::vector<double> offsets{-period, 2.0 * period, period, 0.0, -3.5 * period, 3.2 * period};
  for (const double edge : {-period, 0.0, period, 2.0 * period}) {
    offsets.push_back(std::nextafter(edge, -1e300));
    offsets.push_back(std::nextafter(edge, 1e300));
  }
  for (int p = 0; p < 200; ++p) offsets.push_back(uniform(-3.0 * period, 3.0 * period));
  for (const double offset : offsets) {
    const double x = x_min + offset;
    double direct = 0, via_fmod = 0;
    evaluate_splines_1d(spl, x, direct);
    evaluate_splines_1d(spl, reduced(x), via_fmod);
    EXPECT_EQ(direct, via_fmod) << "offset " << offset;
  }
}

// Points that are not numbers, infinite or far away still land in a valid
// cell: NaN (and an infinite periodic coordinate, which has no remainder)
// gives NaN, a huge regular coordinate the end cell's polynomial there.
TEST(Spline1D, UnusualPointsStayInsideTheRecord) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (bool periodic : {false, true}) {
    SCOPED_TRACE(periodic ? "periodic" : "regular");
    SplineData1D spl;
    construct_splines_1d(0.0, 1.0, sample<1>({0.0}, {1.0}, {9}, [](auto x) { return std::cos(2 * pi * x[0]); }),
                         5, periodic, spl);
    const std::vector<double> x = {nan, inf, -inf, 1e300, -1e300};
    std::vector<double> y(x.size()), dy(x.size()), d2y(x.size());
    evaluate_splines_1d_many_der2(spl, x, y, dy, d2y);
    EXPECT_TRUE(std::isnan(y[0]));
    if (periodic) {
      EXPECT_TRUE(std::isnan(y[1]));
      EXPECT_TRUE(std::isnan(y[2]));
      EXPECT_TRUE(std::isfinite(y[3]));  // an exact remainder exists for every finite value
    } else {
      EXPECT_FALSE(std::isnan(y[3]));
      EXPECT_FALSE(std::isnan(y[4]));
    }
  }
}

// A range given from its upper end down (x_max < x_min) is a grid with a
// negative step. Interpolation with mirror-symmetric end conditions does not
// depend on the direction, so it matches the record built upwards.
TEST(Spline1D, DescendingRangeMatchesAscending) {
  for (bool periodic : {false, true}) {
    SCOPED_TRACE(periodic ? "periodic" : "regular");
    auto f = [](auto x) { return std::sin(pi * x[0]) + 0.3 * std::cos(2 * pi * x[0]); };
    const std::vector<double> up = sample<1>({0.0}, {2.0}, {17}, f);
    const std::vector<double> down(up.rbegin(), up.rend());
    SplineData1D ascending, descending;
    construct_splines_1d(0.0, 2.0, up, 5, periodic, ascending);
    construct_splines_1d(2.0, 0.0, down, 5, periodic, descending);
    EXPECT_EQ(descending.h_step, -0.125);
    for (int p = 0; p < 50; ++p) {
      const double x = periodic ? uniform(-3.0, 5.0) : uniform(0.0, 2.0);
      double va, da, vd, dd;
      evaluate_splines_1d_der(ascending, x, va, da);
      evaluate_splines_1d_der(descending, x, vd, dd);
      EXPECT_NEAR(vd, va, 1e-12) << x;
      EXPECT_NEAR(dd, da, 1e-10) << x;
    }
  }
}

// ---------------------------------------------------------------------------
// Two dimensions

TEST(Spline2D, RegularQuinticReproducesAPolynomialAndItsGradient) {
  const std::array<double, 2> x_min{-1.0, 0.5}, x_max{1.5, 2.0};
  const std::array<std::int32_t, 2> n{9, 8};
  const std::vector<double> y = sample<2>(x_min, x_max, n, [](auto x) { return poly2(x[0], x[1]); });
  SplineData2D spl;
  construct_splines_2d(x_min, x_max, y, n, {5, 5}, {false, false}, spl);

  const std::size_t m = 200;
  std::vector<double> x(2 * m), v(m), dv(2 * m);
  for (std::size_t p = 0; p < m; ++p) {
    x[2 * p] = uniform(x_min[0], x_max[0]);
    x[2 * p + 1] = uniform(x_min[1], x_max[1]);
  }
  evaluate_splines_2d_many_der(spl, x, v, dv);
  for (std::size_t p = 0; p < m; ++p) {
    const double a = x[2 * p], b = x[2 * p + 1];
    const auto g = poly2_gradient(a, b);
    EXPECT_NEAR(v[p], poly2(a, b), 1e-12) << a << " " << b;
    EXPECT_NEAR(dv[2 * p], g[0], 1e-11) << a << " " << b;
    EXPECT_NEAR(dv[2 * p + 1], g[1], 1e-11) << a << " " << b;
  }
}

// A smooth doubly periodic function (periods 2*pi and 2*pi/5, as for a field
// with five periods) is reproduced closely by every order combination. The
// bounds follow the interpolation error h^(order+1) of the lowest order with
// h*(wave number) = 2*pi/64 per direction; the gradient loses one power.
TEST(Spline2D, PeriodicTrigonometricFunction) {
  const int nfp = 5;
  auto f = [&](double th, double ph) { return std::exp(0.3 * std::cos(th)) * (1.0 + 0.2 * std::sin(nfp * ph - th)); };
  auto grad = [&](double th, double ph) {
    const double e = std::exp(0.3 * std::cos(th));
    const double s = 1.0 + 0.2 * std::sin(nfp * ph - th);
    const double c = 0.2 * std::cos(nfp * ph - th);
    return std::array<double, 2>{-0.3 * std::sin(th) * e * s - e * c, e * c * nfp};
  };
  struct mixed {
    std::array<std::int32_t, 2> order;
  };
  const mixed cases[] = {{{5, 5}}, {{3, 3}}, {{4, 4}}, {{3, 5}}, {{5, 4}}};
  const std::array<double, 2> x_min{0.0, 0.0}, x_max{2 * pi, 2 * pi / nfp};
  const std::array<std::int32_t, 2> n{66, 66};  // 65 intervals: odd, as the periodic quartic needs
  const std::vector<double> y = sample<2>(x_min, x_max, n, [&](auto x) { return f(x[0], x[1]); });
  for (const mixed& c : cases) {
    SCOPED_TRACE(std::to_string(c.order[0]) + "," + std::to_string(c.order[1]));
    SplineData2D spl;
    construct_splines_2d(x_min, x_max, y, n, c.order, {true, true}, spl);
    const int lowest = std::min(c.order[0], c.order[1]);
    const double kh = 2 * pi / 65;
    const double value_bound = 10.0 * std::pow(kh, lowest + 1);
    const double gradient_bound = 10.0 * nfp * std::pow(kh, lowest);
    for (int p = 0; p < 300; ++p) {
      // Points over several periods in both directions and on both sides.
      const std::array<double, 2> x{uniform(-3 * pi, 5 * pi), uniform(-pi, 2 * pi)};
      double v;
      std::array<double, 2> dv;
      evaluate_splines_2d_der(spl, x, v, dv);
      const auto g = grad(x[0], x[1]);
      EXPECT_NEAR(v, f(x[0], x[1]), value_bound);
      EXPECT_NEAR(dv[0], g[0], gradient_bound);
      EXPECT_NEAR(dv[1], g[1], gradient_bound);
    }
  }
}

// At every grid node the value is the sample; at the far corner of a regular
// range as well (the last cell at t = h).
TEST(Spline2D, ReturnsTheSampleAtEveryNode) {
  const std::array<double, 2> x_min{0.1, -0.4}, x_max{1.3, 0.9};
  const std::array<std::int32_t, 2> n{10, 7};
  // Periodic along x2 over the range, so that the data also suit a periodic build.
  const std::vector<double> y = sample<2>(x_min, x_max, n, [&](auto x) {
    return std::sin(2 * x[0]) * std::exp(std::cos(2 * pi * (x[1] - x_min[1]) / (x_max[1] - x_min[1])));
  });
  for (const std::array<bool, 2> periodic : {std::array<bool, 2>{false, false}, {false, true}}) {
    SplineData2D spl;
    construct_splines_2d(x_min, x_max, y, n, {4, 3}, periodic, spl);
    for (int i2 = 0; i2 < n[1]; ++i2) {
      for (int i1 = 0; i1 < n[0]; ++i1) {
        double v;
        evaluate_splines_2d(spl, {x_min[0] + i1 * spl.h_step[0], x_min[1] + i2 * spl.h_step[1]}, v);
        EXPECT_NEAR(v, y[static_cast<std::size_t>(i1 + n[0] * i2)], 1e-13) << i1 << " " << i2;
      }
    }
  }
}

// The single-point forms run the same computation as the many-point forms.
TEST(Spline2D, SingleAndManyPointFormsAgree) {
  const std::array<double, 2> x_min{0.0, 0.0}, x_max{2 * pi, pi};
  const std::array<std::int32_t, 2> n{21, 15};
  const std::vector<double> y =
      sample<2>(x_min, x_max, n, [](auto x) { return std::cos(x[0]) * std::cos(2 * x[1]); });
  SplineData2D spl;
  construct_splines_2d(x_min, x_max, y, n, {5, 3}, {true, false}, spl);
  const std::size_t m = 64;
  std::vector<double> x(2 * m), v(m), vd(m), dv(2 * m);
  for (double& c : x) c = uniform(-4.0, 8.0);
  evaluate_splines_2d_many(spl, x, v);
  evaluate_splines_2d_many_der(spl, x, vd, dv);
  for (std::size_t p = 0; p < m; ++p) {
    double v1, v2;
    std::array<double, 2> d2;
    evaluate_splines_2d(spl, {x[2 * p], x[2 * p + 1]}, v1);
    evaluate_splines_2d_der(spl, {x[2 * p], x[2 * p + 1]}, v2, d2);
    EXPECT_EQ(v1, v[p]);
    EXPECT_EQ(v2, vd[p]);
    EXPECT_EQ(d2[0], dv[2 * p]);
    EXPECT_EQ(d2[1], dv[2 * p + 1]);
    // The value carries no rounding of the derivative's recurrence.
    EXPECT_EQ(v[p], vd[p]);
  }
  // The form for many single points in a row, after one check of the record.
  check_splines_2d(spl);
  for (std::size_t p = 0; p < m; ++p) EXPECT_EQ(evaluate_splines_2d_value(spl, x[2 * p], x[2 * p + 1]), v[p]);
}

// ---------------------------------------------------------------------------
// Three dimensions

TEST(Spline3D, RegularQuinticReproducesAPolynomialWithSecondDerivatives) {
  const std::array<double, 3> x_min{-1.0, 0.5, -0.5}, x_max{1.0, 1.7, 0.8};
  const std::array<std::int32_t, 3> n{7, 6, 8};
  const std::vector<double> y =
      sample<3>(x_min, x_max, n, [](auto x) { return poly3(x[0], x[1], x[2]).y; });
  SplineData3D spl;
  construct_splines_3d(x_min, x_max, y, n, {5, 5, 5}, {false, false, false}, spl);

  const std::size_t m = 100;
  std::vector<double> x(3 * m), v(m), dv(3 * m), d2v(6 * m);
  for (std::size_t p = 0; p < m; ++p) {
    for (std::size_t j = 0; j < 3; ++j) x[3 * p + j] = uniform(x_min[j] - 0.2, x_max[j] + 0.2);
  }
  evaluate_splines_3d_many_der2(spl, x, v, dv, d2v);
  // Rounding bounds as in one dimension, for offsets up to one step outside.
  for (std::size_t p = 0; p < m; ++p) {
    const value_grad_hess e = poly3(x[3 * p], x[3 * p + 1], x[3 * p + 2]);
    EXPECT_NEAR(v[p], e.y, 1e-10);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(dv[3 * p + j], e.dy[j], 1e-9) << "d" << j + 1;
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(d2v[6 * p + j], e.d2y[j], 1e-8) << "d2 entry " << j;
  }

  // The single-point forms and the lower-derivative forms give the same numbers.
  const std::array<double, 3> point{x[0], x[1], x[2]};
  double y0, y1, y2;
  std::array<double, 3> g1, g2;
  std::array<double, 6> h2;
  evaluate_splines_3d(spl, point, y0);
  evaluate_splines_3d_der(spl, point, y1, g1);
  evaluate_splines_3d_der2(spl, point, y2, g2, h2);
  EXPECT_EQ(y2, v[0]);
  for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(h2[j], d2v[j]);
  EXPECT_NEAR(y0, y2, 1e-14);
  EXPECT_NEAR(y1, y2, 1e-14);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(g1[j], g2[j], 1e-13);
  std::vector<double> vm(m), dvm(3 * m);
  evaluate_splines_3d_many(spl, x, vm);
  evaluate_splines_3d_many_der(spl, x, v, dvm);
  for (std::size_t p = 0; p < m; ++p) {
    EXPECT_NEAR(vm[p], v[p], 1e-14);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(dvm[3 * p + j], dv[3 * p + j], 1e-13);
  }
}

// Mixed orders and periodicity on a smooth function: value, gradient and the
// six second derivatives in their documented order. Bounds as in 2D.
TEST(Spline3D, MixedOrdersAndPeriodicityWithSecondDerivatives) {
  auto f = [](double a, double b, double c) { return std::sin(a) * std::exp(0.5 * b) * std::cos(2 * c); };
  auto hess = [](double a, double b, double c) {
    const double s = std::sin(a), co = std::cos(a), e = std::exp(0.5 * b), s2 = std::sin(2 * c),
                 c2 = std::cos(2 * c);
    return std::array<double, 6>{-s * e * c2, 0.5 * co * e * c2, -2 * co * e * s2,
                                 0.25 * s * e * c2, -s * e * s2, -4 * s * e * c2};
  };
  const std::array<double, 3> x_min{0.0, -0.5, 0.0}, x_max{2 * pi, 0.5, pi};
  const std::array<std::int32_t, 3> n{41, 21, 41};
  const std::vector<double> y = sample<3>(x_min, x_max, n, [&](auto x) { return f(x[0], x[1], x[2]); });
  SplineData3D spl;
  construct_splines_3d(x_min, x_max, y, n, {5, 4, 3}, {true, false, true}, spl);
  const double kh = 2 * pi / 40 * 2;  // the fastest direction: wave number 2
  for (int p = 0; p < 100; ++p) {
    const std::array<double, 3> x{uniform(-2 * pi, 4 * pi), uniform(-0.5, 0.5), uniform(-pi, 2 * pi)};
    double v;
    std::array<double, 3> dv;
    std::array<double, 6> d2v;
    evaluate_splines_3d_der2(spl, x, v, dv, d2v);
    EXPECT_NEAR(v, f(x[0], x[1], x[2]), 10 * std::pow(kh, 4));
    const std::array<double, 6> e = hess(x[0], x[1], x[2]);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(d2v[j], e[j], 40 * std::pow(kh, 2)) << "entry " << j;
  }
}

// ---------------------------------------------------------------------------
// Record lifetime

TEST(SplineRecords, CopiesAreDeepAndIndependent) {
  const std::array<double, 2> x_min{0.0, 0.0}, x_max{1.0, 1.0};
  const std::array<std::int32_t, 2> n{8, 8};
  const std::vector<double> y = sample<2>(x_min, x_max, n, [](auto x) { return x[0] + 2 * x[1] * x[1]; });
  SplineData2D original;
  construct_splines_2d(x_min, x_max, y, n, {5, 5}, {false, false}, original);
  double before;
  evaluate_splines_2d(original, {0.3, 0.6}, before);

  SplineData2D copy = original;
  SplineData2D assigned;
  assigned = original;
  EXPECT_NE(copy.coeff.data(), original.coeff.data());
  SplineData2D& alias = copy;
  copy = alias;  // assignment to itself leaves the record alone

  // Rebuild the original from other data, then release it: the copies keep theirs.
  const std::vector<double> other = sample<2>(x_min, x_max, n, [](auto x) { return -x[0]; });
  construct_splines_2d(x_min, x_max, other, n, {5, 5}, {false, false}, original);
  destroy_splines_2d(original);
  for (const SplineData2D* s : {&copy, &assigned}) {
    double v;
    evaluate_splines_2d(*s, {0.3, 0.6}, v);
    EXPECT_EQ(v, before);
  }
}

TEST(SplineRecords, RebuildReplacesTheCoefficientsAndDestroyReleasesThem) {
  SplineData3D spl;
  destroy_splines_3d(spl);  // nothing to release
  EXPECT_TRUE(spl.coeff.empty());

  const std::array<double, 3> x_min{0, 0, 0}, x_max{1, 1, 1};
  construct_splines_3d(x_min, x_max,
                       sample<3>(x_min, x_max, {6, 6, 6}, [](auto) { return 1.0; }), {6, 6, 6},
                       {5, 5, 5}, {false, false, false}, spl);
  construct_splines_3d(x_min, x_max,
                       sample<3>(x_min, x_max, {4, 5, 3}, [](auto x) { return x[0] + x[1] + x[2]; }),
                       {4, 5, 3}, {3, 3, 3}, {false, false, false}, spl);
  EXPECT_EQ(spl.coeff.size(), 4u * 4u * 4u * 4u * 5u * 3u);
  EXPECT_EQ(spl.num_points, (std::array<std::int32_t, 3>{4, 5, 3}));
  double v;
  evaluate_splines_3d(spl, {0.5, 0.25, 1.0}, v);
  EXPECT_NEAR(v, 1.75, 1e-14);

  destroy_splines_3d(spl);
  EXPECT_TRUE(spl.coeff.empty());
  EXPECT_EQ(spl.coeff.capacity(), 0u);
  EXPECT_EQ(spl.order, (std::array<std::int32_t, 3>{3, 3, 3}));  // scalar fields stay
}

TEST(SplineRecords, EvaluationAllocatesNothing) {
  const std::array<double, 3> x_min{0, 0, 0}, x_max{1, 1, 1};
  SplineData3D s3;
  construct_splines_3d(x_min, x_max, sample<3>(x_min, x_max, {7, 7, 7}, [](auto x) { return x[0] * x[1]; }),
                       {7, 7, 7}, {5, 4, 3}, {true, false, true}, s3);
  SplineData2D s2;
  construct_splines_2d({0, 0}, {1, 1}, sample<2>({0.0, 0.0}, {1.0, 1.0}, {9, 9}, [](auto x) { return x[0]; }),
                       {9, 9}, {5, 5}, {true, true}, s2);
  SplineData1D s1;
  construct_splines_1d(0, 1, std::vector<double>(9, 2.0), 4, false, s1);
  std::vector<double> x(30, 0.3), y(10), dy(30), d2y(60);
  double v, d, dd;
  std::array<double, 2> g2;
  std::array<double, 3> g3;
  std::array<double, 6> h3;

  allocations = 0;
  count_allocations = true;
  evaluate_splines_1d_der2(s1, 0.3, v, d, dd);
  evaluate_splines_1d_many_der2(s1, std::span(x).first(10), y, dy, d2y);
  evaluate_splines_2d_der(s2, {0.3, 0.4}, v, g2);
  evaluate_splines_2d_many_der(s2, std::span(x).first(20), y, dy);
  evaluate_splines_3d_der2(s3, {0.3, 0.4, 0.5}, v, g3, h3);
  evaluate_splines_3d_many_der2(s3, x, y, dy, d2y);
  count_allocations = false;
  EXPECT_EQ(allocations, 0);
}

TEST(SplineRecords, DispWritesTheDescription) {
  SplineData3D spl;
  spl.order = {5, 4, 3};
  spl.num_points = {10, 20, 30};
  spl.periodic = {true, false, true};
  spl.x_min = {0.0, 0.0, 0.0};
  spl.h_step = {1.0, 0.5, 0.25};
  testing::internal::CaptureStdout();
  disp_3d(spl);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " SplineData3D\n"
            "   order =            5           4           3\n"
            "   num_points =           10          20          30\n"
            "   periodic =  T F T\n"
            "   x_min =    0.0000000000000000        0.0000000000000000        0.0000000000000000     \n"
            "   x_max =    9.0000000000000000        9.5000000000000000        7.2500000000000000     \n"
            "   h_step =    1.0000000000000000       0.50000000000000000       0.25000000000000000     \n");
}

// ---------------------------------------------------------------------------
// Misuse ends the process with a message instead of touching memory it must not.

std::string fatal_text(const std::function<void()>& call) {
  scoped_throwing_mode throwing;
  try {
    call();
  } catch (const fatal_error& error) {
    EXPECT_EQ(error.exit_status(), 1);
    EXPECT_EQ(error.form(), failure_form::message_lines);
    return error.what();
  }
  ADD_FAILURE() << "the call returned";
  return {};
}

TEST(SplineRecords, EvaluatingWithoutCoefficientsFails) {
  const SplineData1D s1;
  const SplineData2D s2;
  SplineData3D s3;
  construct_splines_3d({0, 0, 0}, {1, 1, 1}, std::vector<double>(27, 1.0), {3, 3, 3}, {3, 3, 3},
                       {false, false, false}, s3);
  destroy_splines_3d(s3);
  double v, d, dd;
  std::array<double, 2> g2;
  std::array<double, 3> g3;
  std::array<double, 6> h3;
  std::vector<double> x(6), out(36);
  const std::vector<std::function<void()>> calls = {
      [&] { evaluate_splines_1d(s1, 0.5, v); },
      [&] { evaluate_splines_1d_der2(s1, 0.5, v, d, dd); },
      [&] { evaluate_splines_1d_many_der(s1, x, out, out); },
      [&] { evaluate_splines_2d(s2, {0.5, 0.5}, v); },
      [&] { evaluate_splines_2d_der(s2, {0.5, 0.5}, v, g2); },
      [&] { evaluate_splines_2d_many_der(s2, x, out, out); },
      [&] { evaluate_splines_3d_der2(s3, {0.5, 0.5, 0.5}, v, g3, h3); },
      [&] { evaluate_splines_3d_many(s3, x, out); },
  };
  for (const auto& call : calls) {
    EXPECT_NE(fatal_text(call).find("the spline has no coefficients"), std::string::npos);
  }
  // Fields altered so that they no longer describe the coefficients.
  SplineData2D altered;
  construct_splines_2d({0, 0}, {1, 1}, std::vector<double>(36, 1.0), {6, 6}, {5, 5}, {false, false}, altered);
  altered.num_points[1] = 7;
  EXPECT_EQ(fatal_text([&] { evaluate_splines_2d(altered, {0.5, 0.5}, v); }),
            "evaluate_splines_2d: the spline's orders and point counts do not match its coefficients");
}

TEST(SplineRecords, ManyPointArraysMustMatch) {
  SplineData2D s2;
  construct_splines_2d({0, 0}, {1, 1}, std::vector<double>(36, 1.0), {6, 6}, {5, 5}, {false, false}, s2);
  SplineData3D s3;
  construct_splines_3d({0, 0, 0}, {1, 1, 1}, std::vector<double>(27, 1.0), {3, 3, 3}, {3, 3, 3},
                       {false, false, false}, s3);
  SplineData1D s1;
  construct_splines_1d(0, 1, std::vector<double>(4, 1.0), 3, false, s1);
  std::vector<double> x(12), y(4), dy(12), d2y(24), small(3);  // 4 points in 3D, 6 in 2D
  EXPECT_NE(fatal_text([&] { evaluate_splines_2d_many(s2, std::span(x).first(7), y); }).find("2 coordinates"),
            std::string::npos);
  EXPECT_NE(fatal_text([&] { evaluate_splines_2d_many_der(s2, std::span(x).first(8), y, small); }).find("output dy holds"),
            std::string::npos);
  EXPECT_NE(fatal_text([&] { evaluate_splines_3d_many_der2(s3, x, small, dy, d2y); }).find("output y holds"),
            std::string::npos);
  EXPECT_NE(fatal_text([&] { evaluate_splines_3d_many_der2(s3, x, y, dy, small); }).find("d2y"),
            std::string::npos);
  EXPECT_NE(fatal_text([&] { evaluate_splines_1d_many_der2(s1, std::span(x).first(4), y, small, y); }).find("dy"),
            std::string::npos);
  // Exactly sized arrays are fine, and larger outputs too.
  scoped_throwing_mode throwing;
  EXPECT_NO_THROW(evaluate_splines_3d_many_der2(s3, x, y, dy, d2y));
  EXPECT_NO_THROW(evaluate_splines_2d_many_der(s2, std::span(x).first(8), y, std::span(dy).first(8)));
}

TEST(SplineRecords, ConstructionRejectsWhatTheBuildersCannotHandle) {
  SplineData2D spl;
  construct_splines_2d({0, 0}, {1, 1}, std::vector<double>(36, 2.0), {6, 6}, {5, 5}, {false, false}, spl);
  const SplineData2D kept = spl;
  struct bad_case {
    std::array<std::int32_t, 2> shape;
    std::array<std::int32_t, 2> order;
    std::array<bool, 2> periodic;
    std::array<double, 2> x_max;
    const char* message;
  };
  const bad_case cases[] = {
      {{6, 6}, {2, 5}, {false, false}, {1, 1}, "spline order must be 3, 4 or 5"},
      {{6, 6}, {5, 6}, {false, false}, {1, 1}, "spline order must be 3, 4 or 5"},
      {{6, 5}, {5, 5}, {false, false}, {1, 1}, "needs at least"},
      {{4, 9}, {4, 3}, {false, false}, {1, 1}, "needs at least"},
      {{2, 18}, {3, 3}, {true, false}, {1, 1}, "needs at least"},
      {{6, 6}, {5, 5}, {false, false}, {0, 1}, "x_max must differ from x_min"},
      {{6, 7}, {5, 5}, {false, false}, {1, 1}, "the sample array holds"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string text = fatal_text([&] {
      construct_splines_2d({0, 0}, c.x_max, std::vector<double>(36, 1.0), c.shape, c.order, c.periodic, spl);
    });
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(spl.coeff, kept.coeff);  // the record is left as it was
  }
  SplineData1D one;
  EXPECT_NE(fatal_text([&] { construct_splines_1d(0, 1, std::vector<double>(1, 1.0), 3, false, one); })
                .find("needs at least"),
            std::string::npos);
}

}  // namespace
}  // namespace mivo
