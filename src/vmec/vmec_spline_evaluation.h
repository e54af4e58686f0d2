// Evaluation of a splined VMEC equilibrium at (s, theta, phi): s the
// normalised toroidal flux, theta the VMEC poloidal angle, phi the geometric
// toroidal angle. R, Z, lambda and the vector potential with their first
// derivatives; from them the metric, the Jacobian and the field components in
// symmetry-flux coordinates (s, vartheta = theta + lambda, phi).
//
// R, Z and lambda come from the tensor-product splines, built on the first
// evaluation (vmec_tensor). Every function that takes a `const
// vmec_equilibrium&` only reads it (but for that build, done once) and keeps
// its scratch on the stack, so any number of threads may evaluate one
// built equilibrium at once. The forms without it work on the process-wide
// equilibrium and build it first when it is not splined yet (not to be raced).
#pragma once

#include <array>
#include <cstdint>

#include "vmec/vmec_equilibrium.h"

namespace mivo {

// Cell and offsets of a point: 1-based cell indices, offsets from the cell's
// lower node in the units of s, theta and phi.
struct vmec_cell {
  double ds;
  std::int32_t is;
  double dtheta;
  std::int32_t itheta;
  double dphi;
  std::int32_t iphi;
};

vmec_cell normalize_coordinates(const vmec_equilibrium& eq, double s, double theta, double phi);

// Radial cell of the R, Z, lambda splines and offset in rho = sqrt(s): ir
// (1-based) the cell below rho/hs, clamped to last_interval (0-based) beyond.
struct rho_cell {
  double rho, drho;
  std::int32_t ir;
};
rho_cell locate_rho(const vmec_equilibrium& eq, double s, std::int32_t last_interval);

struct vector_potential_values {
  double a_phi, a_theta, da_phi_ds, da_theta_ds;
};

// A_theta = torflux*s and A_phi from its piece on s interval `is` at offset ds.
vector_potential_values interpolate_vector_potential(const vmec_equilibrium& eq, double s, double ds,
                                                     std::int32_t is);
vector_potential_values interpolate_vector_potential(double s, double ds, std::int32_t is);

// R, Z and their first derivatives by (s, theta, phi): what the metric needs.
struct vmec_geometry {
  double r, dr_ds, dr_dt, dr_dp, dz_ds, dz_dt, dz_dp;
};

struct vmec_spline_values {
  double a_phi, a_theta, da_phi_ds, da_theta_ds, aiota;
  double r, z, alam;
  double dr_ds, dr_dt, dr_dp;
  double dz_ds, dz_dt, dz_dp;
  double dl_ds, dl_dt, dl_dp;
  vmec_geometry geometry() const { return {r, dr_ds, dr_dt, dr_dp, dz_ds, dz_dt, dz_dp}; }
};

// The values with the vector potential and iota = -(dA_phi/ds)/(dA_theta/ds)
// set, the geometry still zero.
vmec_spline_values with_vector_potential(const vector_potential_values& a);

vmec_spline_values splint_vmec_data(const vmec_equilibrium& eq, double s, double theta, double phi);
vmec_spline_values splint_vmec_data(double s, double theta, double phi);

// Metric tensor g (column-major 3 x 3) and Jacobian sqrt(g).
struct metric_tensor {
  std::array<double, 9> g;
  double sqrtg;
  // 1-based element (i, j).
  double operator()(int i, int j) const { return g[static_cast<std::size_t>((i - 1) + 3 * (j - 1))]; }
};

// Metric in (s, theta, phi).
metric_tensor metric_tensor_vmec(const vmec_geometry& x);
// Metric in (s, vartheta, phi) with vartheta = theta + lambda.
metric_tensor metric_tensor_symflux(const vmec_geometry& x, double dl_ds, double dl_dt, double dl_dp);

struct field_components {
  double sqg;                               // symmetry-flux Jacobian
  double bctrvr_vartheta, bctrvr_varphi;    // contravariant B^vartheta, B^phi
  double bcovar_s, bcovar_vartheta, bcovar_varphi;  // covariant B_s, B_vartheta, B_phi
};

field_components compute_field_components(const vmec_geometry& x, double da_theta_ds, double da_phi_ds,
                                          double dl_ds, double dl_dt, double dl_dp);

struct vmec_field_values {
  double a_theta, a_phi, da_theta_ds, da_phi_ds, aiota;
  double sqg;
  double alam, dl_ds, dl_dt, dl_dp;
  double bctrvr_vartheta, bctrvr_varphi;
  double bcovar_s, bcovar_vartheta, bcovar_varphi;
};

// splint_vmec_data followed by compute_field_components.
vmec_field_values vmec_field(const vmec_equilibrium& eq, double s, double theta, double phi);
vmec_field_values vmec_field(double s, double theta, double phi);

struct iota_values {
  double aiota, daiota_ds;
};
// iota = -(dA_phi/ds)/torflux and its s derivative, from sa_phi.
iota_values splint_iota(const vmec_equilibrium& eq, double s);
iota_values splint_iota(double s);

struct lambda_values {
  double alam, dl_dt;
};
// lambda and dlambda/dtheta only (rho interval clamped to ns - 1).
lambda_values splint_lambda(const vmec_equilibrium& eq, double s, double theta, double phi);
lambda_values splint_lambda(double s, double theta, double phi);

}  // namespace mivo
