// One splined VMEC equilibrium: the state of the three modules that read,
// spline and evaluate it, kept together so that a load can be built aside
// and swapped in whole, and so that evaluation can run on any equilibrium.
//
// The library's module functions work on one process-wide default instance;
// every evaluation function also has a form that takes an equilibrium
// explicitly and only reads it, safe for concurrent readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vmec/state_array.h"
#include "vmec/wout_data.h"
#include "vmec/vector_potential.h"

namespace mivo {

// The tensor-product spline coefficients of R, Z and lambda over (rho,
// theta, phi). sr, sz, slam are six-dimensional, index (a, b, c, i, j, l)
// from 1, column-major: a = 1 .. ns_s+1 the power a-1 of the rho offset,
// b and c = 1 .. ns_tp+1 the powers of the theta and phi offsets, i, j, l the
// nodes (see vmec_spline_state::coefficient_index). They are 216 values per
// node and quantity at the default orders, and only an evaluation away from
// the grid needs them: they are built from the node values on the first such
// evaluation, once, also when several threads ask at the same time.
struct vmec_tensor_splines {
  std::once_flag built;
  state_array sr, sz, slam;
};

// Angular grid, R, Z and lambda at the nodes, and their tensor-product
// splines. The nodes are i = 1 .. n_rho the rho node (i-1)*hs, j = 1 ..
// n_theta the theta node (j-1)*h_theta (0 to 2*pi inclusive), l = 1 .. n_phi
// the phi node (l-1)*h_phi (0 to 2*pi/nper inclusive).
struct vmec_spline_state {
  std::int32_t n_theta = 0;
  std::int32_t n_phi = 0;
  double h_theta = 0;
  double h_phi = 0;
  // Extents as built, so that changing the settings afterwards cannot make an
  // evaluation read with the wrong strides.
  std::int32_t ns_s = 0;
  std::int32_t ns_tp = 0;
  std::int32_t n_rho = 0;
  // R, Z and lambda at node (i, j, l), at node_index(i, j, l).
  state_array r_nodes, z_nodes, lambda_nodes;
  // Filled on first use (see vmec_tensor_splines); shared by copies of the
  // state, which share the node values it is built from.
  std::shared_ptr<vmec_tensor_splines> tensor = std::make_shared<vmec_tensor_splines>();

  std::size_t node_index(std::int32_t i, std::int32_t j, std::int32_t l) const {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(n_rho) *
               (static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(n_theta) * static_cast<std::size_t>(l - 1));
  }
  std::size_t node_count() const {
    return static_cast<std::size_t>(n_rho) * static_cast<std::size_t>(n_theta) * static_cast<std::size_t>(n_phi);
  }
  std::size_t coefficient_index(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t i,
                                std::int32_t j, std::int32_t l) const {
    const std::size_t na = static_cast<std::size_t>(ns_s + 1);
    const std::size_t nb = static_cast<std::size_t>(ns_tp + 1);
    return static_cast<std::size_t>(a - 1) +
           na * (static_cast<std::size_t>(b - 1) + nb * (static_cast<std::size_t>(c - 1) + nb * node_index(i, j, l)));
  }
  // Values of one node (all powers): (ns_s+1)*(ns_tp+1)^2.
  std::size_t block_size() const {
    return static_cast<std::size_t>(ns_s + 1) * static_cast<std::size_t>(ns_tp + 1) *
           static_cast<std::size_t>(ns_tp + 1);
  }

  void reset();
};

struct vmec_equilibrium {
  wout_data_state vmec;          // settings, scalars and arrays of the file
  vector_potential_state potential;   // radial grid and A_phi
  vmec_spline_state splines;          // angular grid and R, Z, lambda splines

  // True once spline_vmec_data has completed on this equilibrium.
  bool splined() const { return potential.sa_phi.allocated() && splines.r_nodes.allocated(); }

  // Everything back to the values at load, settings included.
  void reset();
};

// The process-wide equilibrium that the module functions work on.
vmec_equilibrium& default_vmec_equilibrium();

// The process-wide spline state (part of the default equilibrium).
vmec_spline_state& vmec_splines();

}  // namespace mivo
