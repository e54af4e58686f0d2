// Cost of evaluating the Boozer field of a VMEC equilibrium (li383).
//
// 1. splint_boozer_coord per point, and the field operations built on it.
// 2. A flock of field lines on the Boozer field against the same field
//    evaluations replayed in isolation (the points recorded during one
//    construction): the search, quadrature and bookkeeping around the calls
//    may add at most half of their cost (ratio 1.5). The two sides are timed
//    alternately, several times; the verdict is on the median ratio.

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench_support.h"
#include "field/boozer_field.h"
#include "fieldline/make_fieldline.h"

namespace {

using mivo::bench::counting_field;
using mivo::bench::evaluation_counts;
using mivo::bench::seconds_of;

// Every timed body adds its results into this volatile, so the compiler must perform the
// evaluations being timed and cannot drop them as unused.
volatile double sink = 0.0;

// Takes its argument by value, so the sort leaves the caller's vector unchanged; with an even
// count it averages the two middle values, e.g. {1, 2, 3, 4} gives 2.5, and it needs at least one
// value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Sorting the copy first makes front and back the smallest and largest values printed next to the
// median.
void print_spread(const char* what, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%s median %.3f (min %.3f, max %.3f, %zu runs)\n", what, median(values), values.front(), values.back(),
              values.size());
}

// The 200000 points come from a fixed seed, so every run times the same points, with s inside
// [0.05, 0.95] and both angles over one full turn.
void time_point_evaluations(const mivo::boozer_field_t& field) {
  constexpr int n = 200000;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> s(0.05, 0.95), angle(0.0, 6.283185307179586);
  std::vector<std::array<double, 3>> points(n);
  for (auto& p : points) p = {s(rng), angle(rng), angle(rng)};
  const mivo::boozer_equilibrium& eq = field.data();
  // Loops body over every point and returns nanoseconds per point: 0.02 s over 200000 points gives
  // 100 ns.
  const auto per_point = [&](auto body) { return seconds_of([&] { for (const auto& p : points) body(p); }) * 1e9 / n; };

  mivo::boozer_point out;
  const double splint = per_point([&](const auto& p) {
    mivo::splint_boozer_coord(eq, p[0], p[1], p[2], 0, out);
    sink = sink + out.bmod;
  });
  const double evaluate = per_point([&](const auto& p) { sink = sink + mivo::evaluate(field, p).bmod; });
  // compute_b_mod takes only the two angles, so it runs on a copy fixed to s = 0.5, and the
  // caller's field is left as it was.
  mivo::boozer_field_t on_surface = field;
  mivo::fix_to_surface(on_surface, 0.5);
  const double b_mod = per_point([&](const auto& p) { sink = sink + on_surface.compute_b_mod(p[1], p[2]); });
  std::printf("splint_boozer_coord (mode 0):  %8.1f ns per point\n", splint);
  std::printf("evaluate:                      %8.1f ns per point\n", evaluate);
  std::printf("compute_b_mod:                 %8.1f ns per point\n", b_mod);
}

bool time_flock(const mivo::boozer_field_t& field) {
  mivo::boozer_field_t on_surface = field;
  mivo::fix_to_surface(on_surface, 0.5);
  const double iota = mivo::get_iota(on_surface, 0.5);
  constexpr std::int32_t max_n_fieldlines = 32;
  const double nfp = field.nfp;

  // The first construction goes through a counting decorator over a clone, which records the
  // points of each kind of operation; replay later evaluates at exactly those points.
  const auto counts = std::make_shared<evaluation_counts>();
  const counting_field counted(on_surface.clone(), counts);
  mivo::flock_of_fieldlines_t flock;
  bool split = false;
  mivo::make_flock_of_fieldlines(flock, max_n_fieldlines, iota, counted, 1, 0, nfp, &split);

  const mivo::field_t& base = on_surface;
  // replay calls the surface field through its field_t base, without the decorator, so it measures
  // only the cost of the recorded calls themselves.
  const auto replay = [&] {
    double sum = 0;
    std::array<double, 3> db_dx{};
    const auto& b = counts->b_mod_points;
    for (std::size_t i = 0; i < b.theta.size(); ++i) sum += base.compute_b_mod(b.theta[i], b.phi[i]);
    const auto& d = counts->b_and_db_dx_points;
    for (std::size_t i = 0; i < d.theta.size(); ++i) sum += base.compute_b_and_db_dx(d.theta[i], d.phi[i], db_dx);
    const auto& g = counts->nabla_s_points;
    for (std::size_t i = 0; i < g.theta.size(); ++i) sum += base.compute_nabla_s(g.theta[i], g.phi[i]);
    sink = sink + sum;
  };
  const auto construct = [&] {
    // Each call rebuilds into the same flock with the same arguments as the counted construction,
    // so its calls match the recorded ones.
    mivo::make_flock_of_fieldlines(flock, max_n_fieldlines, iota, on_surface, 1, 0, nfp, &split);
    sink = sink + flock.i_ref;
  };

  constexpr int repeats = 7;
  std::vector<double> ratios, constructions;
  // Each repeat times a construction and then a replay; a ratio of 1.2 means the search,
  // quadrature and bookkeeping added 20% to the bare evaluations.
  for (int r = 0; r < repeats; ++r) {
    const double construction = seconds_of(construct);
    const double isolated = seconds_of(replay);
    constructions.push_back(construction * 1e3);
    ratios.push_back(construction / isolated);
  }
  std::printf("flock of %zu field lines on li383 at s = 0.5 (M 1, N 0, nfp %g), %llu field evaluations\n",
              flock.fieldlines.size(), nfp, static_cast<unsigned long long>(counts->operations()));
  print_spread("construction (ms):            ", constructions);
  print_spread("construction / isolated:      ", ratios);
  // With 7 repeats the median is the fourth smallest ratio; the check passes at 1.5 or below.
  const double verdict = median(ratios);
  std::printf("flock on the Boozer field, median ratio %.3f (limit 1.5) %s\n", verdict, verdict <= 1.5 ? "PASS" : "FAIL");
  return verdict <= 1.5;
}

}  // namespace

int main() {
  mivo::boozer_field_t field;
  const double load = seconds_of([&] {
    mivo::attach_boozer_equilibrium(field, mivo::load_boozer_equilibrium(MIVO_BENCH_DATA_DIR "/wout_li383_1.4m.nc"));
  });
  std::printf("load of li383 at the default orders and refinement: %.3f s\n", load);
  time_point_evaluations(field);
  // The process exits with 1 when the flock's median ratio exceeds 1.5, and with 0 otherwise.
  return time_flock(field) ? 0 : 1;
}
