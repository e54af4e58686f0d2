#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

constexpr double pi = std::numbers::pi;

// Coefficient array coeff(0:order, 1:n), one column of order+1 values per point.
struct spline {
  int order;
  int n;
  double h;
  std::vector<double> coeff;
  double at(int k, int i) const { return coeff[static_cast<std::size_t>(i * (order + 1) + k)]; }
};

double binomial(int k, int j) {
  double b = 1.0;
  for (int m = 1; m <= j; ++m) b = b * (k - j + m) / m;
  return b;
}

// j-th Taylor coefficient (derivative / j!) at offset t of piece i (zero-based).
double piece_coefficient(const spline& s, int i, int j, double t) {
  double sum = 0.0;
  for (int k = s.order; k >= j; --k) sum = sum * t + binomial(k, j) * s.at(k, i);
  return sum;
}

// Builds through the order dispatchers, from samples of f at x0 + i*h.
spline build(int order, bool periodic, int n, double x0, double h,
             const std::function<double(double)>& f) {
  spline s{order, n, h, std::vector<double>(static_cast<std::size_t>((order + 1) * n), 0.0)};
  for (int i = 0; i < n; ++i) s.coeff[static_cast<std::size_t>(i * (order + 1))] = f(x0 + i * h);
  if (periodic) s.coeff[static_cast<std::size_t>((n - 1) * (order + 1))] = s.coeff[0];
  if (periodic) {
    spl_per(order, n, h, s.coeff);
  } else {
    spl_reg(order, n, h, s.coeff);
  }
  return s;
}

double max_abs_sample(const spline& s) {
  double m = 0.0;
  for (int i = 0; i < s.n; ++i) m = std::max(m, std::fabs(s.at(0, i)));
  return m;
}

// A smooth function with one period over the grid, and a smooth non-periodic one.
std::function<double(double)> periodic_function(double x0, double period) {
  return [=](double x) {
    const double u = 2.0 * pi * (x - x0) / period;
    return std::cos(u) + 0.3 * std::sin(2.0 * u + 0.2) + 0.1;
  };
}
double regular_function(double x) { return std::exp(0.7 * x) * std::sin(2.0 * x); }

struct builder_case {
  int order;
  bool periodic;
  int n;
};

std::string describe(const builder_case& c) {
  return "order " + std::to_string(c.order) + (c.periodic ? " periodic" : " regular") + " n " +
         std::to_string(c.n);
}

// Every builder, at its smallest point count and at larger ones. The periodic
// quartic appears here only with an odd number of intervals (n even), where it
// is a smooth periodic spline.
const builder_case smooth_cases[] = {
    {3, false, 2}, {3, false, 3}, {3, false, 9},  {3, false, 40}, {4, false, 5},
    {4, false, 6}, {4, false, 9}, {4, false, 40}, {5, false, 6},  {5, false, 7},
    {5, false, 9}, {5, false, 40}, {3, true, 3},  {3, true, 4},   {3, true, 5},
    {3, true, 17}, {4, true, 4},  {4, true, 6},   {4, true, 16},  {4, true, 40},
    {5, true, 3},  {5, true, 4},  {5, true, 5},   {5, true, 17},  {5, true, 40},
};

// The spline meets every sample, and its derivatives up to order-1 are
// continuous at every interior node; for periodic splines also across the end
// of the period. Compared in unit-step terms (coefficient k times h^k).
TEST(SplineBuilders, InterpolateAndAreContinuousAtEveryNode) {
  for (const builder_case& c : smooth_cases) {
    SCOPED_TRACE(describe(c));
    const double x0 = -0.4;
    const double h = 1.7 / (c.n - 1);
    const auto f = c.periodic ? periodic_function(x0, (c.n - 1) * h)
                              : std::function<double(double)>(regular_function);
    const spline s = build(c.order, c.periodic, c.n, x0, h, f);
    const double tol = 1e-13 * std::max(1.0, max_abs_sample(s));

    for (int i = 0; i + 1 < c.n; ++i) {
      EXPECT_NEAR(piece_coefficient(s, i, 0, h), s.at(0, i + 1), tol) << "piece " << i + 1;
      const bool interior = i + 1 < c.n - 1;
      const int next = interior ? i + 1 : 0;  // the period end meets the first node
      if (!interior && !c.periodic) continue;
      for (int j = 1; j < c.order; ++j) {
        EXPECT_NEAR(piece_coefficient(s, i, j, h) * std::pow(h, j), s.at(j, next) * std::pow(h, j),
                    tol)
            << "derivative " << j << " at node " << i + 2;
      }
    }
  }
}

// Periodic splines repeat the first point's coefficients at the last point.
TEST(SplineBuilders, PeriodicLastPointRepeatsTheFirst) {
  for (const builder_case& c : smooth_cases) {
    if (!c.periodic) continue;
    SCOPED_TRACE(describe(c));
    const double h = 0.25;
    const spline s = build(c.order, true, c.n, 0.0, h, periodic_function(0.0, (c.n - 1) * h));
    for (int k = 0; k <= c.order; ++k) {
      EXPECT_NEAR(s.at(k, c.n - 1) * std::pow(h, k), s.at(k, 0) * std::pow(h, k), 1e-13)
          << "row " << k;
    }
  }
}

// The regular quartic and quintic take the last point from the Taylor
// continuation of the last piece (the value and the derivatives the piece
// reaches there, apart from the highest ones that the end conditions fix).
TEST(SplineBuilders, RegularLastPointContinuesTheLastPiece) {
  for (const builder_case& c : smooth_cases) {
    if (c.periodic || c.order == 3) continue;
    SCOPED_TRACE(describe(c));
    const double h = 1.7 / (c.n - 1);
    const spline s = build(c.order, false, c.n, -0.4, h, regular_function);
    for (int j = 0; j <= c.order - 2; ++j) {
      EXPECT_NEAR(piece_coefficient(s, c.n - 2, j, h) * std::pow(h, j),
                  s.at(j, c.n - 1) * std::pow(h, j), 1e-13 * max_abs_sample(s))
          << "row " << j;
    }
    EXPECT_EQ(s.at(c.order, c.n - 1), s.at(c.order, c.n - 2));
  }
}

// A regular quartic reproduces every polynomial of degree <= 4 and a regular
// quintic every one of degree <= 5: each coefficient at each node is the
// polynomial's Taylor coefficient there, the last node included.
TEST(SplineBuilders, RegularQuarticAndQuinticReproducePolynomials) {
  struct poly_case {
    int order;
    int degree;
    int n;
  };
  const poly_case cases[] = {{4, 4, 5}, {4, 4, 8}, {4, 4, 30}, {4, 2, 12},
                             {5, 5, 6}, {5, 5, 9}, {5, 5, 30}, {5, 3, 12}};
  const double a[] = {1.0, 0.5, -0.3, 0.2, -0.7, 0.11};  // p(x) = sum a_k x^k
  for (const poly_case& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + " degree " + std::to_string(c.degree) +
                 " n " + std::to_string(c.n));
    auto taylor = [&](double x, int j) {
      double sum = 0.0;
      for (int k = c.degree; k >= j; --k) sum = sum * x + binomial(k, j) * a[k];
      return sum;
    };
    const double x0 = -0.4;
    const double h = 0.37;
    const spline s = build(c.order, false, c.n, x0, h, [&](double x) { return taylor(x, 0); });
    const double tol = 1e-12 * max_abs_sample(s);
    for (int i = 0; i < c.n; ++i) {
      const double x = x0 + i * h;
      for (int j = 0; j <= c.order; ++j) {
        EXPECT_NEAR(s.at(j, i) * std::pow(h, j), taylor(x, j) * std::pow(h, j), tol)
            << "coefficient " << j << " at node " << i + 1;
      }
    }
  }
}

// Interpolation error on smooth data falls like h^(order+1); the natural cubic
// only like h^2, because its end condition c = 0 is wrong for general data.
TEST(SplineBuilders, ConvergeAtTheirOrder) {
  struct rate_case {
    int order;
    bool periodic;
    double expected_rate;
  };
  const rate_case cases[] = {{3, false, 2.0}, {4, false, 5.0}, {5, false, 6.0},
                             {3, true, 4.0},  {4, true, 5.0},  {5, true, 6.0}};
  for (const rate_case& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + (c.periodic ? " periodic" : " regular"));
    const double x0 = 0.3;
    const double length = 2.0;
    const auto f = c.periodic ? periodic_function(x0, length)
                              : std::function<double(double)>(regular_function);
    double error[2];
    const int intervals[2] = {31, 63};  // odd, as the periodic quartic needs
    for (int r = 0; r < 2; ++r) {
      const int n = intervals[r] + 1;
      const double h = length / intervals[r];
      const spline s = build(c.order, c.periodic, n, x0, h, f);
      error[r] = 0.0;
      for (int i = 0; i + 1 < n; ++i) {
        for (double fraction : {0.25, 0.5, 0.75}) {
          const double t = fraction * h;
          error[r] = std::max(error[r], std::fabs(piece_coefficient(s, i, 0, t) - f(x0 + i * h + t)));
        }
      }
    }
    const double rate = std::log(error[0] / error[1]) / std::log(63.0 / 31.0);
    EXPECT_GT(rate, c.expected_rate - 0.3) << "errors " << error[0] << " " << error[1];
  }
}

TEST(NaturalCubic, EndsAreNaturalAndLastPointIsZero) {
  const int n = 11;
  const double h = 0.3;
  std::vector<double> y(n), b(n), c(n), d(n);
  for (int i = 0; i < n; ++i) y[i] = regular_function(i * h) + 0.2 * i * i;
  splreg(n, h, y, b, c, d);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[n - 1], 0.0);
  EXPECT_EQ(b[n - 1], 0.0);
  EXPECT_EQ(d[n - 1], 0.0);
  // The first piece ends with zero curvature at x_1, so its second derivative
  // at x_2 is 6*d_1*h, matching 2*c_2.
  EXPECT_NEAR(6.0 * d[0] * h, 2.0 * c[1], 1e-12);
}

TEST(NaturalCubic, TwoPointsGiveTheStraightLine) {
  const std::vector<double> y = {1.5, -0.5};
  std::vector<double> b(2, 9.0), c(2, 9.0), d(2, 9.0);
  splreg(2, 0.5, y, b, c, d);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(b[0], -4.0);
  EXPECT_EQ(b[1], 0.0);
  EXPECT_EQ(d[1], 0.0);
}

TEST(NaturalCubic, ReproducesStraightLines) {
  const int n = 7;
  const double h = 0.4;
  std::vector<double> y(n), b(n), c(n), d(n);
  for (int i = 0; i < n; ++i) y[i] = 2.0 - 3.0 * i * h;
  splreg(n, h, y, b, c, d);
  for (int i = 0; i + 1 < n; ++i) {
    EXPECT_NEAR(b[i], -3.0, 1e-13);
    EXPECT_NEAR(c[i], 0.0, 1e-13);
    EXPECT_NEAR(d[i], 0.0, 1e-13);
  }
}

// The factor of the cyclic 4-1 matrix, multiplied out, gives the matrix back
// (for a period of two intervals the neighbour and the corner coincide).
TEST(PeriodicCubic, CholeskyFactorOfTheCyclicMatrix) {
  for (int n : {3, 4, 5, 6, 12}) {
    SCOPED_TRACE("n " + std::to_string(n));
    const int m = n - 1;
    std::vector<double> g1(n, 0.0), g2(n, 0.0), g3(n, 0.0);
    spfper(n, g1, g2, g3);
    std::vector<double> l(static_cast<std::size_t>(m * m), 0.0);  // row-major L
    auto el = [&](int r, int col) -> double& { return l[static_cast<std::size_t>(r * m + col)]; };
    for (int i = 0; i < m; ++i) el(i, i) = g1[i];
    for (int i = 0; i + 1 < m - 1; ++i) el(i + 1, i) = g2[i];
    for (int i = 0; i < m - 1; ++i) el(m - 1, i) = g3[i];
    for (int r = 0; r < m; ++r) {
      for (int col = 0; col < m; ++col) {
        double product = 0.0;
        for (int k = 0; k < m; ++k) product += el(r, k) * el(col, k);
        double expected = r == col ? 4.0 : 0.0;
        if (std::abs(r - col) == 1) expected += 1.0;
        if (std::abs(r - col) == m - 1) expected += 1.0;  // the corners
        EXPECT_NEAR(product, expected, 1e-14) << "entry " << r << ", " << col;
      }
    }
  }
}

// With an even number of intervals in the period the system of the periodic
// quartic is singular: its derivatives come out far worse than a cubic's on
// the same grid. Such a spline is refused, by the packed builder and the line
// builder alike; on odd counts the quartic beats the cubic.
TEST(PeriodicQuartic, EvenNumberOfIntervalsIsRefusedOddBeatsTheCubic) {
  for (int n : {3, 5, 9, 33}) {
    SCOPED_TRACE("n " + std::to_string(n));
    std::vector<double> coeff(static_cast<std::size_t>(5 * n), 1.0);
    const std::string text =
        "spl_per: a periodic spline of order 4 needs an odd number of intervals, it has " + std::to_string(n - 1) +
        "; use order 3 or 5";
    for (const auto& lines : {testing_support::fatal_lines([&] { spl_per(4, n, 0.2, coeff); }),
                              testing_support::fatal_lines([&] { spl_line_builder(4, true, n, 0.2); })}) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines.front().find(text), std::string::npos) << lines.front();
    }
  }
  const auto worst_slope_error = [](int order, int n) {
    const double h = 2.0 * std::numbers::pi / (n - 1);
    const spline s = build(order, true, n, 0.0, h, [](double x) { return std::sin(3.0 * x) + std::cos(5.0 * x); });
    double worst = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
      const double x = (i + 0.5) * h;
      const double slope = 3.0 * std::cos(3.0 * x) - 5.0 * std::sin(5.0 * x);
      worst = std::max(worst, std::abs(piece_coefficient(s, i, 1, 0.5 * h) - slope));
    }
    return worst;
  };
  for (int n : {26, 42}) EXPECT_LT(worst_slope_error(4, n), worst_slope_error(3, n)) << n;
}

// An unsupported order prints one line and leaves every row as it was.
TEST(SplineBuilders, WrongOrderPrintsAndLeavesTheArrayUnchanged) {
  for (int order : {0, 1, 2, 6, 7}) {
    for (bool periodic : {false, true}) {
      SCOPED_TRACE("order " + std::to_string(order) + (periodic ? " periodic" : " regular"));
      const int n = 8;
      std::vector<double> coeff(static_cast<std::size_t>((order + 1) * n));
      for (std::size_t i = 0; i < coeff.size(); ++i) coeff[i] = 0.5 + static_cast<double>(i);
      const std::vector<double> before = coeff;
      testing::internal::CaptureStdout();
      if (periodic) {
        spl_per(order, n, 0.1, coeff);
      } else {
        spl_reg(order, n, 0.1, coeff);
      }
      EXPECT_EQ(testing::internal::GetCapturedStdout(), " wrong spline order\n");
      EXPECT_EQ(coeff, before);
    }
  }
}

// Fewer points than an order needs, or arrays shorter than the points, are
// rejected before anything is read or written.
TEST(SplineBuilders, RejectTooFewPointsAndShortArrays) {
  scoped_throwing_mode throwing;
  for (const builder_case& c : std::vector<builder_case>{
           {3, false, 1}, {4, false, 4}, {5, false, 5}, {3, true, 2}, {4, true, 2}, {5, true, 2}}) {
    SCOPED_TRACE(describe(c));
    std::vector<double> coeff(static_cast<std::size_t>((c.order + 1) * 8), 1.0);
    try {
      if (c.periodic) {
        spl_per(c.order, c.n, 0.1, coeff);
      } else {
        spl_reg(c.order, c.n, 0.1, coeff);
      }
      ADD_FAILURE() << "no failure";
    } catch (const fatal_error& error) {
      ASSERT_EQ(error.lines().size(), 1u);
      EXPECT_NE(error.lines()[0].find("needs at least"), std::string::npos) << error.lines()[0];
      EXPECT_EQ(error.exit_status(), 1);
    }
  }

  std::vector<double> short_coeff(6 * 9);
  EXPECT_THROW(spl_reg(5, 10, 0.1, short_coeff), fatal_error);
  std::vector<double> y(10, 1.0), b(10), c(10), d(9);
  EXPECT_THROW(splreg(10, 0.1, y, b, c, d), fatal_error);
  std::vector<double> g(1);
  EXPECT_THROW(spfper(3, g, g, g), fatal_error);
}

// The strided line builder gives to the last bit the coefficients of the
// packed builders, also when the samples come from another array and the
// coefficients of neighbouring lines are interleaved with this one's, and it
// writes nothing but its own line.
TEST(SplineLineBuilder, MatchesThePackedBuildersBitForBit) {
  for (int order : {3, 4, 5}) {
    for (bool periodic : {false, true}) {
      SCOPED_TRACE("order " + std::to_string(order) + (periodic ? " periodic" : " regular"));
      const int n = 12;
      const double h = 0.37;
      std::vector<double> packed(static_cast<std::size_t>((order + 1) * n), 0.0);
      std::vector<double> samples(static_cast<std::size_t>(3 * n), -1.0);
      for (int i = 0; i < n; ++i) {
        const double y = std::sin(1.3 * i) + 0.1 * i * i;
        const double closed = (periodic && i == n - 1) ? packed[0] : y;
        packed[static_cast<std::size_t>((order + 1) * i)] = closed;
        samples[static_cast<std::size_t>(3 * i)] = closed;
      }
      (periodic ? spl_per : spl_reg)(order, n, h, packed);

      // Rows two apart, nodes 2*(order+1)+1 apart: two lines side by side
      // and one spare value per node, which must stay untouched.
      const std::ptrdiff_t row_stride = 2, node_stride = 2 * (order + 1) + 1;
      std::vector<double> out(static_cast<std::size_t>(node_stride * n), 7.0);
      spl_line_builder builder(order, periodic, n, h);
      for (int repeat = 0; repeat < 2; ++repeat) builder.build(samples.data(), 3, out.data(), row_stride, node_stride);
      for (int i = 0; i < n; ++i) {
        for (int k = 0; k <= order; ++k) {
          EXPECT_EQ(out[static_cast<std::size_t>(i * node_stride + k * row_stride)],
                    packed[static_cast<std::size_t>((order + 1) * i + k)])
              << "node " << i << " power " << k;
          EXPECT_EQ(out[static_cast<std::size_t>(i * node_stride + k * row_stride + 1)], 7.0);
        }
      }
    }
  }
}

// Too few points are refused in the words of spl_reg / spl_per, an order
// without a builder in those of spl_build_rows.
TEST(SplineLineBuilder, RefusesWhatThePackedBuildersRefuse) {
  scoped_throwing_mode throwing;
  struct refusal {
    int order;
    bool periodic;
    int n;
    const char* text;
  };
  for (const refusal& c : {refusal{5, false, 5, "spl_reg: needs at least"},
                           refusal{4, true, 2, "spl_per: needs at least"},
                           refusal{6, false, 20, "spl_build_rows: order must be 3, 4 or 5"}}) {
    try {
      spl_line_builder builder(c.order, c.periodic, c.n, 0.1);
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const fatal_error& error) {
      ASSERT_EQ(error.lines().size(), 1u);
      EXPECT_NE(error.lines()[0].find(c.text), std::string::npos) << error.lines()[0];
    }
  }
}

TEST(SplineBuilders, MinimumPointCounts) {
  EXPECT_EQ(spline_min_points(3, false), 2);
  EXPECT_EQ(spline_min_points(4, false), 5);
  EXPECT_EQ(spline_min_points(5, false), 6);
  for (int order : {3, 4, 5}) EXPECT_EQ(spline_min_points(order, true), 3);
  EXPECT_EQ(spline_min_points(6, false), 0);
}

}  // namespace
}  // namespace mivo
