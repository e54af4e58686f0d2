// Throughput of the substituted quadrature and of the local-maxima search,
// and the cost of the quadrature machinery around a cheap integrand.
//
// The integrator's own work per 61-point pass (rule arithmetic, interval
// bookkeeping, the calls through GSL and the integrand reference) should
// cost no more than the 61 evaluations of a cheap integrand it wraps. The
// integrals and the bare evaluations are timed in turn, round after round;
// the verdict is taken on the median over rounds of the overhead ratio,
// printed with its spread, so that a busy moment of a shared machine does
// not decide it.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "bench_support.h"
#include "utils/find_extrema.h"
#include "utils/integrate_substituted.h"

namespace {

using mivo::bench::clock_type;
using mivo::bench::seconds_since;

std::int64_t evaluations = 0;
volatile double sink = 0.0;

// Smooth and cheap: one exponential and one cosine. Kept out of line so that
// the per-evaluation cost measured below is that of a real call.
[[gnu::noinline]] double damped_cosine(double x) {
  ++evaluations;
  return std::exp(-x) * std::cos(x);
}

// Runs `body` repeatedly for at least `seconds` and returns the time per run
// (the mean, not the fastest run: a single call here is too short to time).
template <class Body>
double seconds_per_run(Body body, double seconds, std::int64_t& runs) {
  body();  // warm-up: first-use allocations, caches
  runs = 0;
  const auto start = clock_type::now();
  double elapsed = 0.0;
  do {
    for (int i = 0; i < 64; ++i) body();
    runs += 64;
    elapsed = seconds_since(start);
  } while (elapsed < seconds);
  return elapsed / static_cast<double>(runs);
}

// One round: the time per integral and the time per bare evaluation, each
// from a batch of about `seconds`.
struct integrate_round {
  double per_call, per_eval, evals_per_call;
};

constexpr double a = 0.0;
constexpr double b = 2.0;
constexpr int points_per_pass = 61;

integrate_round time_integrate_round(std::span<const double> points, double seconds) {
  std::int64_t calls = 0;
  evaluations = 0;
  const double per_call = seconds_per_run(
      [] { sink = sink + mivo::integrate_1d_substituted(damped_cosine, a, b); }, seconds, calls);
  // The warm-up call is not timed; count only the timed ones.
  const double evals_per_call = static_cast<double>(evaluations) / static_cast<double>(calls + 1);
  std::int64_t sweeps = 0;
  const double per_sweep = seconds_per_run(
      [&points] {
        double sum = 0.0;
        for (double x : points) sum += damped_cosine(x);
        sink = sink + sum;
      },
      seconds, sweeps);
  return {per_call, per_sweep / static_cast<double>(points.size()), evals_per_call};
}

void bench_integrate() {
  constexpr int rounds = 9;
  // Cost of one evaluation at points spread over the interval.
  std::vector<double> points(points_per_pass);
  for (int i = 0; i < points_per_pass; ++i) points[i] = a + (b - a) * (i + 0.5) / points_per_pass;

  std::vector<double> per_call, per_eval, overhead_ratio;
  double evals_per_call = 0.0;
  for (int r = 0; r < rounds; ++r) {
    const integrate_round t = time_integrate_round(points, 0.15);
    evals_per_call = t.evals_per_call;
    const double passes_per_call = t.evals_per_call / points_per_pass;
    const double overhead_per_pass = (t.per_call - t.evals_per_call * t.per_eval) / passes_per_call;
    per_call.push_back(t.per_call);
    per_eval.push_back(t.per_eval);
    overhead_ratio.push_back(overhead_per_pass / (points_per_pass * t.per_eval));
  }
  const mivo::bench::spread call = mivo::bench::spread_of(per_call);
  const mivo::bench::spread eval = mivo::bench::spread_of(per_eval);
  const mivo::bench::spread ratio = mivo::bench::spread_of(overhead_ratio);

  std::printf("integrate_1d_substituted of exp(-x)*cos(x) on [%g, %g], %d interleaved rounds\n", a, b, rounds);
  std::printf("  time per call                    %12.3f us (spread %.3f .. %.3f)\n", call.median * 1e6,
              call.low * 1e6, call.high * 1e6);
  std::printf("  evaluations per call             %12.1f (%.1f passes of %d points)\n", evals_per_call,
              evals_per_call / points_per_pass, points_per_pass);
  std::printf("  cost of one evaluation           %12.2f ns (spread %.2f .. %.2f)\n", eval.median * 1e9,
              eval.low * 1e9, eval.high * 1e9);
  mivo::bench::print_spread("  overhead / integrand per pass", ratio);
  std::printf("%s: integrator overhead per pass %s the integrand's own cost (median)\n",
              ratio.median <= 1.0 ? "PASS" : "FAIL", ratio.median <= 1.0 ? "does not exceed" : "exceeds");
}

void bench_find_local_maxima() {
  std::int64_t points = 0;
  // sin(3x) + 0.3 sin(7x) has several maxima of different height on [0, 2 pi].
  auto func = [&points](std::span<const double> x, std::span<double> y) {
    points += static_cast<std::int64_t>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = std::sin(3.0 * x[i]) + 0.3 * std::sin(7.0 * x[i]);
  };
  std::size_t maxima = 0;
  std::int64_t calls = 0;
  const double time_per_call = seconds_per_run(
      [&] { maxima = mivo::find_local_maxima(func, {0.0, 2.0 * std::numbers::pi}).size(); }, 1.0, calls);
  std::printf("find_local_maxima of sin(3x) + 0.3 sin(7x) on [0, 2 pi]: %zu maxima\n", maxima);
  std::printf("  calls per second                 %12.0f\n", 1.0 / time_per_call);
  std::printf("  time per call                    %12.3f us\n", time_per_call * 1e6);
  std::printf("  evaluations per call             %12.1f\n",
              static_cast<double>(points) / static_cast<double>(calls + 1));
}

}  // namespace

int main() {
  bench_integrate();
  std::printf("\n");
  bench_find_local_maxima();
  return 0;
}
