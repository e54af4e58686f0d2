// Cost of building a flock of field lines against the cost of the field
// evaluations it needs.
//
// A flock construction calls the field many thousand times: the symmetry and
// origin checks, a 1001-point scan and the refinements of every maximum per
// line, and four adaptive integrals per line. The search, quadrature and
// bookkeeping around those calls should cost less than the calls themselves:
// the construction may take at most 1.5 times as long as the same number of
// isolated field evaluations of the same kinds. The two are timed in turn,
// round after round, and the verdict is taken on the median of the per-round
// ratios, so that neither the machine nor a busy moment on it decides it.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>

#include "bench_support.h"
#include "field/fourier_field.h"
#include "fieldline/make_fieldline.h"

namespace {

using mivo::bench::counting_field;
using mivo::bench::evaluation_counts;
using mivo::bench::interleaved_seconds;
using mivo::bench::ratio_spread;
using mivo::bench::spread;
using mivo::bench::spread_of;

constexpr double pi = std::numbers::pi;

volatile double sink = 0.0;

// A nearly omnigenous field with nfp = 5 and contours M = 0, N = nfp: a deep
// well in phi with a minimum on phi = 0, and 19 small modes that move the
// maxima a little from line to line. 21 modes in all.
void make_field(mivo::fourier_field_t& field) {
  const mivo::bench::fourier_mode modes[] = {
      {0, 0, 1.1},     {0, 1, -0.1},     {0, 2, -0.01},    {0, 3, -0.002},  {1, 0, 0.008},  {1, 1, 0.012},
      {1, -1, 0.004},  {1, 2, -0.003},   {1, 3, 0.0005},   {1, -2, 0.0006}, {2, 0, 0.002},  {2, 1, 0.003},
      {2, 2, -0.002},  {2, -1, 0.001},   {2, 3, 0.0004},   {2, -2, 0.0004}, {3, 0, 0.0005}, {3, 1, 0.001},
      {3, 2, 0.0008},  {3, 3, 0.0003},   {3, -1, 0.0003},
  };
  // B_theta small, B_phi of order one: a positive covariant factor.
  mivo::bench::init_fourier_field(field, modes, 0.05, 1.0, 5);
}

}  // namespace

int main() {
  mivo::fourier_field_t field;
  make_field(field);

  // iota_p/2pi = iota/10 = 3/32 for M = 0, N = nfp = 5: 64 lines.
  constexpr std::int32_t max_n_fieldlines = 64;
  constexpr double iota = 0.9375;
  constexpr double m_pol = 0;
  constexpr double n_tor = 5;
  constexpr double nfp = 5;
  constexpr int rounds = 9;

  // Count the operations of one construction (on a copy of the field, which
  // the decorator owns).
  const auto counts = std::make_shared<evaluation_counts>();
  const counting_field counted(field.clone(), counts);
  mivo::flock_of_fieldlines_t flock;
  bool split = false;
  mivo::make_flock_of_fieldlines(flock, max_n_fieldlines, iota, counted, m_pol, n_tor, nfp, &split);
  const std::size_t n_lines = flock.fieldlines.size();

  // The construction on the field itself.
  const auto construction = [&] {
    mivo::make_flock_of_fieldlines(flock, max_n_fieldlines, iota, field, m_pol, n_tor, nfp, &split);
    sink = sink + flock.i_ref;
  };

  // The same operations in isolation, at points that walk along field lines
  // as the construction does (so that the spline coefficients are reached
  // with a similar locality), one line after the other.
  const auto n_b_mod = static_cast<std::uint64_t>(counts->b_mod);
  const auto n_b_and_db = static_cast<std::uint64_t>(counts->b_and_db_dx);
  const auto n_nabla_s = static_cast<std::uint64_t>(counts->nabla_s);
  const auto n_other = static_cast<std::uint64_t>(counts->rel_accuracy + counts->covariant + counts->b_sqrtg_db_dx);
  const mivo::field_t& base = field;
  constexpr std::uint64_t points_per_walk = 1000;
  const auto point = [&](std::uint64_t i, double& theta, double& phi) {
    const double line = static_cast<double>(i / points_per_walk);
    phi = -0.7 + 1.4 * static_cast<double>(i % points_per_walk) / static_cast<double>(points_per_walk);
    theta = 2 * pi * line / static_cast<double>(max_n_fieldlines) + iota * phi;
  };
  const auto isolated = [&] {
        double sum = 0;
        double theta = 0;
        double phi = 0;
        std::array<double, 3> db_dx{};
        for (std::uint64_t i = 0; i < n_b_mod; ++i) {
          point(i, theta, phi);
          sum += base.compute_b_mod(theta, phi);
        }
        for (std::uint64_t i = 0; i < n_b_and_db; ++i) {
          point(i, theta, phi);
          sum += base.compute_b_and_db_dx(theta, phi, db_dx) + db_dx[1];
        }
        for (std::uint64_t i = 0; i < n_nabla_s; ++i) {
          point(i, theta, phi);
          sum += base.compute_nabla_s(theta, phi);
        }
        for (std::uint64_t i = 0; i < n_other; ++i) sum += base.rel_accuracy_b();
        sink = sink + sum;
  };

  const std::function<void()> sides[] = {construction, isolated};
  const auto seconds = interleaved_seconds(sides, rounds);
  const spread construction_time = spread_of(seconds[0]);
  const spread isolated_time = spread_of(seconds[1]);
  const spread ratio = ratio_spread(seconds[0], seconds[1]);
  std::printf("flock of %zu field lines (max_n_fieldlines %d, iota %.4f, M %g, N %g, nfp %g), split maxima: %s\n",
              n_lines, max_n_fieldlines, iota, m_pol, n_tor, nfp, split ? "yes" : "no");
  std::printf("field: Fourier modes, 21 modes, n_grid %d\n", field.n_grid);
  std::printf("construction wall time:        %10.3f ms (median of %d, spread %.3f .. %.3f)\n",
              construction_time.median * 1e3, rounds, construction_time.low * 1e3, construction_time.high * 1e3);
  std::printf("field evaluations per flock:   %10llu\n", static_cast<unsigned long long>(counts->operations()));
  std::printf("  compute_b_mod                %10llu\n", static_cast<unsigned long long>(n_b_mod));
  std::printf("  compute_b_and_db_dx          %10llu\n", static_cast<unsigned long long>(n_b_and_db));
  std::printf("  compute_nabla_s              %10llu\n", static_cast<unsigned long long>(n_nabla_s));
  std::printf("  rel_accuracy_b               %10llu\n", static_cast<unsigned long long>(counts->rel_accuracy));
  std::printf("  get_covariant_components     %10llu\n", static_cast<unsigned long long>(counts->covariant));
  std::printf("  compute_b_sqrtg_db_dx        %10llu\n", static_cast<unsigned long long>(counts->b_sqrtg_db_dx));
  std::printf("isolated evaluations:          %10.3f ms (%.1f ns each)\n", isolated_time.median * 1e3,
              isolated_time.median * 1e9 / static_cast<double>(counts->operations()));
  std::printf("construction / isolated:       %10.3f (spread %.3f .. %.3f; limit 1.5 on the median) %s\n",
              ratio.median, ratio.low, ratio.high, ratio.median <= 1.5 ? "PASS" : "FAIL");
  return ratio.median <= 1.5 ? 0 : 1;
}
