// Splining of a VMEC equilibrium: A_phi(s) from the rotational transform, and
// R, Z and lambda over (rho, theta, phi), rho = sqrt(s). The Fourier
// amplitudes are first moved from the s grid to an equidistant rho grid with
// a regularisation near the magnetic axis (axis healing) and summed on the
// nodes of the angular grid. The load stops there: the transform to Boozer
// coordinates needs only the nodes and their line splines
// (vmec_node_lines.h). The 3D tensor-product splines, splined direction by
// direction (phi, theta, rho), are built from the node values when an
// evaluation away from the nodes first asks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vmec/vmec_equilibrium.h"

namespace mivo {

// Reads the file named by the settings of `eq` and builds all its splines.
// The build runs on a fresh equilibrium with the same settings, which
// replaces `eq` only when it is complete: a load that fails (in throwing
// mode) leaves `eq` as it was. An axisymmetric equilibrium (largest toroidal
// mode number 0) ends the process with exit status -1.
void spline_vmec_data(vmec_equilibrium& eq);
// The same on the process-wide equilibrium.
void spline_vmec_data();

// The steps of spline_vmec_data, in their order.
void initialize_vmec_data_and_arrays(vmec_equilibrium& eq);
void setup_poloidal_flux_splines(vmec_equilibrium& eq);
void setup_angular_grid_and_fourier_synthesis(vmec_equilibrium& eq);
// Refuses the grids the line splines cannot take: a toroidal period of one
// node (axisymmetric: exit status -1), too few nodes for an order, a periodic
// quartic on an even number of intervals.
void check_line_splines(const vmec_equilibrium& eq);

// The tensor-product splines of the node values, built on the first call
// (once, whichever thread asks first; the others wait for it).
const vmec_tensor_splines& vmec_tensor(const vmec_equilibrium& eq);
// The steps of that build: the node values into the value entries of fresh
// arrays, then every line along phi, along theta (every phi power) and along
// rho (every angular power pair).
void place_node_values(const vmec_equilibrium& eq, vmec_tensor_splines& tensor);
void spline_over_phi(const vmec_equilibrium& eq, vmec_tensor_splines& tensor);
void spline_over_theta(const vmec_equilibrium& eq, vmec_tensor_splines& tensor);
void spline_over_s(const vmec_equilibrium& eq, vmec_tensor_splines& tensor);

// Fourier amplitudes on the rho grid rho_k = k/(ns-1), index (mode 1 ..
// nstrm, node 0 .. ns-1), mode fastest.
struct rho_amplitudes {
  std::int32_t nstrm = 0;
  std::int32_t ns = 0;
  state_array almnc_rho, rmnc_rho, zmnc_rho, almns_rho, rmns_rho, zmns_rho;
  std::size_t index(std::int32_t q, std::int32_t k) const {
    return static_cast<std::size_t>(q - 1) +
           static_cast<std::size_t>(nstrm) * static_cast<std::size_t>(k);
  }
};

// Moves every amplitude profile of `vmec` (ns surfaces) to the rho grid with
// the axis healing chosen by the settings; allocates the six arrays of out.
void perform_axis_healing(const wout_data_state& vmec, std::int32_t ns, rho_amplitudes& out);

// Sums R, Z and lambda on every node of the angular grid from the rho-grid
// amplitudes into the allocated node arrays. The phases come from tables of
// exp(i k h) built by repeated multiplication: no sine or cosine inside the
// loops. The sum is separated by the poloidal mode number: on every toroidal
// node the modes of each m are summed first (A_m, B_m), then every theta
// node sums the m_max + 1 pairs, with the surfaces in the innermost loop.
void fourier_synthesis(vmec_equilibrium& eq, const rho_amplitudes& amplitudes);

// Anchor node of the power-law healing:
// max(2, min(nint((n-1)*rho_axis_heal^2) + 1, n - ns_s - 1)).
std::int32_t axis_anchor_index(std::int32_t n, const vmec_settings& settings);

// Number of points next to the axis to replace, from where the profile scaled
// by rho^m stops being smooth (fourth differences against the window's size).
std::int32_t determine_nheal_for_axis(std::int32_t m, std::int32_t n, std::span<const double> y);

// Profile y on the s grid (n_s points) to out on the rho grid (n_rho points,
// which must equal n_s): y/rho^m splined in s, the first nheal points replaced
// by an extrapolation from the next three. Needs n_s >= nheal + 3.
void s_to_rho_healaxis(std::int32_t m, std::int32_t n_s, std::int32_t n_rho, std::int32_t nheal,
                       std::span<const double> y, std::span<double> out, const vmec_settings& settings);

// Profile y to the rho grid, continued as rho^m below the anchor node ia.
void s_to_rho_power_law(std::int32_t m, std::int32_t n_s, std::int32_t n_rho, std::int32_t ia,
                        std::span<const double> y, std::span<double> out, const vmec_settings& settings);

// One line of a coefficient array: rows (powers) x nodes, with the strides of
// both indices in values. Row 1 holds the values at the nodes.
struct coefficient_line {
  double* base;
  std::ptrdiff_t row_stride;
  std::ptrdiff_t node_stride;
  std::int32_t nodes;
};

// Splines one line with spl_per / spl_reg of the given order and step,
// writing all order+1 rows.
void spline_1d_periodic(const coefficient_line& line, std::int32_t order, double h);
void spline_1d_regular(const coefficient_line& line, std::int32_t order, double h);

// Releases node arrays of the process-wide equilibrium (with its tensor):
// mode 0 R (sr), Z (sz) and lambda (slam); 1 R and Z; 2 lambda; otherwise the line
// "deallocate_vmec_spline: unknown mode".
void deallocate_vmec_spline(std::int32_t mode);

}  // namespace mivo
