// R, Z and lambda with their first derivatives by (rho, theta, phi) at the
// nodes of the angular grid on a list of flux surfaces, from the node values
// and one-dimensional line splines alone, without the 3D tensor.
//
// At a node of the tensor-product splines of vmec_spline_builder.h, the
// coefficients of power (1, 0, 0), (0, 1, 0) and (0, 0, 1) are the first
// derivatives that the line splines of the node values along rho, theta and
// phi give; along rho, the tensor's polynomials of powers (a, 0, 0), (a, 1,
// 0) and (a, 0, 1) are the rho splines of the node values, of their theta
// derivatives and of their phi derivatives. The samples are built from those
// lines with the same builders, located and summed as splint_vmec_data
// locates and sums the tensor: at a point of the radial list on an angular
// node they are what splint_vmec_data gives there, bit for bit. Angles are
// located as splint_vmec_data locates them, and the nearest node taken; a
// point that the location puts a rounding error away from its node (the last
// node of an angle, reduced by the period, lands just above the first) takes
// that node's values without the offset, a difference of the order of the
// rounding error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vmec/vmec_spline_evaluation.h"
#include "vmec/vmec_equilibrium.h"

namespace mivo {

struct vmec_node_samples {
  enum quantity : std::size_t { r, z, lambda };
  enum derivative : std::size_t { value, by_rho, by_theta, by_phi };

  std::size_t n_surfaces = 0, n_theta = 0, n_phi = 0;
  std::vector<double> drho_ds;  // 1/(2 rho) of every surface, as splint_vmec_data forms it
  // values[4*q + d](k, j, l): quantity q, derivative d, surface k, theta node
  // j, phi node l, all from 0, column-major.
  std::array<std::vector<double>, 12> values;

  std::size_t index(std::size_t k, std::size_t j, std::size_t l) const { return k + n_surfaces * (j + n_theta * l); }
  double at(quantity q, derivative d, std::size_t k, std::size_t j, std::size_t l) const {
    return values[4 * q + d][index(k, j, l)];
  }
};

// The samples on the surfaces s_k (k from 0) at the angles theta_j =
// j*h_theta, phi_l = l*h_phi, j and l over the nodes of the equilibrium's
// angular grid (whose steps h_theta and h_phi must be). The work is spread
// over the threads of the load.
vmec_node_samples sample_vmec_nodes(const vmec_equilibrium& eq, std::span<const double> s, double h_theta,
                                    double h_phi);

// What splint_vmec_data gives at (s_k, theta_j, phi_l), with a the vector
// potential at s_k.
vmec_spline_values vmec_values_at_node(const vmec_node_samples& samples, const vector_potential_values& a,
                                       std::size_t k, std::size_t j, std::size_t l);

}  // namespace mivo
