// Analytic fields for the tests of the field-line code: exact values and
// derivatives, chosen covariant components, |grad s| and accuracy.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "field/field_base.h"

namespace mivo::testing_support {

// Settings every analytic field shares.
struct field_settings {
  double rel_accuracy = 1e-12;
  covariant_components covariant{0.0, 1.0};
  double nabla_s = 1.0;
};

// Common part: the derived field supplies B and its two angular derivatives.
class analytic_field : public field_t {
 public:
  explicit analytic_field(field_settings settings) : settings_(settings) {}

  double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const override {
    double db_dtheta = 0;
    double db_dphi = 0;
    const double b = evaluate(theta, phi, db_dtheta, db_dphi);
    db_dx = {0.0, db_dtheta, db_dphi};
    return b;
  }
  double compute_b_mod(double theta, double phi) const override {
    double unused_theta = 0;
    double unused_phi = 0;
    return evaluate(theta, phi, unused_theta, unused_phi);
  }
  double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx) const override {
    sqrtg = 1.0;
    return compute_b_and_db_dx(theta, phi, db_dx);
  }
  double rel_accuracy_b() const override { return settings_.rel_accuracy; }
  covariant_components get_covariant_components() const override { return settings_.covariant; }
  double compute_nabla_s(double, double) const override { return settings_.nabla_s; }

 protected:
  virtual double evaluate(double theta, double phi, double& db_dtheta, double& db_dphi) const = 0;

 private:
  field_settings settings_;
};

// One term c*cos(m*theta - n*phi) + s*sin(m*theta - n*phi); n counts periods
// in phi over 2*pi (not per field period).
struct mode {
  double m;
  double n;
  double c;
  double s = 0.0;
};

// B = sum of the modes.
class mode_field final : public analytic_field {
 public:
  explicit mode_field(std::vector<mode> modes, field_settings settings = {})
      : analytic_field(settings), modes_(std::move(modes)) {}
  std::unique_ptr<field_t> clone() const override { return std::make_unique<mode_field>(*this); }

 protected:
  double evaluate(double theta, double phi, double& db_dtheta, double& db_dphi) const override {
    double b = 0;
    db_dtheta = 0;
    db_dphi = 0;
    for (const mode& k : modes_) {
      const double angle = k.m * theta - k.n * phi;
      const double cosine = std::cos(angle);
      const double sine = std::sin(angle);
      b += k.c * cosine + k.s * sine;
      const double d_angle = -k.c * sine + k.s * cosine;
      db_dtheta += d_angle * k.m;
      db_dphi -= d_angle * k.n;
    }
    return b;
  }

 private:
  std::vector<mode> modes_;
};

// The quasi-symmetric well B = b0*(1 + eps*(1 - cos(nfp*phi))): minimum b0 on
// phi = 0, maxima b0*(1 + 2*eps) on phi = +-pi/nfp.
inline mode_field well_field(double b0, double eps, double nfp, field_settings settings = {}) {
  return mode_field({{0, 0, b0 * (1 + eps)}, {0, nfp, -b0 * eps}}, settings);
}

// B from any function of (theta, phi) that also returns its derivatives,
// for shapes that are not a short mode sum (or not periodic at all).
class function_field final : public analytic_field {
 public:
  using function = std::function<double(double theta, double phi, double& db_dtheta, double& db_dphi)>;
  explicit function_field(function f, field_settings settings = {}) : analytic_field(settings), f_(std::move(f)) {}
  std::unique_ptr<field_t> clone() const override { return std::make_unique<function_field>(*this); }

 protected:
  double evaluate(double theta, double phi, double& db_dtheta, double& db_dphi) const override {
    return f_(theta, phi, db_dtheta, db_dphi);
  }

 private:
  function f_;
};

}  // namespace mivo::testing_support
