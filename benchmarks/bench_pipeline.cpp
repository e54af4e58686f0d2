// The demo pipeline from a Fourier-mode field to the bootstrap and
// Shaing-Callen coefficients, stage by stage, against the cost of the field
// evaluations each stage needs.
//
// A stage should cost little more than the field evaluations it makes: the
// quadrature, extrema search and bookkeeping around them must stay within
// half of that again (ratio <= 1.5). The Shaing-Callen stages are shown but
// not judged so: they look most of their B up along the line (every eta
// integral meets the points of the previous one), so their time is mostly
// quadrature and lookups, not evaluations. The evaluations of every stage are
// counted with a decorator around the field; the stages are then timed on the
// plain field, in turn with a replay of the same evaluations in isolation,
// round after round. A stage is judged on the median of its per-round ratios
// (printed with their spread), so neither the machine nor a busy moment on
// it decides the verdict.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "field/fourier_field.h"
#include "fieldline/make_fieldline.h"
#include "offset/coefficients.h"
#include "shaing_callen/shaing_callen_coefficient.h"

namespace {

using mivo::field_t;
using mivo::bench::counting_field;
using mivo::bench::evaluation_counts;
using mivo::bench::fastest_warm_run;
using mivo::bench::interleaved_seconds;
using mivo::bench::ratio_spread;
using mivo::bench::spread;
using mivo::bench::spread_of;
using mivo::bench::recorded_points;

volatile double sink = 0.0;

// ---------------------------------------------------------------------------
// The field: nfp = 5, B_max contours phi = +-pi/nfp (M_pol = 0, N_tor = nfp),
// the origin a minimum, and 20 modes of which all but the main well are small
// departures from omnigenity.

constexpr std::int32_t nfp = 5;
constexpr double iota = 30.0 / 64.0;  // iota_p/2pi = 3/64: exactly 64 lines
constexpr std::int32_t max_n_fieldlines = 64;
constexpr std::int32_t n_eta = 100;
constexpr double major_radius = 5.0;
constexpr double psi_tor_edge = 0.3;

void init_field(mivo::fourier_field_t& field) {
  const mivo::bench::fourier_mode modes[] = {
      {0, 0, 1.0},     {0, 1, -0.1},     {0, 2, 0.012},     {0, 3, -0.003},   {1, 0, -0.004},
      {1, 1, 0.003},   {1, -1, -0.002},  {1, 2, 0.0015},    {1, -2, 0.001},   {2, 0, 0.0008},
      {2, 1, -0.0007}, {2, -1, 0.0006},  {2, 2, 0.0005},    {2, -2, -0.0004}, {3, 0, 0.0003},
      {3, 1, 0.00025}, {3, -1, -0.0002}, {0, 4, 0.00015},   {1, 3, -0.0001},  {3, 2, 0.00008},
  };
  mivo::bench::init_fourier_field(field, modes, 0.02, 1.0, nfp);
}

// ---------------------------------------------------------------------------
// Timing

// One replay of the recorded evaluations on the plain field, one kind
// after the other, each called through the base class as the library calls
// it. The replay visits the same points in the same order as the stage, so
// memory locality (the spline's coefficient table is several megabytes) is the
// same as in the stage.
void replay(const field_t& field, const evaluation_counts& c) {
      {
        double s = 0.0;
        const recorded_points& b = c.b_mod_points;
        for (std::size_t i = 0; i < b.theta.size(); ++i) s += field.compute_b_mod(b.theta[i], b.phi[i]);
        const recorded_points& db = c.b_and_db_dx_points;
        std::array<double, 3> derivatives{};
        for (std::size_t i = 0; i < db.theta.size(); ++i) {
          s += field.compute_b_and_db_dx(db.theta[i], db.phi[i], derivatives) + derivatives[1];
        }
        const recorded_points& ns = c.nabla_s_points;
        for (std::size_t i = 0; i < ns.theta.size(); ++i) s += field.compute_nabla_s(ns.theta[i], ns.phi[i]);
        for (std::int64_t i = 0; i < c.covariant; ++i) s += field.get_covariant_components().b_phi;
        sink = sink + s;
      }
}

struct stage {
  std::string name;
  std::function<void(const field_t&)> body;
  int rounds;
  bool judged = true;  // held to the 1.5 limit
  evaluation_counts counts{};
  spread seconds{};
  spread isolated{};
  spread ratio{};
};

std::int64_t evaluations(const evaluation_counts& c) { return c.b_mod + c.b_and_db_dx + c.nabla_s; }

}  // namespace

int main() {
  mivo::fourier_field_t field;
  const double init_seconds = fastest_warm_run([&] { init_field(field); }, 1);

  // Results carried from stage to stage, recomputed by each run.
  mivo::flock_of_fieldlines_t flock;
  double dr_datheta = 0.0, lambda_a = 0.0, lambda_b = 0.0, lambda_s = 0.0, nu_star = 0.0;
  double lambda_lc = 0.0, remainder = 0.0;

  std::vector<stage> stages;
  stages.push_back({"flock of 64 lines", [&](const field_t& f) {
                      mivo::make_flock_of_fieldlines(flock, max_n_fieldlines, iota, f, 0.0, nfp, nfp);
                    }, 7});
  stages.push_back({"dr/dA_theta", [&](const field_t&) {
                      dr_datheta = mivo::calc_gradient_scaling_factor_r_eff(flock, psi_tor_edge, 1);
                    }, 200});
  stages.push_back({"Lambda_A, Lambda_B", [&](const field_t&) {
                      mivo::calc_offset_coefficients(flock, major_radius, dr_datheta, lambda_a, lambda_b);
                    }, 200});
  stages.push_back({"Lambda_S", [&](const field_t& f) {
                      lambda_s = mivo::calc_finite_boundary_layer_correction(flock, f, major_radius, dr_datheta);
                    }, 200});
  stages.push_back({"nu*_crit", [&](const field_t&) { nu_star = mivo::calc_nu_star_crit(flock, major_radius); },
                    200});
  stages.push_back({"lambda_LC (n_eta 100)", [&](const field_t& f) {
                      lambda_lc = mivo::calc_lambda_lc(flock, f, n_eta, dr_datheta);
                    }, 5, false});
  stages.push_back({"non-omnigenous remainder", [&](const field_t& f) {
                      remainder = mivo::get_non_omnigenous_remainder(flock, f, n_eta, dr_datheta);
                    }, 5, false});
  stages.push_back({"both in one pass", [&](const field_t& f) {
                      const mivo::shaing_callen_coefficients both =
                          mivo::calc_shaing_callen_coefficients(flock, f, n_eta, dr_datheta);
                      sink = sink + both.lambda_lc + both.remainder;
                    }, 5, false});

  // Counting pass: one run of every stage through the decorator.
  for (stage& s : stages) {
    auto counts = std::make_shared<evaluation_counts>();
    const counting_field counted(field.clone(), counts);
    s.body(counted);
    s.counts = *counts;
  }
  // Timing pass on the plain field: stage and replay in turn, every round.
  std::int64_t total = 0;
  double total_isolated = 0.0;
  for (stage& s : stages) {
    const std::function<void()> sides[] = {[&] { s.body(field); }, [&] { replay(field, s.counts); }};
    const auto seconds = interleaved_seconds(sides, s.rounds);
    s.seconds = spread_of(seconds[0]);
    s.isolated = spread_of(seconds[1]);
    s.ratio = ratio_spread(seconds[0], seconds[1]);
    total += evaluations(s.counts);
    total_isolated += s.isolated.median;
  }

  std::printf("Fourier field: 20 modes, nfp %d, n_grid %d; built in %.1f ms\n", nfp, field.n_grid, init_seconds * 1e3);
  std::printf("flock: %zu lines, iota %.6f; n_eta %d\n", flock.fieldlines.size(), flock.iota, n_eta);
  std::printf("isolated evaluations replayed: %lld in %.3f ms, %.1f ns each\n", static_cast<long long>(total),
              total_isolated * 1e3, total_isolated / static_cast<double>(total) * 1e9);
  std::printf("results: dr/dA_theta %.6e, Lambda_A %.6e, Lambda_B %.6e, Lambda_S %.6e, nu*_crit %.6e\n", dr_datheta,
              lambda_a, lambda_b, lambda_s, nu_star);
  std::printf("         lambda_LC %.6e, remainder %.6e\n\n", lambda_lc, remainder);

  std::printf("%-26s %12s %14s %14s %8s %17s  %s\n", "stage", "time [ms]", "evaluations", "isolated [ms]", "ratio",
              "spread", "verdict");
  bool all_pass = true;
  for (const stage& s : stages) {
    const std::int64_t n = evaluations(s.counts);
    if (n == 0) {
      std::printf("%-26s %12.4f %14lld %14s %8s %17s  %s\n", s.name.c_str(), s.seconds.median * 1e3,
                  static_cast<long long>(n), "-", "-", "-",
                  s.counts.covariant > 0 ? "n/a (reads the flock; one covariant lookup)" : "n/a (reads the flock only)");
      continue;
    }
    const bool pass = s.ratio.median <= 1.5;
    if (s.judged) all_pass = all_pass && pass;
    std::printf("%-26s %12.3f %14lld %14.3f %8.3f %8.3f .. %6.3f  %s\n", s.name.c_str(), s.seconds.median * 1e3,
                static_cast<long long>(n), s.isolated.median * 1e3, s.ratio.median, s.ratio.low, s.ratio.high,
                !s.judged ? "n/a (B mostly looked up)" : pass ? "PASS" : "FAIL");
    std::printf("%-26s   B %lld, B and dB %lld, |grad s| %lld, covariant %lld\n", "", static_cast<long long>(s.counts.b_mod),
                static_cast<long long>(s.counts.b_and_db_dx), static_cast<long long>(s.counts.nabla_s),
                static_cast<long long>(s.counts.covariant));
  }
  std::printf("\n%s: every judged stage within 1.5 x the isolated cost of its evaluations (median over rounds)\n",
              all_pass ? "PASS" : "FAIL");
  return 0;
}
