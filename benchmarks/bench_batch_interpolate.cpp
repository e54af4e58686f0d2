// Batch spline benchmark: N quantities on one 3D grid, evaluated through one
// batch record (one cell lookup for all quantities) against N single-quantity
// records (one lookup each), at the same random points, with values only and
// with gradients and second derivatives.
//
// The grid is that of a Boozer-coordinate field: radial x1 regular, both
// angles periodic, quintic in every dimension. Every round times both sides
// once, in alternating order so that neither always runs on a warmer cache;
// the figure is the median over the rounds of (single-record time / batch
// time), with the smallest and largest ratio as the spread. Above 1 the
// batch is faster.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "bench_support.h"
#include "interpolate/batch_interpolate_3d.h"
#include "interpolate/interpolate.h"

namespace {

using mivo::bench::seconds_of;

constexpr double pi = std::numbers::pi;
constexpr std::array<std::int32_t, 3> grid{32, 33, 33};
constexpr std::array<double, 3> x_min{0.0, 0.0, 0.0};
constexpr std::array<double, 3> x_max{1.0, 2.0 * pi, 2.0 * pi};
constexpr std::array<std::int32_t, 3> order{5, 5, 5};
constexpr std::array<bool, 3> periodic{false, true, true};

// Samples of quantity q on the grid, column-major.
std::vector<double> samples(int q) {
  std::vector<double> y;
  for (int i3 = 0; i3 < grid[2]; ++i3)
    for (int i2 = 0; i2 < grid[1]; ++i2)
      for (int i1 = 0; i1 < grid[0]; ++i1) {
        const double s = i1 / (grid[0] - 1.0);
        const double theta = 2.0 * pi * i2 / (grid[1] - 1.0);
        const double phi = 2.0 * pi * i3 / (grid[2] - 1.0);
        y.push_back((1.0 + 0.1 * q) * s * std::cos(theta - (q + 1) * phi) + std::sin(q * theta));
      }
  return y;
}

struct records {
  mivo::SplineBatch3D batch;
  std::vector<mivo::SplineData3D> single;
};

records build(int nq) {
  records r;
  std::vector<double> all;
  r.single.resize(nq);
  for (int q = 0; q < nq; ++q) {
    const std::vector<double> y = samples(q);
    mivo::construct_splines_3d(x_min, x_max, y, grid, order, periodic, r.single[q]);
    all.insert(all.end(), y.begin(), y.end());
  }
  mivo::construct_batch_splines_3d(x_min, x_max, all, {grid[0], grid[1], grid[2], nq}, order,
                                   periodic, r.batch);
  return r;
}

struct ratio_summary {
  double median, low, high;
  double batch_ns;  // per point, median round
};

// Rounds of (single, batch) timings in alternating order.
template <class Batch, class Single>
ratio_summary compare(Batch&& batch, Single&& single, std::size_t points, int rounds) {
  batch();
  single();
  std::vector<double> ratios, batch_times;
  for (int round = 0; round < rounds; ++round) {
    double t_batch, t_single;
    if (round % 2 == 0) {
      t_batch = seconds_of(batch);
      t_single = seconds_of(single);
    } else {
      t_single = seconds_of(single);
      t_batch = seconds_of(batch);
    }
    ratios.push_back(t_single / t_batch);
    batch_times.push_back(t_batch);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(batch_times.begin(), batch_times.end());
  return {ratios[ratios.size() / 2], ratios.front(), ratios.back(),
          1e9 * batch_times[batch_times.size() / 2] / static_cast<double>(points)};
}

void run(int nq, const std::vector<std::array<double, 3>>& points, int rounds) {
  const records r = build(nq);
  std::vector<double> y(nq), dy(3 * nq), d2y(6 * nq);
  double sink = 0.0;

  const ratio_summary values = compare(
      [&] {
        for (const auto& x : points) {
          mivo::evaluate_batch_splines_3d(r.batch, x, y);
          sink += y[0];
        }
      },
      [&] {
        for (const auto& x : points) {
          for (int q = 0; q < nq; ++q) mivo::evaluate_splines_3d(r.single[q], x, y[q]);
          sink += y[0];
        }
      },
      points.size(), rounds);

  std::array<double, 3> g;
  std::array<double, 6> h;
  const ratio_summary second = compare(
      [&] {
        for (const auto& x : points) {
          mivo::evaluate_batch_splines_3d_der2(r.batch, x, y, dy, d2y);
          sink += d2y[0];
        }
      },
      [&] {
        for (const auto& x : points) {
          for (int q = 0; q < nq; ++q) mivo::evaluate_splines_3d_der2(r.single[q], x, y[q], g, h);
          sink += h[0];
        }
      },
      points.size(), rounds);

  std::printf("%3d | %8.1f  %5.2f  [%4.2f, %4.2f] | %8.1f  %5.2f  [%4.2f, %4.2f]\n", nq,
              values.batch_ns, values.median, values.low, values.high, second.batch_ns,
              second.median, second.low, second.high);
  if (sink == 0.123456789) std::printf("%g\n", sink);  // keeps the work observable
}

}  // namespace

int main() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> radial(0.0, 1.0), angle(-2.0 * pi, 4.0 * pi);
  std::vector<std::array<double, 3>> points(20000);
  for (auto& x : points) x = {radial(rng), angle(rng), angle(rng)};
  const int rounds = 11;

  std::printf("3D batch spline of N quantities vs N single-quantity records, grid %d x %d x %d, "
              "quintic, %zu points, %d rounds\n",
              grid[0], grid[1], grid[2], points.size(), rounds);
  std::printf("ratio = single time / batch time (median [min, max]); ns = batch ns per point\n");
  std::printf("  N |       values: ns  ratio  spread   |  with 2nd derivs: ns  ratio  spread\n");
  for (int nq : {1, 2, 3, 8}) run(nq, points, rounds);
  return 0;
}
