// Spline evaluation benchmark.
//
// 1. The Fourier-mode field's path: a periodic quintic 2D spline of a smooth
//    doubly periodic function on a 200 x 200 grid, evaluated with its gradient
//    at random points, through the single-point form (one call per point) and
//    the many-point form (one call for all points).
// 2. A 3D quintic spline evaluated with gradient and second derivatives, in
//    both forms.
//
// Prints nanoseconds per point, the multiply-adds per point of the Horner
// schemes (counted from the scheme, see `horner_cost`), the number of heap
// allocations made while evaluating (must be 0), and whether the many-point
// form is at least as fast per point as the single-point form.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "../tests/cpp/allocation_counter.h"
#include "bench_support.h"
#include "interpolate/interpolate.h"

namespace {

using mivo::bench::seconds_of;

constexpr double pi = std::numbers::pi;

// Multiply-adds of the Horner schemes of the evaluator for a polynomial of
// degree o: value o; value and first derivative 2o-1; value, first and half
// second derivative 3o-3.
constexpr int value_cost(int o) { return o; }
constexpr int first_cost(int o) { return 2 * o - 1; }
constexpr int second_cost(int o) { return 3 * o - 3; }

// Value and gradient in 2D: per power of t2 the value and t1-derivative in
// t1; then value and t2-derivative of those values, and the value of the
// t1-derivatives, in t2.
constexpr int cost_2d_der(int o1, int o2) {
  return (o2 + 1) * first_cost(o1) + first_cost(o2) + value_cost(o2);
}

// Value, gradient and second derivatives in 3D: per (k2, k3) value and two
// derivatives in t1; per k3 the three t1-results in t2 (value with two
// derivatives, value with one, value); then the six t2-results in t3 (value
// with two derivatives, two with one, three values) and the factor 2 of the
// three pure second derivatives.
constexpr int cost_3d_der2(int o1, int o2, int o3) {
  return (o2 + 1) * (o3 + 1) * second_cost(o1) +
         (o3 + 1) * (second_cost(o2) + first_cost(o2) + value_cost(o2)) + second_cost(o3) +
         2 * first_cost(o3) + 3 * value_cost(o3) + 3;
}

struct timing {
  double single_ns;
  double many_ns;
};

// Runs both forms `rounds` times over all points and keeps the fastest round
// of each, so that a stray interruption does not decide the comparison.
template <class Single, class Many>
timing time_forms(std::size_t points, int rounds, Single single, Many many) {
  timing best{1e300, 1e300};
  for (int r = 0; r < rounds; ++r) {
    best.single_ns = std::min(best.single_ns, seconds_of(single) * 1e9 / points);
    best.many_ns = std::min(best.many_ns, seconds_of(many) * 1e9 / points);
  }
  return best;
}

volatile double sink = 0.0;
void consume(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  sink = sink + sum;
}

bool report(const char* what, const timing& t, int horner, long allocated) {
  std::printf("%s\n", what);
  std::printf("  single-point form: %8.2f ns/point\n", t.single_ns);
  std::printf("  many-point form:   %8.2f ns/point\n", t.many_ns);
  std::printf("  multiply-adds per point (Horner schemes): %d\n", horner);
  std::printf("  heap allocations during evaluation: %ld\n", allocated);
  const bool fast = t.many_ns <= t.single_ns;
  std::printf("  %s: many-point form not slower per point than single-point form\n",
              fast ? "PASS" : "FAIL");
  std::printf("  %s: evaluation allocates nothing on the heap\n", allocated == 0 ? "PASS" : "FAIL");
  return fast && allocated == 0;
}

}  // namespace

int main() {
  std::mt19937_64 rng(12345);
  bool ok = true;

  // ---- 2D periodic quintic, value and gradient ------------------------------
  {
    const int nfp = 5;
    const std::int32_t n = 200;
    const std::array<double, 2> x_min{0.0, 0.0}, x_max{2 * pi, 2 * pi / nfp};
    std::vector<double> b(static_cast<std::size_t>(n) * n);
    for (int i2 = 0; i2 < n; ++i2) {
      for (int i1 = 0; i1 < n; ++i1) {
        const double th = x_max[0] * (i1 % (n - 1)) / (n - 1);
        const double ph = x_max[1] * (i2 % (n - 1)) / (n - 1);
        b[static_cast<std::size_t>(i1 + n * i2)] =
            1.0 + 0.1 * std::cos(th) + 0.05 * std::cos(2 * th - nfp * ph) + 0.02 * std::sin(nfp * ph);
      }
    }
    mivo::SplineData2D spl;
    mivo::construct_splines_2d(x_min, x_max, b, {n, n}, {5, 5}, {true, true}, spl);

    // Points spread over three periods in each angle, as along field lines.
    const std::size_t m = 200000;
    std::vector<double> x(2 * m), y(m), dy(2 * m);
    std::uniform_real_distribution<double> theta(-2 * pi, 4 * pi), phi(-x_max[1], 2 * x_max[1]);
    for (std::size_t p = 0; p < m; ++p) {
      x[2 * p] = theta(rng);
      x[2 * p + 1] = phi(rng);
    }

    allocations = 0;
    count_allocations = true;
    const timing t = time_forms(
        m, 15,
        [&] {
          std::array<double, 2> grad;
          for (std::size_t p = 0; p < m; ++p) {
            mivo::evaluate_splines_2d_der(spl, {x[2 * p], x[2 * p + 1]}, y[p], grad);
            dy[2 * p] = grad[0];
            dy[2 * p + 1] = grad[1];
          }
        },
        [&] { mivo::evaluate_splines_2d_many_der(spl, x, y, dy); });
    count_allocations = false;
    consume(y);
    consume(dy);
    ok = report("2D periodic quintic 200x200, value and gradient (200000 random points)", t,
                cost_2d_der(5, 5), allocations) && ok;
  }

  // ---- 3D quintic, value, gradient and second derivatives -------------------
  {
    const std::int32_t n = 24;
    const std::array<double, 3> x_min{0.0, 0.0, 0.0}, x_max{1.0, 2 * pi, 2 * pi / 5};
    std::vector<double> f(static_cast<std::size_t>(n) * n * n);
    for (int i3 = 0; i3 < n; ++i3) {
      for (int i2 = 0; i2 < n; ++i2) {
        for (int i1 = 0; i1 < n; ++i1) {
          const double s = x_max[0] * i1 / (n - 1);
          const double th = x_max[1] * (i2 % (n - 1)) / (n - 1);
          const double ph = x_max[2] * (i3 % (n - 1)) / (n - 1);
          f[static_cast<std::size_t>(i1 + n * (i2 + n * i3))] =
              1.0 + s * std::cos(th) + 0.1 * s * s * std::sin(th - 5 * ph);
        }
      }
    }
    mivo::SplineData3D spl;
    mivo::construct_splines_3d(x_min, x_max, f, {n, n, n}, {5, 5, 5}, {false, true, true}, spl);

    const std::size_t m = 100000;
    std::vector<double> x(3 * m), y(m), dy(3 * m), d2y(6 * m);
    std::uniform_real_distribution<double> s(0.0, 1.0), theta(-2 * pi, 4 * pi),
        phi(-x_max[2], 2 * x_max[2]);
    for (std::size_t p = 0; p < m; ++p) {
      x[3 * p] = s(rng);
      x[3 * p + 1] = theta(rng);
      x[3 * p + 2] = phi(rng);
    }

    allocations = 0;
    count_allocations = true;
    const timing t = time_forms(
        m, 9,
        [&] {
          std::array<double, 3> grad;
          std::array<double, 6> hess;
          for (std::size_t p = 0; p < m; ++p) {
            mivo::evaluate_splines_3d_der2(spl, {x[3 * p], x[3 * p + 1], x[3 * p + 2]}, y[p], grad,
                                           hess);
            std::copy(grad.begin(), grad.end(), dy.begin() + static_cast<std::ptrdiff_t>(3 * p));
            std::copy(hess.begin(), hess.end(), d2y.begin() + static_cast<std::ptrdiff_t>(6 * p));
          }
        },
        [&] { mivo::evaluate_splines_3d_many_der2(spl, x, y, dy, d2y); });
    count_allocations = false;
    consume(y);
    consume(dy);
    consume(d2y);
    ok = report("3D quintic 24x24x24, value, gradient and second derivatives (100000 random points)",
                t, cost_3d_der2(5, 5, 5), allocations) && ok;
  }

  std::printf("cell location per point and dimension: 1 division and 1 multiplication (plus a\n"
              "remainder of the period for periodic points outside the base period)\n");
  return ok ? 0 : 1;
}
