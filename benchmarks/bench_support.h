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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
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

// Interleaved timing. On a shared machine a busy moment must not land on
// one side of a comparison only: every round runs each side once, in turn,
// and a comparison is judged on the median over rounds of the per-round
// ratio, reported with its spread (the smallest and largest ratio).

struct spread {
  double median, low, high;
};

inline spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  return {median, values.front(), values.back()};
}

// Seconds of every run: samples[side][round], after one untimed warm-up
// round (first-use allocations, cold caches). The sides run forwards in even
// rounds and backwards in odd ones, so that no side always follows the same
// neighbour (whose caches and allocations it would inherit).
inline std::vector<std::vector<double>> interleaved_seconds(std::span<const std::function<void()>> sides,
                                                            int rounds) {
  for (const auto& side : sides) side();
  std::vector<std::vector<double>> samples(sides.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t j = 0; j < sides.size(); ++j) {
      const std::size_t k = round % 2 == 0 ? j : sides.size() - 1 - j;
      samples[k].push_back(seconds_of(sides[k]));
    }
  }
  return samples;
}

// Per-round ratios numerator[r]/denominator[r], summarised.
inline spread ratio_spread(std::span<const double> numerator, std::span<const double> denominator) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < numerator.size(); ++r) ratios.push_back(numerator[r] / denominator[r]);
  return spread_of(std::move(ratios));
}

inline void print_spread(const char* label, const spread& s, const char* unit = "") {
  std::printf("%-46s %10.3f%s  (spread %.3f .. %.3f)\n", label, s.median, unit, s.low, s.high);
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
// Surfaces of examples/: the modes and geometry of one flux surface, read
// from its JSON file (flat numbers and lists of numbers only).

struct surface {
  std::string name;
  std::vector<std::int32_t> m, n;
  std::vector<double> b_mn;
  std::int32_t nfp = 1;
  double m_pol = 0, n_tor = 0, iota = 0;
  double b_theta_covariant = 0, b_phi_covariant = 0;
  double major_radius = 0, psi_tor_edge = 0;
  std::int32_t sign_sqrtg = 1;
};

namespace detail {
// The text after "key": in a JSON document.
inline const char* json_value(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) throw std::runtime_error("surface file lacks " + key);
  return text.c_str() + text.find(':', at) + 1;
}
inline double json_number(const std::string& text, const std::string& key) {
  return std::strtod(json_value(text, key), nullptr);
}
inline std::vector<double> json_numbers(const std::string& text, const std::string& key) {
  const char* p = json_value(text, key);
  while (*p != '[') ++p;
  ++p;
  std::vector<double> values;
  for (;;) {
    while (*p == ' ' || *p == '\n' || *p == ',') ++p;
    if (*p == ']') return values;
    char* end = nullptr;
    values.push_back(std::strtod(p, &end));
    p = end;
  }
}
}  // namespace detail

inline surface load_surface(const std::string& path, std::string name) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  surface s;
  s.name = std::move(name);
  for (double v : detail::json_numbers(text, "m")) s.m.push_back(static_cast<std::int32_t>(v));
  for (double v : detail::json_numbers(text, "n")) s.n.push_back(static_cast<std::int32_t>(v));
  s.b_mn = detail::json_numbers(text, "b_mn");
  s.nfp = static_cast<std::int32_t>(detail::json_number(text, "nfp"));
  s.m_pol = detail::json_number(text, "m_pol");
  s.n_tor = detail::json_number(text, "n_tor");
  s.iota = detail::json_number(text, "iota");
  s.b_theta_covariant = detail::json_number(text, "b_theta_covariant");
  s.b_phi_covariant = detail::json_number(text, "b_phi_covariant");
  s.major_radius = detail::json_number(text, "major_radius");
  s.psi_tor_edge = detail::json_number(text, "psi_tor_edge");
  s.sign_sqrtg = static_cast<std::int32_t>(detail::json_number(text, "sign_sqrtg"));
  return s;
}

inline void init_fourier_field(fourier_field_t& field, const surface& s) {
  fourier_field_init(field, s.m, s.n, s.b_mn, s.b_theta_covariant, s.b_phi_covariant, s.nfp);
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
