// Helpers shared by the benchmark programs: wall-clock timing, a Fourier-mode
// field from a table of modes, and a field decorator that counts (and
// records) the evaluations a computation makes.
//
// Only the bench_*.cpp files are built as programs; this header is included.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "field/field_base.h"
#include "field/fourier_field.h"

namespace mivo::bench {

// ---------------------------------------------------------------------------
// Timing

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Wall time of one run of body, in seconds.
template <class Body>
double seconds_of(Body&& body) {
  const auto start = clock_type::now();
  body();
  return seconds_since(start);
}

// The fastest of `repeats` runs of body, in seconds (the minimum is the run
// least disturbed by the rest of the machine).
template <class Body>
double fastest_run(Body&& body, int repeats) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) best = std::min(best, seconds_of(body));
  return best;
}

// The same after one untimed run, which takes the first-use allocations and
// the cold caches.
template <class Body>
double fastest_warm_run(Body&& body, int repeats) {
  body();
  return fastest_run(body, repeats);
}

// ---------------------------------------------------------------------------
// Fields

// One mode (m, n) and its amplitude B_mn of a Fourier-mode field.
struct fourier_mode {
  std::int32_t m, n;
  double b;
};

// fourier_field_init from a table of modes instead of three parallel lists.
inline void init_fourier_field(fourier_field_t& field, std::span<const fourier_mode> modes, double b_theta,
                               double b_phi, std::int32_t nfp) {
  std::vector<std::int32_t> m, n;
  std::vector<double> b;
  for (const fourier_mode& k : modes) {
    m.push_back(k.m);
    n.push_back(k.n);
    b.push_back(k.b);
  }
  fourier_field_init(field, m, n, b, b_theta, b_phi, nfp);
}

// ---------------------------------------------------------------------------
// Counting decorator

// The points of one kind of evaluation, in call order, so that exactly the
// same evaluations can be replayed in isolation.
struct recorded_points {
  std::vector<double> theta, phi;
  void add(double t, double p) {
    theta.push_back(t);
    phi.push_back(p);
  }
};

// Calls of every operation of a field, and the points of the three that take
// one and that the computations call most.
struct evaluation_counts {
  recorded_points b_mod_points, b_and_db_dx_points, nabla_s_points;
  std::int64_t b_mod = 0;
  std::int64_t b_and_db_dx = 0;
  std::int64_t b_sqrtg_db_dx = 0;
  std::int64_t nabla_s = 0;
  std::int64_t covariant = 0;
  std::int64_t rel_accuracy = 0;
  std::int64_t clones = 0;

  // Calls of the six field operations (copies not included).
  std::int64_t operations() const { return b_mod + b_and_db_dx + b_sqrtg_db_dx + nabla_s + covariant + rel_accuracy; }
};

// Forwards every operation to the wrapped field and counts it. Its copies
// (the Shaing-Callen averages make one per pass) wrap a copy of the wrapped
// field and count into the same record.
class counting_field final : public field_t {
 public:
  counting_field(std::unique_ptr<field_t> inner, std::shared_ptr<evaluation_counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}

  double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const override {
    ++counts_->b_and_db_dx;
    counts_->b_and_db_dx_points.add(theta, phi);
    return inner_->compute_b_and_db_dx(theta, phi, db_dx);
  }
  double compute_b_mod(double theta, double phi) const override {
    ++counts_->b_mod;
    counts_->b_mod_points.add(theta, phi);
    return inner_->compute_b_mod(theta, phi);
  }
  double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx) const override {
    ++counts_->b_sqrtg_db_dx;
    return inner_->compute_b_sqrtg_db_dx(theta, phi, sqrtg, db_dx);
  }
  double rel_accuracy_b() const override {
    ++counts_->rel_accuracy;
    return inner_->rel_accuracy_b();
  }
  covariant_components get_covariant_components() const override {
    ++counts_->covariant;
    return inner_->get_covariant_components();
  }
  double compute_nabla_s(double theta, double phi) const override {
    ++counts_->nabla_s;
    counts_->nabla_s_points.add(theta, phi);
    return inner_->compute_nabla_s(theta, phi);
  }
  std::unique_ptr<field_t> clone() const override {
    ++counts_->clones;
    return std::make_unique<counting_field>(inner_->clone(), counts_);
  }

 private:
  std::unique_ptr<field_t> inner_;
  std::shared_ptr<evaluation_counts> counts_;
};

}  // namespace mivo::bench
