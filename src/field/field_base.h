// The magnetic field on one flux surface, as everything downstream sees it.
//
// Field lines, maxima search, sanity checks, integrands and coefficients know
// a field only through these six operations, dispatched on its dynamic type.
// Angles are the straight-field-line (Boozer) pair: theta poloidal with period
// 2*pi, phi the geometric toroidal angle (period 2*pi/nfp for nfp periods).
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace mivo {

// B at many points in a row, as prepared by field_t::prepare_b_mod: a plain
// function and the data it reads, so that a caller in a hot loop (an
// integrand, a scan along a line) pays one indirect call per point and none
// of the per-call checks of compute_b_mod. Valid while the field it came from
// lives and is not changed.
struct b_mod_evaluator {
  double (*evaluate)(const void* data, double theta, double phi);
  const void* data;
  // B at n points at once, b[i] at (theta[i], phi[i]); b may be theta itself.
  // Null when the model has no faster way than one point after the other.
  void (*evaluate_many)(const void* data, const double* theta, const double* phi, double* b,
                        std::size_t n) = nullptr;

  double operator()(double theta, double phi) const { return evaluate(data, theta, phi); }
  void operator()(const double* theta, const double* phi, double* b, std::size_t n) const {
    if (evaluate_many != nullptr) {
      evaluate_many(data, theta, phi, b, n);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) b[i] = evaluate(data, theta[i], phi[i]);
  }
};

// Covariant components of B along theta and phi, constant on the surface.
struct covariant_components {
  double b_theta;
  double b_phi;
};

class field_t {
 public:
  virtual ~field_t() = default;

  // B and its derivatives (dB/ds, dB/dtheta, dB/dphi); a model without radial
  // information reports dB/ds = 0.
  virtual double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const = 0;
  // B alone; the same value as compute_b_and_db_dx at the same point.
  virtual double compute_b_mod(double theta, double phi) const = 0;
  // B, the Jacobian of (s, theta, phi) and the derivatives of B.
  virtual double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg,
                                       std::array<double, 3>& db_dx) const = 0;
  // Relative accuracy with which the model reproduces B.
  virtual double rel_accuracy_b() const = 0;
  virtual covariant_components get_covariant_components() const = 0;
  // |grad s| at the point.
  virtual double compute_nabla_s(double theta, double phi) const = 0;

  // compute_b_mod for many evaluations in a row: the field makes its checks
  // once here (ending the process as compute_b_mod would, when it cannot
  // answer) and returns an evaluator that gives the same B as compute_b_mod
  // at every point. The default calls compute_b_mod; a model overrides it
  // when it can skip work per point.
  virtual b_mod_evaluator prepare_b_mod() const {
    return {[](const void* field, double theta, double phi) {
              return static_cast<const field_t*>(field)->compute_b_mod(theta, phi);
            },
            this};
  }

  // An independent, fully usable copy of the same dynamic type.
  virtual std::unique_ptr<field_t> clone() const = 0;

 protected:
  field_t() = default;
  field_t(const field_t&) = default;
  field_t& operator=(const field_t&) = default;
};

}  // namespace mivo
