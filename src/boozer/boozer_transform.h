// The transform of a VMEC equilibrium to Boozer coordinates.
//
// `get_boozer_coordinates` samples R, Z and lambda of the VMEC equilibrium
// on the nodes of its grid (from the node values and their line splines,
// vmec_node_lines.h), computes on every surface the flux-function covariant
// components I = B_vartheta_B and G = B_varphi_B and the shifts between VMEC
// and Boozer angles, re-grids |B| (and, on request, B_rho and |grad s|) from
// VMEC to Boozer angles by Lagrange interpolation, and leaves grids and 1D
// splines in a boozer_equilibrium (boozer_state.h); its 3D splines are built
// on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "boozer/boozer_state.h"
#include "vmec/vmec_equilibrium.h"

namespace mivo {

// With a file name: stores it, the orders (radial ns_s, angular ns_tp) and
// the angular refinement multharm (each 5 when absent) in the settings of
// `vmec` and splines the VMEC file into it; without one the VMEC splines
// already built there are used and nothing changes. Then transforms to Boozer
// coordinates into `target`. A fatal error on the way (in throwing mode)
// leaves `target` reset. toroidal_grid_per_period sizes the toroidal grid
// by the harmonics of one field period (see vmec_settings), with a file name
// only.
void get_boozer_coordinates(boozer_equilibrium& target, vmec_equilibrium& vmec,
                            std::optional<std::string_view> file_name = std::nullopt,
                            std::optional<std::int32_t> ns_s = std::nullopt,
                            std::optional<std::int32_t> ns_tp = std::nullopt,
                            std::optional<std::int32_t> multharm = std::nullopt,
                            bool toroidal_grid_per_period = false);
// The same on the process-wide VMEC and Boozer equilibria.
void get_boozer_coordinates(std::optional<std::string_view> file_name = std::nullopt,
                            std::optional<std::int32_t> ns_s = std::nullopt,
                            std::optional<std::int32_t> ns_tp = std::nullopt,
                            std::optional<std::int32_t> multharm = std::nullopt);

// Sets the grid from the VMEC splines, transforms and builds the splines.
void setup_boozer_splines(boozer_equilibrium& equilibrium, const vmec_equilibrium& vmec);
// The transform on all surfaces: fills s_bcovar_tp_b and the grids.
void compute_boozer_grid_data(boozer_equilibrium& equilibrium, const vmec_equilibrium& vmec);

// ---------------------------------------------------------------------------
// Builder from Boozer data given on a grid

// A_phi over s, the covariant components over rho and |B| on the grid
// (rho, vartheta_B, varphi_B), in the units of the splines (gauss,
// centimetres; the major radius in metres). The builder multiplies them in
// place by the scale factors of the VMEC settings, as a VMEC file would be.
struct boozer_chartmap {
  std::int32_t ns = 0, n_theta = 0, n_phi = 0;  // grid sizes, angular end nodes included
  std::int32_t nfp = 1;
  double torflux = 0.0;
  double rmajor = 0.0;
  std::vector<double> s;          // (ns), equidistant
  std::vector<double> rho;        // (ns), equidistant
  std::vector<double> a_phi;      // (ns) over s
  std::vector<double> b_vartheta; // (ns) over rho
  std::vector<double> b_varphi;   // (ns) over rho
  std::vector<double> bmod;       // (ns, n_theta, n_phi)
};
void build_boozer_from_chartmap(boozer_equilibrium& equilibrium, boozer_chartmap& chartmap);

}  // namespace mivo
