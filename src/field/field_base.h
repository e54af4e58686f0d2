// The magnetic field on one flux surface, as everything downstream sees it.
//
// Field lines, maxima search, sanity checks, integrands and coefficients know
// a field only through these six operations, dispatched on its dynamic type.
// Angles are the straight-field-line (Boozer) pair: theta poloidal with period
// 2*pi, phi the geometric toroidal angle (period 2*pi/nfp for nfp periods).
#pragma once

#include <array>
#include <memory>

namespace mivo {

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

  // An independent, fully usable copy of the same dynamic type.
  virtual std::unique_ptr<field_t> clone() const = 0;

 protected:
  field_t() = default;
  field_t(const field_t&) = default;
  field_t& operator=(const field_t&) = default;
};

}  // namespace mivo
