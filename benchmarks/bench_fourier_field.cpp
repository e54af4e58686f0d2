// Building a Fourier-mode field: synthesis of B on the grid from trigonometric
// tables against the direct sum of one cosine per mode and grid point, both
// measured in this run.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "bench_support.h"
#include "field/fourier_field.h"
#include "utils/utils.h"

namespace {

using mivo::bench::fastest_run;

// The straightforward synthesis: one cosine per mode and grid point.
std::vector<double> direct_synthesis(const std::vector<std::int32_t>& m, const std::vector<std::int32_t>& n,
                                     const std::vector<double>& b_mn, double nfp, std::int32_t n_grid) {
  // theta spans [0, 2pi] and phi one field period [0, 2pi/nfp]; every grid point sums the cosine
  // of every mode, so 50 modes on 200 x 200 points cost 2,000,000 cosines.
  const auto size = static_cast<std::size_t>(n_grid);
  std::vector<double> theta(size), phi(size), b(size * size, 0.0);
  mivo::linspace(0.0, 2 * std::numbers::pi, n_grid, theta);
  mivo::linspace(0.0, 2 * std::numbers::pi / nfp, n_grid, phi);
  for (std::size_t j = 0; j < size; ++j) {
    for (std::size_t i = 0; i < size; ++i) {
      double sum = 0.0;
      for (std::size_t k = 0; k < b_mn.size(); ++k) {
        sum += b_mn[k] * std::cos(m[k] * theta[i] - n[k] * nfp * phi[j]);
      }
      // theta varies fastest: row j holds all theta values at the jth phi.
      b[j * size + i] = sum;
    }
  }
  return b;
}

}  // namespace

int main() {
  constexpr int modes = 50;
  constexpr std::int32_t n_grid = 200;
  constexpr double nfp = 5;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> m_dist(0, 10), n_dist(-6, 6);
  std::normal_distribution<double> amplitude(0.0, 0.02);
  // The (0, 0) mode with amplitude 1.0 comes first; the other 49 take m in [0, 10], n in [-6, 6]
  // and normal amplitudes of spread 0.02 from a fixed seed, so every run times the same spectrum.
  std::vector<std::int32_t> m{0}, n{0};
  std::vector<double> b{1.0};
  for (int k = 1; k < modes; ++k) {
    m.push_back(m_dist(rng));
    n.push_back(n_dist(rng));
    b.push_back(amplitude(rng));
  }

  volatile double sink = 0;
  // fastest_run keeps the best of 3 or 5 runs; element 123 goes into sink so that each result is
  // used.
  const double direct = fastest_run([&] { sink = sink + direct_synthesis(m, n, b, nfp, n_grid)[123]; }, 3);
  const double tables = fastest_run([&] { sink = sink + mivo::synthesize_b(m, n, b, nfp, n_grid)[123]; }, 5);
  const double init = fastest_run(
      [&] {
        mivo::fourier_field_t field;
        // The whole init also builds the spline and is evaluated once, so it is only reported and
        // is not part of the check.
        mivo::fourier_field_init(field, m, n, b, 0.0, 1.0, static_cast<std::int32_t>(nfp), n_grid);
        sink = sink + field.compute_b_mod(0.1, 0.2);
      },
      5);

  std::printf("Fourier field, %d modes on a %d x %d grid\n", modes, n_grid, n_grid);
  std::printf("  direct synthesis (one cosine per term): %9.3f ms\n", direct * 1e3);
  std::printf("  table synthesis:                        %9.3f ms\n", tables * 1e3);
  // Passes when the tables are at least ten times faster; the exit status is 0 either way.
  std::printf("  speed-up of the tables:                 %9.1f x (required >= 10)  %s\n", direct / tables,
              direct / tables >= 10 ? "PASS" : "FAIL");
  std::printf("  whole fourier_field_init (with spline): %9.3f ms\n", init * 1e3);
  return 0;
}
