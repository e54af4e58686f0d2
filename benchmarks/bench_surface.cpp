// The whole computation of one surface (field, flock, every coefficient) on
// the li383 and qi surfaces of examples/, against the cost of the same
// computation before the Shaing-Callen stage took one pass over its line
// integrals and the field gained its value-only path; and the speed-up from
// one to two threads of the flock and of the Shaing-Callen stage.
//
// Costs are compared in a unit that does not depend on the machine: the time
// of one bare evaluation of the field's spline (the many-point evaluator on
// the points the computation visits). Each round times the computation and
// that replay in turn; the verdicts use the median over rounds of the
// per-round ratios. The figures of the earlier code were measured in the same
// way (64 lines, n_eta 100, one thread) and are stored below.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fieldline/make_fieldline.h"
#include "interpolate/interpolate.h"
#include "offset/coefficients.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen_coefficient.h"

namespace {

using namespace mivo;
using namespace mivo::bench;

constexpr std::int32_t max_n_fieldlines = 64;
constexpr std::int32_t n_eta = 100;
constexpr int rounds = 21;

volatile double sink = 0.0;

// The earlier code on each surface: field evaluations (B, B with its
// derivatives, |grad s|) of the flock, of the other coefficients and of
// lambda_LC plus the remainder, and the time of the whole surface in units of
// one bare spline evaluation (the median over rounds of the per-round ratio,
// measured with this program's timing on the code of that time, with
// calc_lambda_lc and get_non_omnigenous_remainder called one after the other;
// the mean of two runs, which gave 2.45e7 and 2.78e7 for li383, 7.13e6 and
// 6.15e6 for qi on a busy machine).
struct earlier_figures {
  const char* surface;
  std::int64_t flock, coefficients, shaing_callen;
  double cost_in_evaluations;
};
constexpr earlier_figures earlier[] = {
    {"li383_surface", 284109, 0, 9259800, 2.616e7},
    {"qi_surface", 102757, 0, 2013000, 6.64e6},
};

struct coefficients {
  double dr_datheta, nu_star_crit, deviation_a, deviation_b, lambda_a, lambda_b, lambda_s, lambda_lc, remainder;
  bool operator==(const coefficients&) const = default;
};

std::int64_t evaluations(const evaluation_counts& c) { return c.b_mod + c.b_and_db_dx + c.nabla_s; }

class whole_surface {
 public:
  explicit whole_surface(surface s) : s_(std::move(s)) { init_fourier_field(field_, s_); }

  const fourier_field_t& field() const { return field_; }
  const flock_of_fieldlines_t& flock() const { return flock_; }

  void build_flock(const field_t& f, std::int32_t threads) {
    bool split = false;
    make_flock_of_fieldlines(flock_, max_n_fieldlines, s_.iota, f, s_.m_pol, s_.n_tor, s_.nfp, &split, threads);
  }
  // Every coefficient but the Shaing-Callen pair.
  void bootstrap_coefficients(const field_t& f) {
    c_.dr_datheta = calc_gradient_scaling_factor_r_eff(flock_, s_.psi_tor_edge, s_.sign_sqrtg);
    c_.nu_star_crit = calc_nu_star_crit(flock_, s_.major_radius);
    calc_deviation(flock_, c_.deviation_a, c_.deviation_b);
    calc_offset_coefficients(flock_, s_.major_radius, c_.dr_datheta, c_.lambda_a, c_.lambda_b);
    c_.lambda_s = calc_finite_boundary_layer_correction(flock_, f, s_.major_radius, c_.dr_datheta);
  }
  void shaing_callen(const field_t& f, std::int32_t threads) {
    const shaing_callen_coefficients sc = calc_shaing_callen_coefficients(flock_, f, n_eta, c_.dr_datheta, threads);
    c_.lambda_lc = sc.lambda_lc;
    c_.remainder = sc.remainder;
  }
  // The field from its modes, then everything else on one thread.
  coefficients run() {
    fourier_field_t f;
    init_fourier_field(f, s_);
    build_flock(f, 1);
    bootstrap_coefficients(f);
    shaing_callen(f, 1);
    return c_;
  }
  const coefficients& results() const { return c_; }

 private:
  surface s_;
  fourier_field_t field_;
  flock_of_fieldlines_t flock_;
  coefficients c_{};
};

// The bare many-point spline on recorded points: values where the stage
// asked for B, values and gradients where it asked for its derivatives.
class bare_replay {
 public:
  bare_replay(const SplineData2D& spline, const evaluation_counts& c) : spline_(spline) {
    pack(c.b_mod_points, values_);
    pack(c.b_and_db_dx_points, gradients_);
    y_.resize(values_.size() / 2 + gradients_.size() / 2);
    dy_.resize(gradients_.size());
  }
  std::size_t points() const { return (values_.size() + gradients_.size()) / 2; }
  void operator()() {
    evaluate_splines_2d_many(spline_, values_, y_);
    evaluate_splines_2d_many_der(spline_, gradients_, y_, dy_);
    sink = sink + y_[0];
  }

 private:
  static void pack(const recorded_points& r, std::vector<double>& xy) {
    for (std::size_t i = 0; i < r.theta.size(); ++i) {
      xy.push_back(r.theta[i]);
      xy.push_back(r.phi[i]);
    }
  }
  const SplineData2D& spline_;
  std::vector<double> values_, gradients_, y_, dy_;
};

template <class Stage>
evaluation_counts count(const field_t& field, Stage&& stage) {
  auto counts = std::make_shared<evaluation_counts>();
  const counting_field counted(field.clone(), counts);
  stage(counted);
  return *counts;
}

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

bool bench_surface(const earlier_figures& before) {
  whole_surface w(load_surface(std::string(MIVO_SOURCE_DIR) + "/examples/" + before.surface + ".json", before.surface));
  const field_t& field = w.field();

  // Evaluations of each stage, and the points of the whole surface.
  const evaluation_counts flock_counts = count(field, [&](const field_t& f) { w.build_flock(f, 1); });
  const evaluation_counts coefficient_counts = count(field, [&](const field_t& f) { w.bootstrap_coefficients(f); });
  const evaluation_counts sc_counts = count(field, [&](const field_t& f) { w.shaing_callen(f, 1); });
  const evaluation_counts specified_sc_counts = count(field, [&](const field_t& f) {
    sink = sink + calc_lambda_lc(w.flock(), f, n_eta, w.results().dr_datheta) +
           get_non_omnigenous_remainder(w.flock(), f, n_eta, w.results().dr_datheta);
  });
  evaluation_counts all = flock_counts;
  for (const evaluation_counts* c : {&coefficient_counts, &sc_counts}) {
    for (auto [to, from] : {std::pair{&all.b_mod_points, &c->b_mod_points},
                            std::pair{&all.b_and_db_dx_points, &c->b_and_db_dx_points}}) {
      to->theta.insert(to->theta.end(), from->theta.begin(), from->theta.end());
      to->phi.insert(to->phi.end(), from->phi.begin(), from->phi.end());
    }
  }
  const std::int64_t n_flock = evaluations(flock_counts), n_coefficients = evaluations(coefficient_counts),
                     n_sc = evaluations(sc_counts);
  const std::int64_t n_total = n_flock + n_coefficients + n_sc;

  // Bit-identical results: the one-pass stage against the two specified
  // functions, and two threads against one.
  const coefficients one_thread = w.run();
  const bool same_as_specified =
      one_thread.lambda_lc == calc_lambda_lc(w.flock(), field, n_eta, one_thread.dr_datheta) &&
      one_thread.remainder == get_non_omnigenous_remainder(w.flock(), field, n_eta, one_thread.dr_datheta);
  const flock_of_fieldlines_t flock_one = w.flock();
  w.build_flock(field, 2);
  w.bootstrap_coefficients(field);
  w.shaing_callen(field, 2);
  const flock_of_fieldlines_t& flock_two = w.flock();
  bool same_flock = flock_one.fieldlines.size() == flock_two.fieldlines.size() && flock_one.i_ref == flock_two.i_ref;
  for (std::size_t k = 0; same_flock && k < flock_one.fieldlines.size(); ++k) {
    const fieldline_t &a = flock_one.fieldlines[k], &b = flock_two.fieldlines[k];
    same_flock = a.phi_max == b.phi_max && a.b_max == b.b_max && a.radial_drift == b.radial_drift &&
                 a.integral_lambda_b_over_b_squared == b.integral_lambda_b_over_b_squared &&
                 a.integral_one_over_b_squared == b.integral_one_over_b_squared &&
                 a.delta_aspect_ratio == b.delta_aspect_ratio;
  }
  const bool same_threads = same_flock && w.results() == one_thread;

  // Timing, interleaved.
  bare_replay all_bare(w.field().spline, all);
  bare_replay sc_bare(w.field().spline, sc_counts);
  const std::function<void()> sides[] = {
      [&] { sink = sink + w.run().lambda_lc; },
      [&] { all_bare(); },
      [&] { w.build_flock(field, 1); },
      [&] { w.build_flock(field, 2); },
      [&] { w.shaing_callen(field, 1); },
      [&] { w.shaing_callen(field, 2); },
      [&] { sc_bare(); },
  };
  const auto t = interleaved_seconds(sides, rounds);
  std::vector<double> cost_in_evaluations;
  for (int r = 0; r < rounds; ++r) {
    cost_in_evaluations.push_back(t[0][r] / (t[1][r] / static_cast<double>(all_bare.points())));
  }
  const spread cost = spread_of(cost_in_evaluations);
  const spread whole = spread_of(t[0]);

  std::printf("== %s: %d lines, n_eta %d\n", before.surface, static_cast<int>(flock_one.fieldlines.size()), n_eta);
  std::printf("field evaluations     %12s %12s %12s\n", "earlier", "now", "ratio");
  const auto row = [](const char* stage, std::int64_t earlier_n, std::int64_t now) {
    std::printf("  %-19s %12lld %12lld", stage, static_cast<long long>(earlier_n), static_cast<long long>(now));
    if (earlier_n > 0) std::printf(" %12.3f", static_cast<double>(now) / static_cast<double>(earlier_n));
    std::printf("\n");
  };
  row("flock", before.flock, n_flock);
  row("coefficients", before.coefficients, n_coefficients);
  row("Shaing-Callen stage", before.shaing_callen, n_sc);
  row("whole surface", before.flock + before.coefficients + before.shaing_callen, n_total);
  std::printf("  (lambda_LC and the remainder called one by one now: %lld)\n",
              static_cast<long long>(evaluations(specified_sc_counts)));
  std::printf("whole surface, one thread: %.1f ms (spread %.1f .. %.1f) = %.4g bare evaluations\n", whole.median * 1e3,
              whole.low * 1e3, whole.high * 1e3, cost.median);
  const spread speed_up = spread_of([&] {
    std::vector<double> v;
    for (double c : cost_in_evaluations) v.push_back(before.cost_in_evaluations / c);
    return v;
  }());
  print_spread("  speed-up against the earlier code", speed_up, "x");
  // B looked up along a line costs time but makes no evaluation, so this
  // ratio also carries the lookups.
  print_spread("  Shaing-Callen stage / its bare evaluations", ratio_spread(t[4], t[6]));
  const spread flock_threads = ratio_spread(t[2], t[3]);
  const spread sc_threads = ratio_spread(t[4], t[5]);
  print_spread("  flock: 1 thread / 2 threads", flock_threads);
  print_spread("  Shaing-Callen stage: 1 thread / 2 threads", sc_threads);
  std::printf("  one pass = lambda_LC and remainder bit for bit: %s; 2 threads = 1 thread bit for bit: %s\n",
              same_as_specified ? "yes" : "NO", same_threads ? "yes" : "NO");
  const bool pass = same_as_specified && same_threads;
  std::printf("%s: results bit-identical\n", verdict(pass));
  std::printf("%s: whole surface at least 4x faster than the earlier code (median %.2fx)\n",
              verdict(speed_up.median >= 4.0), speed_up.median);
  std::printf("%s: Shaing-Callen evaluations at most a third of the earlier count (%.3f)\n",
              verdict(3 * n_sc <= before.shaing_callen + 3), static_cast<double>(n_sc) / before.shaing_callen);
  std::printf("%s: 2 threads at least 1.7x faster than 1 (flock %.2fx, Shaing-Callen %.2fx; needs 2 idle cores)\n\n",
              verdict(flock_threads.median >= 1.7 && sc_threads.median >= 1.7), flock_threads.median,
              sc_threads.median);
  return pass;
}

// What two threads can give on this machine at all: a loop of pure
// arithmetic with nothing shared, all of it on one thread against half of
// it on each of two, interleaved like the comparisons above. On a shared
// virtual machine this ceiling is often well below 2.
void print_machine_ceiling() {
  constexpr long steps = 20'000'000;
  const auto arithmetic = [](long n) {
    double x = 1.0;
    for (long i = 0; i < n; ++i) x = x * 1.0000001 + 1e-9 - (x > 2.0 ? 1.0 : 0.0);
    sink = sink + x;
  };
  const std::function<void()> sides[] = {
      [&] { arithmetic(steps); },
      [&] {
        std::thread helper([&] { arithmetic(steps / 2); });
        arithmetic(steps / 2);
        helper.join();
      },
  };
  const auto t = interleaved_seconds(sides, rounds);
  print_spread("machine: pure arithmetic, 1 thread / 2 threads", ratio_spread(t[0], t[1]));
}

// How long a new thread takes to start running while the calling thread
// computes, right after other work and after the machine has idled. A
// virtual machine may deschedule an idle virtual core; a thread started then
// waits for it, and a parallel section shorter than that wait gains little.
void print_thread_start_latency() {
  for (const int idle_ms : {0, 10}) {
    std::vector<double> microseconds;
    for (int r = 0; r < 21; ++r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
      const auto start = clock_type::now();
      std::atomic<double> started = 0.0;
      std::thread helper([&] { started = seconds_since(start) * 1e6; });
      const auto busy = clock_type::now();
      while (seconds_since(busy) < 0.005) sink = sink + 1.0;  // the caller computes meanwhile
      helper.join();
      microseconds.push_back(started);
    }
    const spread latency = spread_of(microseconds);
    std::printf("machine: a thread started after %2d ms idle runs after %.0f us (spread %.0f .. %.0f)\n", idle_ms,
                latency.median, latency.low, latency.high);
  }
}

}  // namespace

int main() {
  bool pass = true;
  for (const earlier_figures& before : earlier) pass = bench_surface(before) && pass;
  print_machine_ceiling();
  print_thread_start_latency();
  return pass ? 0 : 1;
}
