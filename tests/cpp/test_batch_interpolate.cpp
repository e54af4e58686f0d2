/*
 * Tests for the batch splines, which fit one spline record to many quantities sampled on a shared
 * grid in one or three dimensions and evaluate them all at once. Most tests build a record from
 * samples with each quantity's block stored after the previous one, then compare it with exact
 * polynomials, analytic derivatives or one single-quantity record per quantity. The coefficients
 * store the quantity index fastest. Other tests check that the plain, line-builder and
 * strided-input constructors agree, and that slices at a fixed x1 and records filled one x1 node
 * at a time match the full record. Bad arguments are checked through the exact text of the stop
 * each call raises. The last test counts heap allocations during evaluation and runs one record on
 * several threads.
 */
#include <gtest/gtest.h>

#include <iostream>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"  // evaluation must not touch the heap
#include "interpolate/batch_interpolate_1d.h"
#include "interpolate/batch_interpolate_3d.h"
#include "interpolate/interpolate.h"
#include "interpolate/spline_build_lines.h"
#include "polynomial_test_support.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

// Grids spanning whole periods use this, e.g. [0, 2*pi] for the periodic dimensions.
constexpr double pi = std::numbers::pi;

// The text of the stop that body ends with (in throwing mode).
template <class Body>
std::string stop_text(Body body) {
  // Runs body in throwing mode and captures what it raised; anything other than a stop text fails
  // the check on the next line.
  const testing_support::raised_failure failure = testing_support::failure_of(body);
  EXPECT_EQ(failure.form, failure_form::stop_text);
  // Only the first line is returned, the one the tests compare. With no lines the empty string
  // comes back, and no expected text equals it.
  return failure.lines.empty() ? std::string() : failure.lines.front();
}

// A fixed seed, so the random points and polynomials are the same sequence on each run. Every test
// draws from this one engine, so adding draws to an earlier test shifts the values later tests
// get.
std::mt19937_64 rng(20261215);
// A new distribution is built per call; only the shared engine carries state between calls.
double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

using polynomial = testing_support::quintic;

// A random polynomial of the given degree.
polynomial random_polynomial(int degree) {
  // Value-initialised, so every coefficient above `degree` stays zero. For example, degree 1 gives
  // a0 + a1*x with a2..a5 = 0.
  polynomial p{};
  // Coefficients are drawn in [-1, 1], which keeps values and derivatives of order one on the test
  // ranges, so fixed absolute tolerances fit.
  for (int k = 0; k <= degree; ++k) p.a[k] = uniform(-1.0, 1.0);
  return p;
}

// Samples of nq quantities on n points, point index first: y(i, q) = f(q, x_i).
template <class F>
std::vector<double> samples_1d(double x_min, double x_max, int n, int nq, F f) {
  // Quantity q's n samples are contiguous at y[n*q .. n*q + n - 1], the layout the builders take
  // as shape {n, nq}.
  std::vector<double> y(static_cast<std::size_t>(n * nq));
  for (int q = 0; q < nq; ++q) {
    // x_i runs from x_min at i = 0 to x_max at i = n - 1. With n = 11 on [-0.5, 1.2] the step is
    // 0.17.
    for (int i = 0; i < n; ++i) y[i + n * q] = f(q, x_min + i * (x_max - x_min) / (n - 1));
  }
  return y;
}

// ===========================================================================
// One dimension

TEST(BatchSpline1D, ReproducesPolynomialsUpToItsOrderWithAllDerivatives) {
  // (order, degree reproduced): the natural cubic forces c = 0 at the ends,
  // so it reproduces straight lines only; quartic and quintic reproduce their
  // degree.
  const std::array<std::array<int, 2>, 3> cases{{{3, 1}, {4, 4}, {5, 5}}};
  // Each case fits polynomials of the given degree and demands exact reproduction to rounding.
  // That only works because the degree does not exceed what the order reproduces.
  for (const auto& [order, degree] : cases) {
    const int nq = 3;
    std::vector<polynomial> f;
    for (int q = 0; q < nq; ++q) f.push_back(random_polynomial(degree));
    const double x_min = -0.5, x_max = 1.2;
    SplineBatch1D spl;
    // Eleven points, not periodic. The shape {11, nq} tells the builder how to split the flat
    // samples.
    construct_batch_splines_1d(x_min, x_max,
                               samples_1d(x_min, x_max, 11, nq, [&](int q, double x) { return f[q](x); }),
                               {11, nq}, order, false, spl);
    for (int p = 0; p < 20; ++p) {
      const double x = uniform(x_min, x_max);
      std::vector<double> y(nq), dy(nq), d2y(nq), d3y(nq);
      // The der3 form fills the value and the first three derivatives of every quantity in one
      // call.
      evaluate_batch_splines_1d_der3(spl, x, y, dy, d2y, d3y);
      for (int q = 0; q < nq; ++q) {
        // The tolerances widen by about a factor 100 per derivative, as rounding in the
        // coefficients is amplified by powers of 1/h.
        EXPECT_NEAR(y[q], f[q](x), 1e-12) << "order " << order;
        EXPECT_NEAR(dy[q], f[q](x, 1), 1e-10) << "order " << order;
        EXPECT_NEAR(d2y[q], f[q](x, 2), 1e-8) << "order " << order;
        EXPECT_NEAR(d3y[q], f[q](x, 3), 1e-6) << "order " << order;
      }
    }
  }
}

// Six points is the fewest a non-periodic quintic accepts (see ConstructionChecks). Degrees 2 and
// 3 lie within what order 5 reproduces, so both are exact to rounding.
TEST(BatchSpline1D, SquareAndCubeOnSixPoints) {
  SplineBatch1D spl;
  construct_batch_splines_1d(
      0.0, 1.0, samples_1d(0.0, 1.0, 6, 2, [](int q, double x) { return q == 0 ? x * x : x * x * x; }),
      {6, 2}, 5, false, spl);
  const double x = 0.37;
  // Fixed arrays of two suffice, since each output must hold at least nq = 2 values.
  std::array<double, 2> y, dy, d2y, d3y;
  evaluate_batch_splines_1d_der3(spl, x, y, dy, d2y, d3y);
  EXPECT_NEAR(y[0], x * x, 1e-14);
  EXPECT_NEAR(dy[0], 2 * x, 1e-13);
  EXPECT_NEAR(d2y[0], 2.0, 1e-11);
  EXPECT_NEAR(y[1], x * x * x, 1e-14);
  EXPECT_NEAR(dy[1], 3 * x * x, 1e-13);
  EXPECT_NEAR(d2y[1], 6 * x, 1e-11);
  // Only the cube's third derivative is checked; the square's would be zero.
  EXPECT_NEAR(d3y[1], 6.0, 1e-9);
}

// The batch must give what one single-quantity record per quantity gives:
// the same builder produces the coefficients, only the layout differs.
TEST(BatchSpline1D, AgreesWithSingleQuantityRecords) {
  for (int order = 3; order <= 5; ++order) {
    for (bool periodic : {false, true}) {
      const int n = 12, nq = 4;  // n even: the periodic quartic is smooth too
      const double x_min = 0.3, x_max = 2.0;
      std::vector<double> y = samples_1d(x_min, x_max, n, nq, [](int q, double x) {
        // At x = 0.3 and x = 2.0 the argument is 0 and 2*pi*(q + 1), so each quantity is
        // continuous across the period. The periodic fits then describe a smooth function, and the
        // non-periodic ones see the same data.
        return std::sin((q + 1) * 2.0 * pi * (x - 0.3) / 1.7) + 0.1 * q;
      });
      SplineBatch1D batch;
      construct_batch_splines_1d(x_min, x_max, y, {n, nq}, order, periodic, batch);
      std::vector<SplineData1D> single(nq);
      for (int q = 0; q < nq; ++q) {
        // subspan(q*n, n) picks quantity q's contiguous block, following the layout of samples_1d.
        construct_splines_1d(x_min, x_max, std::span(y).subspan(q * n, n), order, periodic, single[q]);
      }
      for (int p = 0; p < 25; ++p) {
        // Points up to one unit beyond either end: the non-periodic records extrapolate there, the
        // periodic ones wrap.
        const double x = uniform(x_min - 1.0, x_max + 1.0);  // also outside, and wrapped
        std::vector<double> y_b(nq), dy_b(nq), d2y_b(nq);
        evaluate_batch_splines_1d_der2(batch, x, y_b, dy_b, d2y_b);
        for (int q = 0; q < nq; ++q) {
          double v, d, d2;
          evaluate_splines_1d_der2(single[q], x, v, d, d2);
          // Each tolerance is relative with an absolute floor of the same size, so values near
          // zero are not held to a vanishing bound.
          EXPECT_NEAR(y_b[q], v, 1e-13 * (1 + std::abs(v))) << order << periodic << x;
          EXPECT_NEAR(dy_b[q], d, 1e-12 * (1 + std::abs(d))) << order << periodic << x;
          EXPECT_NEAR(d2y_b[q], d2, 1e-11 * (1 + std::abs(d2))) << order << periodic << x;
        }
      }
    }
  }
}

// Every evaluator of one record gives the same numbers for the quantities and
// derivatives it shares with the others.
TEST(BatchSpline1D, EvaluatorsAgreeWithEachOther) {
  const int n = 9, nq = 3;
  SplineBatch1D spl;
  // Nine points over [0, 2*pi], periodic quintic. cos(x + q) is periodic there, so quantity q is a
  // phase-shifted copy.
  construct_batch_splines_1d(0.0, 2.0 * pi,
                             samples_1d(0.0, 2.0 * pi, n, nq, [](int q, double x) { return std::cos(x + q); }),
                             {n, nq}, 5, true, spl);
  // 7.0 lies above 2*pi and -2.5 below 0, so the many-point evaluators also wrap.
  const std::vector<double> x{0.1, 7.0, -2.5, 3.0};
  const std::size_t m = x.size();
  // The many-point outputs hold quantity q at point j at q + nq*j, as the loop below reads them.
  std::vector<double> y(nq * m), dy(nq * m), d2y(nq * m), d3y(nq * m);
  evaluate_batch_splines_1d_many_der3(spl, x, y, dy, d2y, d3y);
  std::vector<double> y2(nq * m), dy2(nq * m), d2y2(nq * m), y1(nq * m), dy1(nq * m), y0(nq * m);
  evaluate_batch_splines_1d_many_der2(spl, x, y2, dy2, d2y2);
  evaluate_batch_splines_1d_many_der(spl, x, y1, dy1);
  // The plain many-point form takes the output shape explicitly, here {nq, m}.
  evaluate_batch_splines_1d_many(spl, x, y0, {nq, static_cast<std::int32_t>(m)});
  // Exact equality: the evaluators of different derivative order must run the same arithmetic for
  // what they share, not merely agree to rounding.
  EXPECT_EQ(y2, y);
  EXPECT_EQ(dy2, dy);
  EXPECT_EQ(d2y2, d2y);
  EXPECT_EQ(y1, y);
  EXPECT_EQ(dy1, dy);
  EXPECT_EQ(y0, y);
  for (std::size_t j = 0; j < m; ++j) {
    std::vector<double> v(nq), d(nq), d2(nq), d3(nq);
    evaluate_batch_splines_1d_der3(spl, x[j], v, d, d2, d3);
    for (int q = 0; q < nq; ++q) {
      EXPECT_EQ(v[q], y[q + nq * j]);
      EXPECT_EQ(d3[q], d3y[q + nq * j]);
      double single;
      // The single-quantity evaluator counts quantities from 1, so q + 1 selects quantity q; 0 and
      // nq + 1 are rejected (see EvaluationChecks).
      evaluate_batch_splines_1d_single(spl, x[j], q + 1, single);
      EXPECT_EQ(single, y[q + nq * j]);
    }
  }
}

TEST(BatchSpline1D, PeriodicPointsWrapIntoThePeriod) {
  const int n = 9;
  SplineBatch1D spl;
  // A periodic cubic on nine points over [0, 2*pi], i.e. eight intervals of pi/4.
  construct_batch_splines_1d(0.0, 2.0 * pi,
                             samples_1d(0.0, 2.0 * pi, n, 1, [](int, double x) { return std::sin(x); }),
                             {n, 1}, 3, true, spl);
  auto der2 = [&](double x) {
    std::array<double, 1> y, dy, d2y;
    evaluate_batch_splines_1d_der2(spl, x, y, dy, d2y);
    return std::array<double, 3>{y[0], dy[0], d2y[0]};
  };
  const std::array<double, 3> inside = der2(0.3);
  // The same point shifted by +1, -1 and +3 periods. The tolerance leaves room for the rounding of
  // subtracting whole periods.
  for (double x : {2.0 * pi + 0.3, 0.3 - 2.0 * pi, 0.3 + 6.0 * pi}) {
    const std::array<double, 3> wrapped = der2(x);
    // Value, first and second derivative are all compared.
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(wrapped[d], inside[d], 1e-13) << x;
  }
  // Exactly one period above x_min is x_min itself.
  EXPECT_EQ(der2(2.0 * pi), der2(0.0));
  // With h = pi/4 the cubic matches sin only to interpolation accuracy, hence the loose bound.
  EXPECT_NEAR(der2(0.3)[0], std::sin(0.3), 2e-2);  // a coarse cubic, but sin
}

TEST(BatchSpline1D, ExtrapolatesWithTheEndCellPolynomials) {
  const int n = 7;
  const double x_min = 1.0, x_max = 2.5;
  // Order 4, seven points on [1, 2.5], quantities exp(0) = 1 and exp(x).
  SplineBatch1D spl;
  construct_batch_splines_1d(x_min, x_max,
                             samples_1d(x_min, x_max, n, 2, [](int q, double x) { return std::exp(q * x); }),
                             {n, 2}, 4, false, spl);
  // One step below x_min: the first cell with t = -h.
  const double h = spl.h_step;
  std::array<double, 2> y;
  evaluate_batch_splines_1d(spl, x_min - h, y);
  for (int q = 0; q < 2; ++q) {
    double expected = 0.0;
    // Horner on the first cell's coefficients, with quantity q of power k at coeff[q + nq*k] (nq =
    // 2) and local coordinate t = x - x_min = -h. Any other layout, or extrapolation by anything
    // other than this polynomial, fails the check.
    for (int k = spl.order; k >= 0; --k) expected = expected * (-h) + spl.coeff[q + 2 * k];
    EXPECT_NEAR(y[q], expected, 1e-14);
  }
  // Far beyond the range, more cells away than a 32-bit index holds: still
  // the last cell's polynomial, which for a quartic of degree <= 4 data is
  // the polynomial itself.
  const polynomial f{{0.5, -1.0, 0.25, 0.1, -0.05, 0.0}};
  construct_batch_splines_1d(x_min, x_max, samples_1d(x_min, x_max, n, 1, [&](int, double x) { return f(x); }),
                             {n, 1}, 4, false, spl);
  // That is 1e10 cells past x_max, beyond the about 2.1e9 a signed 32-bit index holds. The cell
  // index must therefore be clamped without overflowing.
  const double far = x_max + 1e10 * h;
  double value;
  evaluate_batch_splines_1d_single(spl, far, 1, value);
  // f(far) is of order 1e36, so the comparison is a ratio. Rounding in the coefficients is
  // magnified by far^4, hence 1e-6.
  EXPECT_NEAR(value / f(far), 1.0, 1e-6);
}

TEST(BatchSpline1D, LineBuilderFormGivesTheSameCoefficients) {
  for (int order = 3; order <= 5; ++order) {
    for (bool periodic : {false, true}) {
      const int n = 10, nq = 3;
      const std::vector<double> y = samples_1d(0.0, 1.0, n, nq, [](int q, double x) {
        return std::cos(2.0 * pi * x) * (q + 1) + q * x * (1.0 - x);
      });
      SplineBatch1D plain, lines;
      construct_batch_splines_1d(0.0, 1.0, y, {n, nq}, order, periodic, plain);
      // The _lines form builds the same spline another way. The coefficients must agree bit for
      // bit, and so must the period and the inverse step.
      construct_batch_splines_1d_lines(0.0, 1.0, y, {n, nq}, order, periodic, lines);
      EXPECT_EQ(lines.coeff, plain.coeff) << order << periodic;
      EXPECT_EQ(lines.period, plain.period);
      EXPECT_EQ(lines.inv_h_step, plain.inv_h_step);
    }
  }
}

TEST(BatchSpline1D, StridedSamplesGiveTheSameRecord) {
  const int n = 8, nq = 3;
  const std::vector<double> y = samples_1d(0.0, 1.0, n, nq, [](int q, double x) { return std::exp(-q * x); });
  // The same samples stored quantity first, y(i, q) at q + nq*i.
  std::vector<double> transposed(y.size());
  for (int q = 0; q < nq; ++q) {
    // Point i of quantity q moves to q + nq*i.
    for (int i = 0; i < n; ++i) transposed[q + nq * i] = y[i + n * q];
  }
  SplineBatch1D plain, strided;
  construct_batch_splines_1d(0.0, 1.0, y, {n, nq}, 5, false, plain);
  // Strides {nq, 1} tell the resident builder that neighbouring points are nq apart and
  // neighbouring quantities 1 apart. The result must equal the plain build exactly.
  construct_batch_splines_1d_resident(0.0, 1.0, transposed, {n, nq}, {nq, 1}, 5, false, strided);
  EXPECT_EQ(strided.coeff, plain.coeff);
}

TEST(BatchSpline1D, RebuildingReplacesTheCoefficientsAndDestroyReleasesThem) {
  SplineBatch1D spl;
  // Six points and two quantities: 12 samples of 1.0.
  construct_batch_splines_1d(0.0, 1.0, std::vector<double>(12, 1.0), {6, 2}, 5, false, spl);
  construct_batch_splines_1d(0.0, 2.0, std::vector<double>(30, 3.0), {10, 3}, 3, true, spl);
  // The size is quantities * (order + 1) * points: 3 * 4 * 10 = 120. Nothing of the first build's
  // 2 * 6 * 6 values remains.
  EXPECT_EQ(spl.coeff.size(), 3u * 4u * 10u);
  EXPECT_EQ(spl.num_quantities, 3);
  // For a periodic record the period is x_max - x_min, here 2 - 0.
  EXPECT_DOUBLE_EQ(spl.period, 2.0);
  std::array<double, 3> y;
  evaluate_batch_splines_1d(spl, 0.77, y);
  // Constant data of 3.0 is reproduced at any point to rounding.
  for (double v : y) EXPECT_NEAR(v, 3.0, 1e-14);
  destroy_batch_splines_1d(spl);
  EXPECT_TRUE(spl.coeff.empty());
  // Destroying only frees the coefficients; the scalar description fields keep their values.
  EXPECT_EQ(spl.num_points, 10);  // the scalar fields stay
  destroy_batch_splines_1d(spl);  // and a second release does nothing
}

TEST(BatchSpline1D, ConstructionChecks) {
  const std::vector<double> six(6, 1.0), three(3, 1.0), two(2, 1.0);
  struct bad_input {
    std::vector<double> y;
    std::array<std::int32_t, 2> shape;
    std::int32_t order;
    bool periodic;
    bool lines;
    const char* text;
  };
  // Each case gives the samples, the shape {points, quantities}, the order, periodicity, which
  // builder to use, and the exact stop text expected.
  const std::vector<bad_input> cases{
      {{1.0}, {1, 1}, 5, false, false, "construct_batch_splines_1d: Need at least 2 points"},
      {{}, {6, 0}, 5, false, false, "construct_batch_splines_1d: Need at least 1 quantity"},
      {six, {6, 1}, 2, false, false, "construct_batch_splines_1d: Order must be between 3 and 5"},
      {six, {6, 1}, 6, false, false, "construct_batch_splines_1d: Order must be between 3 and 5"},
      // The builders read the first and last six samples of a quintic.
      {three, {3, 1}, 5, false, false, "construct_batch_splines_1d: Need at least 6 points for order=5"},
      {six, {3, 1}, 5, true, false, "construct_batch_splines_1d: y_batch holds 6 values, its extents give 3"},
      {{1.0}, {1, 1}, 3, false, true, "construct_batch_splines_1d_lines: Need at least 2 points"},
      {{}, {6, 0}, 3, false, true, "construct_batch_splines_1d_lines: Need at least 1 quantity"},
      {six, {6, 1}, 7, false, true, "construct_batch_splines_1d_lines: Order must be between 3 and 5"},
      {two, {2, 1}, 3, true, true, "construct_batch_splines_1d_lines: Need at least 3 points for periodic order=3"},
      {three, {3, 1}, 4, true, true, "construct_batch_splines_1d_lines: Need at least 5 points for order=4"},
      {three, {3, 1}, 5, false, true, "construct_batch_splines_1d_lines: Need at least 6 points for order=5"},
  };
  for (const bad_input& c : cases) {
    SplineBatch1D spl;
    // Each case starts from a valid six-point cubic record, copied so the failed call can be
    // compared against it.
    construct_batch_splines_1d(0.0, 1.0, six, {6, 1}, 3, false, spl);
    const SplineBatch1D before = spl;
    // The ternary picks one of two functions with the same signature; the call then goes to the
    // chosen builder.
    EXPECT_EQ(stop_text([&] {
                (c.lines ? construct_batch_splines_1d_lines : construct_batch_splines_1d)(
                    0.0, 1.0, c.y, c.shape, c.order, c.periodic, spl);
              }),
              c.text);
    // A failed construction leaves the record as it was.
    EXPECT_EQ(spl.coeff, before.coeff) << c.text;
    // Order is compared besides the coefficients because a partial update could change fields but
    // not the array.
    EXPECT_EQ(spl.order, before.order) << c.text;
  }
  SplineBatch1D spl;
  // Equal ends give a zero step; the check rejects that as well as non-finite ends.
  EXPECT_EQ(stop_text([&] { construct_batch_splines_1d(1.0, 1.0, six, {6, 1}, 3, false, spl); }),
            "construct_batch_splines_1d: x_max must differ from x_min, both finite, in every dimension");
  // The plain form accepts a periodic quintic on three points (one period of
  // two intervals), as its builder does.
  construct_batch_splines_1d(0.0, 1.0, std::vector<double>{1.0, 2.0, 1.0}, {3, 1}, 5, true, spl);
  // One quantity * (5 + 1) coefficients * 3 points = 18.
  EXPECT_EQ(spl.coeff.size(), 18u);
}

TEST(BatchSpline1D, EvaluationChecks) {
  SplineBatch1D spl;
  std::array<double, 2> y2;
  double v;
  // A default record has no coefficients; every evaluator must refuse it instead of reading an
  // empty array.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d(spl, 0.5, y2); }),
            "evaluate_batch_splines_1d: spline has no coefficients (construct it first)");
  construct_batch_splines_1d(0.0, 1.0, std::vector<double>(12, 1.0), {6, 2}, 5, false, spl);
  // With two quantities the valid 1-based indices are 1 and 2, so 0 and 3 are out.
  for (std::int32_t iq : {0, 3}) {
    EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_single(spl, 0.5, iq, v); }),
              "evaluate_batch_splines_1d_single: Invalid quantity index");
  }
  std::array<double, 1> y1;
  // The second-derivative output has room for one value where nq = 2 are needed.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_der2(spl, 0.5, y2, y2, y1); }),
            "evaluate_batch_splines_1d_der2: output derivative holds 1 values, needs 2");
  std::vector<double> x{0.1, 0.2, 0.3}, out(9);
  // An output first dimension of 1 cannot hold nq = 2 quantities per point.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_many(spl, x, out, {1, 3}); }),
            "evaluate_batch_splines_1d_many: First dimension too small");
  // The second dimension 2 disagrees with the three points in x.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_many(spl, x, out, {3, 2}); }),
            "evaluate_batch_splines_1d_many: y_batch second dim mismatch");
  // The resident form checks the same shapes but words its stops differently.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_many_resident(spl, x, out, {1, 3}); }),
            "evaluate_batch_splines_1d_many_resident: y_batch dim1 too small");
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_many_resident(spl, x, out, {2, 4}); }),
            "evaluate_batch_splines_1d_many_resident: y_batch dim2 mismatch");
  // The shape claims 3 * 3 = 9 values but the span holds 8, so the span's real size is checked as
  // well as the declared shape.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_many(spl, x, std::span(out).first(8), {3, 3}); }),
            "evaluate_batch_splines_1d_many: output y_batch holds 8 values, needs 9");
  // Three points of two quantities need six derivative values.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d_many_der(spl, x, out, std::span(out).first(5)); }),
            "evaluate_batch_splines_1d_many_der: output derivative holds 5 values, needs 6");
  // A record whose fields no longer describe its coefficients.
  SplineBatch1D edited = spl;
  // The coefficients are still sized for six points, so a record claiming seven must be refused
  // before any reading.
  edited.num_points = 7;
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_1d(edited, 0.5, y2); }),
            "evaluate_batch_splines_1d: spline's orders, point counts and quantities do not match "
            "its coefficients");
}

TEST(BatchSpline1D, ManyPointValuesLeaveRowsBeyondTheQuantitiesAlone) {
  SplineBatch1D spl;
  construct_batch_splines_1d(0.0, 1.0, samples_1d(0.0, 1.0, 6, 2, [](int q, double x) { return q + x; }),
                             {6, 2}, 5, false, spl);
  const std::vector<double> x{0.25, 0.5};
  // A 4 x 2 output: four rows per point but only two quantities, with -7 marking values that must
  // not be written.
  std::vector<double> out(8, -7.0);  // y_batch(4, 2)
  evaluate_batch_splines_1d_many(spl, x, out, {4, 2});
  // Point 0.25 gives q + x = 0.25 and 1.25; point 0.5 gives 0.5 and 1.5. Rows 2 and 3 of each
  // column keep -7.
  const std::vector<double> expected{0.25, 1.25, -7.0, -7.0, 0.5, 1.5, -7.0, -7.0};
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-15) << i;
}

// ===========================================================================
// Three dimensions

// f(x) = sum over terms of p1(x1) p2(x2) p3(x3), with every partial derivative.
struct separable_sum {
  // Each term is a product of one polynomial per coordinate; its derivatives factor the same way.
  std::vector<std::array<polynomial, 3>> terms;
  double operator()(const std::array<double, 3>& x, int d1 = 0, int d2 = 0, int d3 = 0) const {
    double sum = 0.0;
    // The derivative orders pass to each factor's quintic, so a mixed partial is a product of
    // one-dimensional derivatives.
    for (const auto& t : terms) sum += t[0](x[0], d1) * t[1](x[1], d2) * t[2](x[2], d3);
    return sum;
  }
};

// Derivative orders of the components of dy, d2y and d3y.
const std::array<std::array<int, 3>, 3> first_orders{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
// The six second derivatives are ordered 11, 12, 13, 22, 23, 33: the order d2y stores them in,
// quantity q's six at 6*q.
const std::array<std::array<int, 3>, 6> second_orders{
    {{2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}}};
// The ten third derivatives in the order d3y stores them, index pairs i <= j <= k running
// lexicographically.
const std::array<std::array<int, 3>, 10> third_orders{{{3, 0, 0},
                                                       {2, 1, 0},
                                                       {2, 0, 1},
                                                       {1, 2, 0},
                                                       {1, 1, 1},
                                                       {1, 0, 2},
                                                       {0, 3, 0},
                                                       {0, 2, 1},
                                                       {0, 1, 2},
                                                       {0, 0, 3}}};

// Samples y(i1, i2, i3, q) = f(q, x) on the grid, column-major.
template <class F>
std::vector<double> samples_3d(const std::array<double, 3>& x_min, const std::array<double, 3>& x_max,
                               const std::array<std::int32_t, 3>& n, int nq, F f) {
  // x1 varies fastest, then x2, then x3, and the quantity last, so quantity q's block starts at
  // q*n1*n2*n3.
  std::vector<double> y;
  for (int q = 0; q < nq; ++q)
    for (int i3 = 0; i3 < n[2]; ++i3)
      for (int i2 = 0; i2 < n[1]; ++i2)
        for (int i1 = 0; i1 < n[0]; ++i1) {
          const std::array<int, 3> i{i1, i2, i3};
          std::array<double, 3> x;
          // Node i of dimension j lies at x_min + i*(x_max - x_min)/(n - 1), both ends included.
          for (int j = 0; j < 3; ++j) x[j] = x_min[j] + i[j] * (x_max[j] - x_min[j]) / (n[j] - 1);
          y.push_back(f(q, x));
        }
  return y;
}

struct derivatives_3d {
  std::vector<double> y, dy, d2y, d3y;
  // Buffers of 1, 3, 6 and 10 values per quantity, the sizes the der3 evaluators require.
  explicit derivatives_3d(int nq) : y(nq), dy(3 * nq), d2y(6 * nq), d3y(10 * nq) {}
};

TEST(BatchSpline3D, ReproducesPolynomialsWithDerivativesUpToThirdOrder) {
  // Orders 4 and 5 on regular grids reproduce their degree in that variable.
  const std::array<std::int32_t, 3> order{5, 4, 5};
  const std::array<double, 3> x_min{-0.5, 0.0, 1.0}, x_max{0.7, 1.5, 2.0};
  const std::array<std::int32_t, 3> n{8, 7, 9};
  const int nq = 2;
  std::vector<separable_sum> f(nq);
  for (auto& fq : f) {
    for (int term = 0; term < 2; ++term) {
      // Each coordinate's degree equals the order in that coordinate (5, 4, 5), so the tensor
      // spline reproduces every term.
      fq.terms.push_back({random_polynomial(5), random_polynomial(4), random_polynomial(5)});
    }
  }
  SplineBatch3D spl;
  // The shape passes points per dimension and the quantity count last.
  construct_batch_splines_3d(x_min, x_max, samples_3d(x_min, x_max, n, nq, [&](int q, auto x) { return f[q](x); }),
                             {n[0], n[1], n[2], nq}, order, {false, false, false}, spl);
  derivatives_3d r(nq);
  for (int p = 0; p < 20; ++p) {
    const std::array<double, 3> x{uniform(x_min[0], x_max[0]), uniform(x_min[1], x_max[1]),
                                  uniform(x_min[2], x_max[2])};
    evaluate_batch_splines_3d_der3(spl, x, r.y, r.dy, r.d2y, r.d3y);
    for (int q = 0; q < nq; ++q) {
      // Tolerances grow by a factor 100 per derivative order, as in one dimension.
      EXPECT_NEAR(r.y[q], f[q](x), 1e-11);
      for (int c = 0; c < 3; ++c) {
        const auto& d = first_orders[c];
        EXPECT_NEAR(r.dy[c + 3 * q], f[q](x, d[0], d[1], d[2]), 1e-9) << c;
      }
      for (int c = 0; c < 6; ++c) {
        const auto& d = second_orders[c];
        EXPECT_NEAR(r.d2y[c + 6 * q], f[q](x, d[0], d[1], d[2]), 1e-7) << c;
      }
      for (int c = 0; c < 10; ++c) {
        const auto& d = third_orders[c];
        EXPECT_NEAR(r.d3y[c + 10 * q], f[q](x, d[0], d[1], d[2]), 1e-5) << c;
      }
    }
  }
}

// Two quantities, x2 periodic: f = x1^2 x2 + x3 is reproduced exactly in x1
// and x3 and is linear in x2 inside one period; with a periodic x2 take
// f = x1^2 cos(x2) + x3 and g = sin(x2) instead, to interpolation accuracy.
TEST(BatchSpline3D, MixedPeriodicRecordMatchesAnalyticDerivatives) {
  const std::array<double, 3> x_min{0.0, 0.0, -1.0}, x_max{1.0, 2.0 * pi, 1.0};
  // Thirty-three points over 2*pi give 32 intervals of 2*pi/32 in x2; eight points suffice in x1
  // and x3, where the data are polynomial.
  const std::array<std::int32_t, 3> n{8, 33, 8};
  SplineBatch3D spl;
  construct_batch_splines_3d(x_min, x_max, samples_3d(x_min, x_max, n, 2, [](int q, auto x) {
                               return q == 0 ? x[0] * x[0] * std::cos(x[1]) + x[2] : std::sin(x[1]);
                             }),
                             {n[0], n[1], n[2], 2}, {5, 5, 5}, {false, true, false}, spl);
  derivatives_3d r(2);
  const std::array<double, 3> x{0.4, 1.1, 0.3};
  evaluate_batch_splines_3d_der3(spl, x, r.y, r.dy, r.d2y, r.d3y);
  const double x1 = x[0], c = std::cos(x[1]), s = std::sin(x[1]);
  const double tol = 1e-6;  // quintic, h = 2 pi / 32
  EXPECT_NEAR(r.y[0], x1 * x1 * c + x[2], tol);
  const std::array<double, 3> df{2 * x1 * c, -x1 * x1 * s, 1.0};
  // Second derivatives in the order of second_orders: 11, 12, 13, 22, 23, 33.
  const std::array<double, 6> d2f{2 * c, -2 * x1 * s, 0.0, -x1 * x1 * c, 0.0, 0.0};
  // Only the (2,1,0), (1,2,0) and (0,3,0) third derivatives of x1^2 cos(x2) are nonzero; x3 enters
  // linearly.
  const std::array<double, 10> d3f{0.0, -2 * s, 0.0, -2 * x1 * c, 0.0, 0.0, x1 * x1 * s, 0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.dy[k], df[k], 10 * tol) << k;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.d2y[k], d2f[k], 100 * tol) << k;
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(r.d3y[k], d3f[k], 1000 * tol) << k;
  // g depends on x2 alone.
  EXPECT_NEAR(r.y[1], s, tol);
  // Quantity 1's block starts at 3 in dy; component 1 is d/dx2.
  EXPECT_NEAR(r.dy[3 + 1], c, 10 * tol);
  // In d2y quantity 1 starts at 6, and component 3 is d2/dx2^2.
  EXPECT_NEAR(r.d2y[6 + 3], -s, 100 * tol);
  // In d3y quantity 1 starts at 10, and component 6 is d3/dx2^3.
  EXPECT_NEAR(r.d3y[10 + 6], -c, 1000 * tol);
  // Since g does not depend on x1 or x3, those derivatives vanish to rounding.
  for (int k : {0, 2}) EXPECT_NEAR(r.dy[3 + k], 0.0, 1e-12);
}

// Orders, periodicity and number of quantities of a 3D batch record.
struct layout {
  std::array<std::int32_t, 3> order;
  std::array<bool, 3> periodic;
  int nq;
};

// The strongest check: quantity q of a batch record is the single-quantity
// record built from quantity q's samples, at every point and in every
// derivative, for mixed orders and periodicities, and for more quantities
// than any small fixed scratch would hold.
TEST(BatchSpline3D, AgreesWithSingleQuantityRecords) {
  // Mixed orders and periodicities. Eleven quantities in the last layout go beyond any small fixed
  // per-quantity scratch an evaluator might keep.
  const std::vector<layout> layouts{{{5, 5, 5}, {false, true, true}, 1},
                                    {{5, 5, 5}, {false, true, true}, 3},
                                    {{3, 4, 5}, {true, false, true}, 2},
                                    {{4, 3, 3}, {false, false, false}, 11}};
  const std::array<double, 3> x_min{0.1, 0.0, -1.0}, x_max{1.0, 2.0 * pi, 2.0};
  const std::array<std::int32_t, 3> n{7, 10, 8};
  for (const layout& l : layouts) {
    const std::vector<double> y = samples_3d(x_min, x_max, n, l.nq, [](int q, auto x) {
      return std::cos(x[0] * (q + 1)) * std::sin(x[1] + q) + std::cos(2 * pi * x[2] / 3.0) * q;
    });
    SplineBatch3D batch;
    construct_batch_splines_3d(x_min, x_max, y, {n[0], n[1], n[2], l.nq}, l.order, l.periodic, batch);
    std::vector<SplineData3D> single(l.nq);
    // 7 * 10 * 8 = 560 grid points per quantity.
    const std::size_t points = static_cast<std::size_t>(n[0] * n[1] * n[2]);
    for (int q = 0; q < l.nq; ++q) {
      construct_splines_3d(x_min, x_max, std::span(y).subspan(q * points, points), n, l.order, l.periodic,
                           single[q]);
    }
    // Every coefficient is the single record's, to the last bit.
    const std::size_t block = single[0].coeff.size() / points;
    std::size_t differing = 0;
    for (std::size_t cell = 0; cell < points; ++cell) {
      for (std::size_t k = 0; k < block; ++k) {
        for (int q = 0; q < l.nq; ++q) {
          // The batch stores quantity q of coefficient k at node `cell` at q + nq*(k +
          // block*cell). Counting mismatches gives one result instead of thousands of failures.
          differing += batch.coeff[q + l.nq * (k + block * cell)] != single[q].coeff[k + block * cell];
        }
      }
    }
    EXPECT_EQ(differing, 0u) << l.nq;
    derivatives_3d r(l.nq);
    for (int p = 0; p < 15; ++p) {
      // Each coordinate ranges beyond its interval, to cover extrapolation in x1 and wrapping in
      // the periodic ones.
      const std::array<double, 3> x{uniform(-0.5, 1.5), uniform(-7.0, 13.0), uniform(-2.0, 3.0)};
      evaluate_batch_splines_3d_der2(batch, x, r.y, r.dy, r.d2y);
      for (int q = 0; q < l.nq; ++q) {
        double v;
        std::array<double, 3> dv;
        std::array<double, 6> d2v;
        evaluate_splines_3d_der2(single[q], x, v, dv, d2v);
        // A relative tolerance with an absolute floor, widened by 10 and 100 for the first and
        // second derivatives.
        const double scale = 1e-12 * (1 + std::abs(v));
        EXPECT_NEAR(r.y[q], v, scale) << l.nq;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.dy[k + 3 * q], dv[k], 10 * scale) << k;
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.d2y[k + 6 * q], d2v[k], 100 * scale) << k;
      }
    }
  }
}

TEST(BatchSpline3D, EvaluatorsAgreeWithEachOther) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 2.0 * pi, 2.0 * pi};
  const std::array<std::int32_t, 3> n{6, 10, 9};
  const int nq = 3;
  SplineBatch3D spl;
  construct_batch_splines_3d(
      x_min, x_max,
      samples_3d(x_min, x_max, n, nq, [](int q, auto x) { return std::exp(x[0]) * std::cos(x[1] - q * x[2]); }),
      {n[0], n[1], n[2], nq}, {5, 4, 3}, {false, true, true}, spl);
  // Coordinates first: the points are (0.2, 1, 2), (0.9, -3, 8) and (1.3, 2*pi, 0), the second one
  // outside in x2 and x3.
  const std::vector<double> x{0.2, 1.0, 2.0, 0.9, -3.0, 8.0, 1.3, 2.0 * pi, 0.0};  // x(3, 3)
  const std::size_t m = 3;
  std::vector<double> y(nq * m), dy(3 * nq * m), d2y(6 * nq * m);
  evaluate_batch_splines_3d_many_der2(spl, x, y, dy, d2y);
  std::vector<double> y1(nq * m), dy1(3 * nq * m), y0(nq * m);
  evaluate_batch_splines_3d_many_der(spl, x, y1, dy1);
  // The plain many-point form takes x's shape {3, points} and the output's {nq, points}.
  evaluate_batch_splines_3d_many(spl, x, {3, 3}, y0, {nq, 3});
  EXPECT_EQ(y1, y);
  EXPECT_EQ(dy1, dy);
  EXPECT_EQ(y0, y);
  for (std::size_t j = 0; j < m; ++j) {
    // Point j's coordinates are the consecutive triple at 3*j.
    const std::array<double, 3> point{x[3 * j], x[3 * j + 1], x[3 * j + 2]};
    derivatives_3d r(nq);
    evaluate_batch_splines_3d_der3(spl, point, r.y, r.dy, r.d2y, r.d3y);
    std::vector<double> ry(nq), rdy(3 * nq), rmix(3 * nq), vy(nq);
    // rmix holds three second derivatives per quantity, the ones with an x1 derivative.
    evaluate_batch_splines_3d_der2_rmix(spl, point, ry, rdy, rmix);
    evaluate_batch_splines_3d(spl, point, vy);
    for (int q = 0; q < nq; ++q) {
      const std::size_t qj = q + nq * j;
      EXPECT_EQ(r.y[q], y[qj]);
      EXPECT_EQ(vy[q], y[qj]);
      EXPECT_EQ(ry[q], y[qj]);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.dy[k + 3 * q], dy[k + 3 * qj]);
        EXPECT_EQ(rdy[k + 3 * q], dy[k + 3 * qj]);
        EXPECT_EQ(rmix[k + 3 * q], d2y[k + 6 * qj]);  // the three that involve x1
      }
      for (int k = 0; k < 6; ++k) EXPECT_EQ(r.d2y[k + 6 * q], d2y[k + 6 * qj]);
    }
  }
  // The last point lies exactly one period above x_min in x2 and at x_min in
  // x3: the same as at x_min.
  std::vector<double> at_min(nq);
  // At x2 = 0, i.e. one period below the third point's 2*pi, the values must be bitwise the same.
  evaluate_batch_splines_3d(spl, {1.3, 0.0, 0.0}, at_min);
  for (int q = 0; q < nq; ++q) EXPECT_EQ(y[q + nq * 2], at_min[q]);
}

TEST(BatchSpline3D, LineBuilderFormGivesTheSameCoefficients) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 1.0, 1.0};
  const std::array<std::int32_t, 3> n{6, 7, 8};
  const std::vector<double> y = samples_3d(x_min, x_max, n, 2, [](int q, auto x) {
    return std::sin(2 * pi * x[0]) * std::cos(2 * pi * x[1]) + q * x[2] * x[2];
  });
  for (const auto& [order, periodic] :
       std::vector<std::pair<std::array<std::int32_t, 3>, std::array<bool, 3>>>{
           {{5, 5, 5}, {false, false, false}}, {{3, 4, 5}, {true, false, true}}, {{4, 3, 5}, {false, true, false}}}) {
    SplineBatch3D plain, lines;
    construct_batch_splines_3d(x_min, x_max, y, {n[0], n[1], n[2], 2}, order, periodic, plain);
    construct_batch_splines_3d_lines(x_min, x_max, y, {n[0], n[1], n[2], 2}, order, periodic, lines);
    // Bitwise agreement of the coefficients, as in one dimension.
    EXPECT_EQ(lines.coeff, plain.coeff);
    EXPECT_EQ(lines.period, plain.period);
  }
}

TEST(BatchSpline3D, StridedSamplesGiveTheSameRecord) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 1.0, 1.0};
  const std::array<std::int32_t, 3> n{4, 5, 6};
  const int nq = 2;
  const std::vector<double> y = samples_3d(x_min, x_max, n, nq, [](int q, auto x) { return x[0] + q * x[1] * x[2]; });
  // Quantity first: y(i1, i2, i3, q) at q + nq*(i1 + n1*(i2 + n2*i3)).
  std::vector<double> quantity_first(y.size());
  const std::size_t points = y.size() / nq;
  for (int q = 0; q < nq; ++q) {
    // Point p of quantity q moves to q + nq*p, the quantity-first layout.
    for (std::size_t p = 0; p < points; ++p) quantity_first[q + nq * p] = y[p + points * q];
  }
  SplineBatch3D plain, strided;
  construct_batch_splines_3d(x_min, x_max, y, {n[0], n[1], n[2], nq}, {3, 3, 3}, {false, false, false}, plain);
  construct_batch_splines_3d_resident(x_min, x_max, quantity_first, {n[0], n[1], n[2], nq},
                                      {nq, nq * n[0], nq * n[0] * n[1], 1}, {3, 3, 3},
                                      {false, false, false}, strided);
  EXPECT_EQ(strided.coeff, plain.coeff);
}

TEST(BatchSpline3D, RebuildingWithTheSameShapeKeepsTheArray) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 1.0, 1.0};
  SplineBatch3D spl;
  // 4 * 5 * 6 = 120 points, two quantities.
  construct_batch_splines_3d(x_min, x_max, std::vector<double>(2 * 120, 1.0), {4, 5, 6, 2}, {3, 3, 3},
                             {false, false, false}, spl);
  // The address is kept so the next build with the same shape can be shown to reuse the array.
  const double* first = spl.coeff.data();
  // Same extents and orders, new range [0, 2] and new values 4.0.
  construct_batch_splines_3d(x_min, {2.0, 2.0, 2.0}, std::vector<double>(2 * 120, 4.0), {4, 5, 6, 2},
                             {3, 3, 3}, {false, false, false}, spl);
  // Same shape, same storage: a rebuild may not reallocate.
  EXPECT_EQ(spl.coeff.data(), first);
  std::vector<double> y(2);
  evaluate_batch_splines_3d(spl, {1.5, 0.5, 0.2}, y);
  EXPECT_NEAR(y[0], 4.0, 1e-14);
  // Range 2 on four points is three intervals of 2/3.
  EXPECT_DOUBLE_EQ(spl.h_step[0], 2.0 / 3.0);
  // A different shape replaces it.
  construct_batch_splines_3d(x_min, x_max, std::vector<double>(3 * 120, 1.0), {4, 5, 6, 3}, {3, 3, 3},
                             {false, false, false}, spl);
  // Three quantities * 4^3 cubic coefficients * 120 points.
  EXPECT_EQ(spl.coeff.size(), 3u * 64u * 120u);
  destroy_batch_splines_3d(spl);
  EXPECT_TRUE(spl.coeff.empty());
  // As in one dimension, destroying leaves the description fields alone.
  EXPECT_EQ(spl.num_quantities, 3);
}

TEST(BatchSpline3D, ConstructionChecks) {
  const std::array<double, 3> lo{0.0, 0.0, 0.0}, hi{1.0, 1.0, 1.0};
  struct bad_input {
    std::array<std::int32_t, 4> shape;
    std::array<std::int32_t, 3> order;
    std::array<bool, 3> periodic;
    bool lines;
    const char* text;
  };
  // Each case gives the shape (three dimensions, then quantities), orders, periodicity, builder
  // and expected stop text; the samples are sized from the shape so only the listed fault is
  // present.
  const std::vector<bad_input> cases{
      {{6, 1, 6, 1}, {3, 3, 3}, {false, false, false}, false,
       "construct_batch_splines_3d: Need at least 2 points in each dimension"},
      {{6, 6, 6, 0}, {3, 3, 3}, {false, false, false}, false, "construct_batch_splines_3d: Need at least 1 quantity"},
      {{6, 6, 6, 1}, {3, 6, 3}, {false, false, false}, false,
       "construct_batch_splines_3d: Orders must be between 3 and 5"},
      {{6, 6, 4, 1}, {3, 3, 5}, {false, false, false}, false,
       "construct_batch_splines_3d: Need at least 6 points for order(3)=5"},
      {{6, 1, 6, 1}, {3, 3, 3}, {false, false, false}, true, "construct_batch_splines_3d_lines: Need at least 2 points"},
      {{6, 6, 6, 0}, {3, 3, 3}, {false, false, false}, true,
       "construct_batch_splines_3d_lines: Need at least 1 quantity"},
      {{6, 6, 6, 1}, {3, 2, 3}, {false, false, false}, true,
       "construct_batch_splines_3d_lines: Order must be between 3 and 5"},
      {{6, 2, 6, 1}, {3, 3, 3}, {false, true, false}, true,
       "construct_batch_splines_3d_lines: Need at least 3 points for periodic order(2)=3"},
      {{4, 6, 6, 1}, {4, 3, 3}, {true, false, false}, true,
       "construct_batch_splines_3d_lines: Need at least 5 points for order(1)=4"},
      {{6, 6, 5, 1}, {3, 3, 5}, {false, false, true}, true,
       "construct_batch_splines_3d_lines: Need at least 6 points for order(3)=5"},
      {{6, 7, 6, 1}, {3, 4, 3}, {false, true, false}, false,
       "construct_batch_splines_3d: a periodic spline of order 4 needs an odd number of intervals, it has 6; "
       "use order 3 or 5"},
      {{7, 6, 6, 1}, {4, 3, 3}, {true, false, false}, true,
       "construct_batch_splines_3d_lines: a periodic spline of order 4 needs an odd number of intervals, it has 6; "
       "use order 3 or 5"},
  };
  for (const bad_input& c : cases) {
    std::size_t size = 1;
    // The product of the four extents, so the sample count matches the shape in every case.
    for (std::int32_t e : c.shape) size *= static_cast<std::size_t>(e);
    const std::vector<double> y(size, 1.0);
    SplineBatch3D spl;
    EXPECT_EQ(stop_text([&] {
                (c.lines ? construct_batch_splines_3d_lines : construct_batch_splines_3d)(lo, hi, y, c.shape, c.order,
                                                                                          c.periodic, spl);
              }),
              c.text);
    // Every case starts from a default record, which a failed build must leave without
    // coefficients.
    EXPECT_TRUE(spl.coeff.empty()) << c.text;
  }
  SplineBatch3D spl;
  EXPECT_EQ(stop_text([&] {
              // 3 * 3 * 3 * 1 = 27 samples expected, 10 given.
              construct_batch_splines_3d(lo, hi, std::vector<double>(10, 1.0), {3, 3, 3, 1}, {3, 3, 3},
                                         {false, false, false}, spl);
            }),
            "construct_batch_splines_3d: y_batch holds 10 values, its extents give 27");
}

TEST(BatchSpline3D, EvaluationChecks) {
  SplineBatch3D spl;
  std::vector<double> y(2), dy(6), d2y(12);
  // Three-dimensional evaluators refuse an empty record with the same wording as the
  // one-dimensional ones.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_3d_der(spl, {0.1, 0.2, 0.3}, y, dy); }),
            "evaluate_batch_splines_3d_der: spline has no coefficients (construct it first)");
  construct_batch_splines_3d({0, 0, 0}, {1, 1, 1}, std::vector<double>(2 * 64, 1.0), {4, 4, 4, 2}, {3, 3, 3},
                             {false, false, false}, spl);
  // Five values where the mixed second derivatives need three per quantity.
  std::vector<double> rmix(5);
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_3d_der2_rmix(spl, {0.1, 0.2, 0.3}, y, dy, rmix); }),
            "evaluate_batch_splines_3d_der2_rmix: d2y_batch_rmix first dim must be 3");
  EXPECT_EQ(stop_text([&] {
              // Two quantities need 6 * 2 = 12 second derivatives; the span holds 11.
              evaluate_batch_splines_3d_der2(spl, {0.1, 0.2, 0.3}, y, dy, std::span(d2y).first(11));
            }),
            "evaluate_batch_splines_3d_der2: output d2y holds 11 values, needs 12");
  // Two quantities need 10 * 2 = 20 third derivatives; this holds 19.
  std::vector<double> d3y(19);
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_3d_der3(spl, {0.1, 0.2, 0.3}, y, dy, d2y, d3y); }),
            "evaluate_batch_splines_3d_der3: output d3y holds 19 values, needs 20");
  // Six coordinates: two points of three, unless a shape says otherwise.
  const std::vector<double> x(6, 0.5);
  std::vector<double> out(4);
  struct many_case {
    bool resident;
    std::array<std::int32_t, 2> x_shape, y_shape;
    const char* text;
  };
  const std::vector<many_case> many_cases{
      {false, {2, 3}, {2, 3}, "evaluate_batch_splines_3d_many: First dimension of x must be 3"},
      {false, {3, 2}, {1, 2}, "evaluate_batch_splines_3d_many: First dimension too small"},
      {false, {3, 2}, {2, 1}, "evaluate_batch_splines_3d_many: y_batch second dim mismatch"},
      {true, {2, 3}, {2, 3}, "evaluate_batch_splines_3d_many_resident: x first dim must be 3"},
      {true, {3, 2}, {1, 2}, "evaluate_batch_splines_3d_many_resident: y_batch dim1 too small"},
      {true, {3, 2}, {2, 3}, "evaluate_batch_splines_3d_many_resident: y_batch dim2 mismatch"},
      {false, {3, 3}, {2, 3}, "evaluate_batch_splines_3d_many: x holds fewer points than its extents give"},
  };
  for (const many_case& c : many_cases) {
    EXPECT_EQ(stop_text([&] {
                (c.resident ? evaluate_batch_splines_3d_many_resident : evaluate_batch_splines_3d_many)(
                    spl, x, c.x_shape, out, c.y_shape);
              }),
              c.text);
  }
  // Five coordinates is not a whole number of points.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_3d_many_der(spl, std::span(x).first(5), y, dy); }),
            "evaluate_batch_splines_3d_many_der: x must hold 3 coordinates per point");
}

// A slice at fixed x1 must give what the full evaluators give at that x1,
// bit for bit, for every order, quantity count (single quantities and
// chunks of several), periodicity, and points anywhere: inside, on cell
// edges, a period away, and x1 outside the range (extrapolation).
TEST(BatchSpline3D, SliceAtFixedX1GivesTheFullEvaluationBitForBit) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 2 * pi, 2 * pi / 3};
  // With nine points in x1 the step is 1/8, so 0.5 is a node; 0 and 1 are the ends.
  const std::array<std::int32_t, 3> n{9, 12, 10};
  const std::vector<layout> layouts{{{5, 5, 5}, {false, true, true}, 1},
                                    {{5, 5, 5}, {false, true, true}, 3},
                                    {{3, 4, 5}, {false, true, false}, 6},
                                    {{3, 4, 3}, {true, false, true}, 2}};
  for (const layout& l : layouts) {
    SplineBatch3D spl;
    construct_batch_splines_3d(x_min, x_max, samples_3d(x_min, x_max, n, l.nq, [](int q, auto x) {
                                 return std::exp(0.3 * q * x[0]) * std::cos(x[1] + (q + 1) * 3 * x[2]) + x[0];
                               }),
                               {n[0], n[1], n[2], l.nq}, l.order, l.periodic, spl);
    // Inside, on a node, at both ends and outside on either side, where the slice must reproduce
    // the extrapolating polynomial.
    for (const double x1 : {0.37, 0.5, 0.0, 1.0, 1.2, -0.1}) {
      SplineBatch3DSlice slice, leading;
      slice_batch_splines_3d_x1(spl, x1, slice);
      // The last argument keeps only that many leading quantities; only quantity 0 is read from
      // this slice.
      slice_batch_splines_3d_x1(spl, x1, leading, 1);
      // Fixed points, one a period above in x2 and one far outside both ranges, then twenty random
      // ones.
      std::vector<std::array<double, 2>> points{{pi / 6, 2 * pi / 30}, {2 * pi + 0.1, -0.05}, {-7.0, 9.0}};
      for (int k = 0; k < 20; ++k) points.push_back({uniform(-1.0, 7.0), uniform(-1.0, 3.0)});
      for (const auto& [x2, x3] : points) {
        std::vector<double> y(l.nq), dy(3 * l.nq);
        evaluate_batch_splines_3d_der(spl, {x1, x2, x3}, y, dy);
        for (int q = 0; q < l.nq; ++q) {
          std::array<double, 3> slice_dy{};
          // The slice evaluator returns the value and fills the derivatives along x1, x2, x3. All
          // must equal the full evaluator's exactly, since the slice is only the x1 sums done in
          // advance.
          EXPECT_EQ(evaluate_batch_splines_3d_slice_der(slice, q, x2, x3, slice_dy), y[q]);
          EXPECT_EQ(evaluate_batch_splines_3d_slice(slice, q, x2, x3), y[q]);
          if (q == 0) {
            EXPECT_EQ(evaluate_batch_splines_3d_slice(leading, q, x2, x3), y[q]);
          }
          EXPECT_EQ(slice_dy, (std::array<double, 3>{dy[3 * q], dy[3 * q + 1], dy[3 * q + 2]}))
              << "x1 " << x1 << " q " << q;
        }
      }
    }
  }
}

// The slice made from the samples, without the tensor, is the same
// tensor-product spline cut at x1 with its sums formed in another order: it
// agrees with the cut of the tensor to rounding, for every order and
// periodicity, at x1 inside, on nodes, at the ends and outside. The rounding
// of the builders' sweeps grows in the derivatives (to 2e-9 of a derivative
// of 1 in the tensor's cut here), and outside the range with the
// extrapolating polynomials.
TEST(BatchSpline3D, SliceFromTheSamplesAgreesWithTheSliceOfTheTensor) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 2 * pi, 2 * pi / 3};
  const std::array<std::int32_t, 3> n{9, 12, 10};
  const std::vector<layout> layouts{{{5, 5, 5}, {false, true, true}, 2},
                                    {{3, 4, 5}, {false, true, false}, 1},
                                    {{3, 3, 4}, {false, false, true}, 3}};
  double worst = 0.0;
  for (const layout& l : layouts) {
    const std::vector<double> y = samples_3d(x_min, x_max, n, l.nq, [](int q, auto x) {
      return std::exp(0.3 * q * x[0]) * std::cos(x[1] + (q + 1) * 3 * x[2]) + x[0];
    });
    SplineBatch3D spl;
    construct_batch_splines_3d(x_min, x_max, y, {n[0], n[1], n[2], l.nq}, l.order, l.periodic, spl);
    const std::size_t points = y.size() / static_cast<std::size_t>(l.nq);
    std::vector<std::span<const double>> quantities;
    // One span per quantity over its contiguous block of samples, the form the sample-based slicer
    // and node preparer take.
    for (int q = 0; q < l.nq; ++q) quantities.push_back(std::span(y).subspan(points * q, points));
    for (const double x1 : {0.37, 0.5, 0.0, 1.0, 1.2, -0.1}) {
      SplineBatch3DSlice of_tensor, of_samples;
      slice_batch_splines_3d_x1(spl, x1, of_tensor);
      // This slice is made straight from the samples and x1, without building the tensor.
      slice_batch_splines_3d_x1_from_samples(x_min, x_max, quantities, n, l.order, l.periodic, x1, of_samples);
      for (int k = 0; k < 20; ++k) {
        const double x2 = uniform(-1.0, 7.0), x3 = uniform(-1.0, 3.0);
        for (int q = 0; q < l.nq; ++q) {
          std::array<double, 3> dy_tensor{}, dy_samples{};
          const double tensor = evaluate_batch_splines_3d_slice_der(of_tensor, q, x2, x3, dy_tensor);
          const double samples = evaluate_batch_splines_3d_slice_der(of_samples, q, x2, x3, dy_samples);
          const bool inside = x1 >= 0.0 && x1 <= 1.0;
          // Outside the range the extrapolating polynomials amplify rounding, so the bounds widen
          // by 1e3; for derivatives the widening is capped at 100.
          const double widening = inside ? 1.0 : 1e3;
          // Only differences inside the range feed the printed figure.
          if (inside) worst = std::max(worst, std::abs(samples - tensor));
          EXPECT_NEAR(samples, tensor, 1e-10 * widening) << "x1 " << x1 << " q " << q;
          for (std::size_t d = 0; d < 3; ++d) {
            EXPECT_NEAR(dy_samples[d], dy_tensor[d], 1e-8 * std::min(widening, 100.0)) << "x1 " << x1 << " q " << q << " d " << d;
          }
          // Quantity 0 rises as x1 itself: both slices hold d/dx1 = 1 to
          // their rounding, the one from the samples the closer (the tensor
          // splines along x1 the large high angular powers).
          if (q == 0 && inside) {
            EXPECT_NEAR(dy_samples[0], 1.0, 5e-10) << "x1 " << x1;
            EXPECT_NEAR(dy_tensor[0], 1.0, 5e-9) << "x1 " << x1;
          }
        }
      }
    }
  }
  // Printed for information; it does not decide the test.
  std::cout << "  largest difference of a value from the slice of the tensor within the range: " << worst << "\n";
  SplineBatch3DSlice slice;
  EXPECT_EQ(stop_text([&] {
              // An empty list of quantity spans must stop before any work.
              slice_batch_splines_3d_x1_from_samples(x_min, x_max, {}, n, {5, 5, 5}, {false, true, true}, 0.5, slice);
            }),
            "slice_batch_splines_3d_x1_from_samples: Need at least 1 quantity");
}

// A record made one x1 node at a time is the tensor-product spline of
// construct_batch_splines_3d to rounding; what an evaluation in the cells
// of a node reads is there once that node is filled, the same bit for bit
// whatever was filled before.
TEST(BatchSpline3D, RecordFilledNodeByNodeAgreesWithTheConstructedOne) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 2 * pi, 2 * pi / 3};
  const std::array<std::int32_t, 3> n{9, 12, 10};
  for (const layout& l : std::vector<layout>{{{5, 5, 5}, {false, true, true}, 3}, {{3, 4, 3}, {false, false, true}, 1}}) {
    const std::vector<double> y = samples_3d(x_min, x_max, n, l.nq, [](int q, auto x) {
      return std::exp(0.3 * q * x[0]) * std::cos(x[1] + (q + 1) * 3 * x[2]) + x[0];
    });
    SplineBatch3D constructed, forward, backward;
    construct_batch_splines_3d(x_min, x_max, y, {n[0], n[1], n[2], l.nq}, l.order, l.periodic, constructed);
    const std::size_t points = y.size() / static_cast<std::size_t>(l.nq);
    std::vector<std::span<const double>> quantities;
    for (int q = 0; q < l.nq; ++q) quantities.push_back(std::span(y).subspan(points * q, points));
    // The prepared rows are kept and reused for every node fill below; the call also sizes the
    // forward record.
    const std::vector<double> rows =
        prepare_batch_splines_3d_x1_nodes(x_min, x_max, quantities, n, l.order, l.periodic, forward);
    // Preparing again gives the same rows bit for bit.
    EXPECT_EQ(prepare_batch_splines_3d_x1_nodes(x_min, x_max, quantities, n, l.order, l.periodic, backward), rows);
    // The record is sized as the constructed one before any node is filled.
    ASSERT_EQ(forward.coeff.size(), constructed.coeff.size());
    for (const double x1 : {0.37, 0.0, 1.0}) {
      SplineBatch3D one_node;
      const std::vector<double> own_rows =
          prepare_batch_splines_3d_x1_nodes(x_min, x_max, quantities, n, l.order, l.periodic, one_node);
      // Only the node of the cell that holds x1 is filled; evaluating at that x1 must then need no
      // other node.
      fill_batch_splines_3d_x1_node(own_rows, batch_splines_3d_x1_cell(one_node, x1), one_node);
      for (int k = 0; k < 10; ++k) {
        const double x2 = uniform(-1.0, 7.0), x3 = uniform(-1.0, 3.0);
        std::vector<double> y_one(l.nq), dy_one(3 * l.nq), y_full(l.nq), dy_full(3 * l.nq);
        // Evaluated at the same x1, so only the filled node is read.
        evaluate_batch_splines_3d_der(one_node, {x1, x2, x3}, y_one, dy_one);
        evaluate_batch_splines_3d_der(constructed, {x1, x2, x3}, y_full, dy_full);
        for (int q = 0; q < l.nq; ++q) {
          EXPECT_NEAR(y_one[q], y_full[q], 1e-10) << x1;
          for (int d = 0; d < 3; ++d) EXPECT_NEAR(dy_one[3 * q + d], dy_full[3 * q + d], 1e-8) << x1;
        }
      }
    }
    for (std::size_t i1 = 0; i1 < static_cast<std::size_t>(n[0]); ++i1) {
      // One record filled from the first node upwards, the other from the last downwards.
      fill_batch_splines_3d_x1_node(rows, i1, forward);
      fill_batch_splines_3d_x1_node(rows, static_cast<std::size_t>(n[0]) - 1 - i1, backward);
    }
    // Identical results show each node fill depends only on the rows, not on which nodes were
    // filled before.
    EXPECT_EQ(forward.coeff, backward.coeff);
  }
}

TEST(BatchSpline3D, SliceChecks) {
  SplineBatch3D spl;
  SplineBatch3DSlice slice;
  EXPECT_EQ(stop_text([&] { slice_batch_splines_3d_x1(spl, 0.5, slice); }),
            "slice_batch_splines_3d_x1: spline has no coefficients (construct it first)");
  std::array<double, 3> dy{};
  // A default slice holds no sums and is refused.
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_3d_slice_der(slice, 0, 0.1, 0.2, dy); }),
            "evaluate_batch_splines_3d_slice_der: slice has no sums (cut it from a spline first)");
  construct_batch_splines_3d({0, 0, 0}, {1, 1, 1}, std::vector<double>(2 * 64, 1.0), {4, 4, 4, 2}, {3, 3, 3},
                             {false, false, false}, spl);
  slice_batch_splines_3d_x1(spl, 0.5, slice);
  // All samples are 1.0, so quantity 1 of the slice is exactly 1.
  EXPECT_EQ(evaluate_batch_splines_3d_slice(slice, 1, 0.1, 0.2), 1.0);
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_3d_slice(slice, 2, 0.1, 0.2); }),
            "evaluate_batch_splines_3d_slice: quantity index out of range");
  // Asking for three leading quantities of a two-quantity record.
  EXPECT_EQ(stop_text([&] { slice_batch_splines_3d_x1(spl, 0.5, slice, 3); }),
            "slice_batch_splines_3d_x1: the spline holds fewer quantities");
  // Only quantity 0 remains, so index 1 becomes out of range.
  slice_batch_splines_3d_x1(spl, 0.5, slice, 1);
  EXPECT_EQ(stop_text([&] { evaluate_batch_splines_3d_slice(slice, 1, 0.1, 0.2); }),
            "evaluate_batch_splines_3d_slice: quantity index out of range");
}

// ===========================================================================
// Line builders

TEST(SplineBuildLines, InPlaceBuilderChecksItsArguments) {
  // 48 zeros, enough for the cubic calls below but not for order 5.
  std::vector<double> lines(6 * 2 * 4, 0.0);
  // Order 2 is below the accepted range 3..5.
  EXPECT_EQ(stop_text([&] { spl_build_line_inplace(2, false, 6, 0.1, lines, 2, 1); }),
            "spl_build_line_inplace: Order must be between 3 and 5");
  // With two lines, the 1-based line index must be 1 or 2.
  for (std::int32_t line : {0, 3}) {
    EXPECT_EQ(stop_text([&] { spl_build_line_inplace(3, false, 6, 0.1, lines, 2, line); }),
              "spl_build_line_inplace: Line index outside 1..num_lines");
  }
  // The same 48 values are too small once the order is 5.
  EXPECT_EQ(stop_text([&] { spl_build_line_inplace(5, false, 6, 0.1, lines, 2, 1); }),
            "spl_build_line_inplace: lines array smaller than its extents");
}

// ===========================================================================
// Evaluation allocates nothing and may run on several threads at once.

TEST(BatchSplines, EvaluationNeedsNoHeapAndIsSafeFromSeveralThreads) {
  const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 2.0 * pi, 2.0 * pi};
  const std::array<std::int32_t, 3> n{7, 9, 9};
  // Ten quantities, more than any small fixed per-quantity scratch would hold, so a heap fallback
  // would show up here.
  const int nq = 10;
  SplineBatch3D s3;
  construct_batch_splines_3d(x_min, x_max,
                             samples_3d(x_min, x_max, n, nq, [](int q, auto x) { return std::cos(x[1] + q * x[0]) * x[2]; }),
                             {n[0], n[1], n[2], nq}, {5, 5, 5}, {false, true, true}, s3);
  SplineBatch1D s1;
  construct_batch_splines_1d(0.0, 1.0, samples_1d(0.0, 1.0, 8, nq, [](int q, double x) { return q * x * x; }),
                             {8, nq}, 5, false, s1);
  // Every output buffer is allocated before counting starts; only allocations the evaluators make
  // themselves are counted.
  std::vector<double> y(nq), dy(3 * nq), d2y(6 * nq), d3y(10 * nq), y1(nq), d1(nq), d2(nq), d3(nq);
  // xs holds four points of three coordinates, all 0.3, and the 4 * nq outputs for them.
  std::vector<double> xs(3 * 4, 0.3), ys(4 * nq), dys(12 * nq), d2ys(24 * nq);
  allocations = 0;
  // From here until the flag is cleared, every global operator new call adds one to `allocations`.
  count_allocations = true;
  evaluate_batch_splines_3d_der3(s3, {0.3, 0.4, 0.5}, y, dy, d2y, d3y);
  evaluate_batch_splines_3d_many_der2(s3, xs, ys, dys, d2ys);
  evaluate_batch_splines_3d_der2_rmix(s3, {0.3, 0.4, 0.5}, y, dy, d2y);
  evaluate_batch_splines_1d_der3(s1, 0.3, y1, d1, d2, d3);
  // The first four values of xs serve as four one-dimensional points.
  evaluate_batch_splines_1d_many(s1, std::span(xs).first(4), ys, {nq, 4});
  count_allocations = false;
  // Zero means none of the evaluators above used the heap.
  EXPECT_EQ(allocations, 0);

  // Several threads evaluate the same record at their own points; each must
  // get what a lone evaluation gives.
  constexpr int threads = 4, points = 200;
  // One result row per thread, so threads never write the same element.
  std::vector<std::vector<double>> results(threads, std::vector<double>(points * nq));
  auto point = [](int t, int p) {
    // Each thread gets its own points, which differ with the thread index.
    return std::array<double, 3>{0.001 * (p + t), 0.03 * p, 0.5 + 0.01 * t};
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // Thread t is captured by value; the record and results are shared by reference. The record is
    // only read.
    pool.emplace_back([&, t] {
      // Per-thread output buffers, allocated outside the evaluation loop.
      std::vector<double> yt(nq), dyt(3 * nq), d2yt(6 * nq);
      for (int p = 0; p < points; ++p) {
        evaluate_batch_splines_3d_der2(s3, point(t, p), yt, dyt, d2yt);
        for (int q = 0; q < nq; ++q) results[t][p * nq + q] = yt[q];
      }
    });
  }
  // All threads are joined before any result is read.
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) {
    // Every 37th point is recomputed alone; the values must match bit for bit what was computed
    // concurrently.
    for (int p = 0; p < points; p += 37) {
      evaluate_batch_splines_3d(s3, point(t, p), y);
      for (int q = 0; q < nq; ++q) EXPECT_EQ(results[t][p * nq + q], y[q]);
    }
  }
}

}  // namespace
}  // namespace mivo
