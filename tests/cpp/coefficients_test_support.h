// Fields and flocks built by hand for the tests of the surface averages,
// deviations, coefficients and the Shaing-Callen averages.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"

namespace mivo::testing_support {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;

// One term amplitude*cos(m*theta - n*phi) (or sin) of an analytic field; n
// counts periods over the whole torus.
struct field_mode {
  double m;
  double n;
  double amplitude;
};

// B as a finite sum of cosine (and optionally sine) terms, evaluated exactly
// with its derivatives; |grad s| is a constant.
class analytic_field final : public field_t {
 public:
  analytic_field(std::vector<field_mode> cos_modes, double b_theta, double b_phi,
                 std::vector<field_mode> sin_modes = {}, double nabla_s = 1.0)
      : cos_modes_(std::move(cos_modes)),
        sin_modes_(std::move(sin_modes)),
        covariant_{b_theta, b_phi},
        nabla_s_(nabla_s) {}

  double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const override {
    double b = 0.0;
    db_dx = {0.0, 0.0, 0.0};
    for (const field_mode& mode : cos_modes_) {
      const double angle = mode.m * theta - mode.n * phi;
      b += mode.amplitude * std::cos(angle);
      const double slope = -mode.amplitude * std::sin(angle);
      db_dx[1] += slope * mode.m;
      db_dx[2] -= slope * mode.n;
    }
    for (const field_mode& mode : sin_modes_) {
      const double angle = mode.m * theta - mode.n * phi;
      b += mode.amplitude * std::sin(angle);
      const double slope = mode.amplitude * std::cos(angle);
      db_dx[1] += slope * mode.m;
      db_dx[2] -= slope * mode.n;
    }
    return b;
  }
  double compute_b_mod(double theta, double phi) const override {
    std::array<double, 3> db_dx{};
    return compute_b_and_db_dx(theta, phi, db_dx);
  }
  double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx) const override {
    const double b = compute_b_and_db_dx(theta, phi, db_dx);
    sqrtg = 1.0 / (b * b);
    return b;
  }
  double rel_accuracy_b() const override { return 1e-12; }
  covariant_components get_covariant_components() const override { return covariant_; }
  double compute_nabla_s(double, double) const override { return nabla_s_; }
  std::unique_ptr<field_t> clone() const override { return std::make_unique<analytic_field>(*this); }

 private:
  std::vector<field_mode> cos_modes_;
  std::vector<field_mode> sin_modes_;
  covariant_components covariant_;
  double nabla_s_;
};

// B = b0*(1 + epsilon*(1 - cos(nfp*phi))): omnigenous with straight B_max
// contours at phi = +-pi/nfp and its minimum at the origin.
inline analytic_field phi_well_field(double b0, double epsilon, double nfp, double b_theta = 0.0,
                                     double b_phi = 1.0) {
  return analytic_field({{0.0, 0.0, b0 * (1.0 + epsilon)}, {0.0, nfp, -b0 * epsilon}}, b_theta, b_phi);
}

// Live instances and copies of the fields of one family, for tests of who
// owns which copy.
struct instance_counts {
  int live = 0;
  int clones = 0;
};

// A constant field B = b that reports its construction, copies and
// destruction to a shared record.
class counted_field final : public field_t {
 public:
  counted_field(std::shared_ptr<instance_counts> counts, double b) : counts_(std::move(counts)), b_(b) {
    ++counts_->live;
  }
  counted_field(const counted_field& other) : field_t(other), counts_(other.counts_), b_(other.b_) {
    ++counts_->live;
  }
  ~counted_field() override { --counts_->live; }

  double compute_b_and_db_dx(double, double, std::array<double, 3>& db_dx) const override {
    db_dx = {0.0, 0.0, 0.0};
    return b_;
  }
  double compute_b_mod(double, double) const override { return b_; }
  double compute_b_sqrtg_db_dx(double, double, double& sqrtg, std::array<double, 3>& db_dx) const override {
    sqrtg = 1.0;
    db_dx = {0.0, 0.0, 0.0};
    return b_;
  }
  double rel_accuracy_b() const override { return 1e-12; }
  covariant_components get_covariant_components() const override { return {0.0, 1.0}; }
  double compute_nabla_s(double, double) const override { return 1.0; }
  std::unique_ptr<field_t> clone() const override {
    ++counts_->clones;
    return std::make_unique<counted_field>(*this);
  }

 private:
  std::shared_ptr<instance_counts> counts_;
  double b_;
};

// A line whose integrals give the averages normalization = pi (for two lines
// 0 and pi apart, or n lines 2*pi/n apart), <B^2> = 4, <lambda_b> = 0.5 and
// <|grad s|> = 1.
inline fieldline_t unit_line(double xi_0) {
  fieldline_t line;
  line.xi_0 = xi_0;
  line.phi_max = {-1.0, 1.0};
  line.integral_one_over_b_squared = 0.5;
  line.integral_lambda_b_over_b_squared = 0.25;
  line.integral_nabla_s_over_b_squared = 0.5;
  return line;
}

// n unit lines on the labels 2*pi*k/n, with radial_drift, delta_aspect_ratio
// and delta_eta given as functions of the label; delta_eta is sampled at
// xi_0 - iota_p, the grid over which it is expanded.
struct per_line_quantities {
  std::function<double(double)> radial_drift = [](double) { return 0.0; };
  std::function<double(double)> delta_aspect_ratio = [](double) { return 0.0; };
  std::function<double(double)> delta_eta = [](double) { return 0.0; };
};

inline flock_of_fieldlines_t unit_flock(std::size_t n, double iota_p, const per_line_quantities& q) {
  flock_of_fieldlines_t flock;
  flock.iota_p = iota_p;
  flock.eta_b = 0.5;
  flock.i_ref = 2.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double xi = two_pi * static_cast<double>(k) / static_cast<double>(n);
    fieldline_t line = unit_line(xi);
    line.radial_drift = q.radial_drift(xi);
    line.delta_aspect_ratio = q.delta_aspect_ratio(xi);
    line.delta_eta = q.delta_eta(xi - iota_p);
    flock.fieldlines.push_back(line);
  }
  return flock;
}

}  // namespace mivo::testing_support
