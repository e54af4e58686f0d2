// Grid of the Boozer-coordinate splines and the flux-function covariant
// components of one equilibrium.
//
// The Boozer grid uses the same nodes as the VMEC splines it is sampled from:
// rho_i = (i-1)*hs_b (i = 1..ns_b), theta_j = (j-1)*h_theta_b over one
// poloidal turn and phi_l = (l-1)*h_phi_b over one field period, the end
// nodes of both angles included. The Boozer angles (vartheta_B, varphi_B) take
// the same node values as the VMEC angles.
#pragma once

#include <cstdint>
#include <vector>

namespace mivo {

struct boozer_coordinates {
  std::int32_t ns_b = 0;       // radial nodes
  std::int32_t ns_s_b = 0;     // spline order in rho (3..5)
  std::int32_t ns_tp_b = 0;    // spline order in the angles (3..5); fixes the Lagrange stencil
  std::int32_t n_theta_b = 0;  // poloidal nodes, end node included
  std::int32_t n_phi_b = 0;    // toroidal nodes over one period, end node included
  double hs_b = 0.0;
  double h_theta_b = 0.0;
  double h_phi_b = 0.0;
  // Also transform the radial covariant component B_rho and |grad s|.
  bool use_b_r = false;
  // Also keep the angle shifts as functions of the Boozer angles.
  bool use_del_tp_b = false;
  // Sample the VMEC equilibrium through its 3D tensor-product splines
  // instead of its node lines: the same numbers at many times the memory,
  // kept as the reference the node route is checked against.
  bool sample_vmec_tensor = false;
  // s_bcovar_tp_b(1:2, 1:ns_s_b+1, 1:ns_b): entry (1, 1, i) is B_vartheta_B and
  // (2, 1, i) B_varphi_B on surface i; the other rows are unused.
  std::vector<double> s_bcovar_tp_b;

  // Entry (component, 1, surface) of s_bcovar_tp_b, all indices from 1.
  double& bcovar(std::int32_t component, std::int32_t surface);
  double bcovar(std::int32_t component, std::int32_t surface) const;
};

}  // namespace mivo
