// The state of one equilibrium in Boozer coordinates: the grid settings,
// the grids the transform leaves (boozer_transform.h), the batch splines made
// of them, and the scalars of the evaluation (boozer_evaluation.h). Units
// are those of the VMEC splines: centimetres and gauss.
//
// All data of one transformed equilibrium live in one `boozer_equilibrium`.
// Evaluation only reads it (the 3D splines are built once, on first use,
// whichever thread asks first), so any number of threads may evaluate one
// equilibrium at once. The procedures without an equilibrium argument act on
// the process-wide instance.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "boozer/boozer_coordinates.h"
#include "interpolate/batch_interpolate_1d.h"
#include "interpolate/batch_interpolate_3d.h"

namespace mivo {

// The few scalars that the evaluation needs besides the splines.
struct boozer_state_t {
  double torflux = 0.0;                  // toroidal flux normalisation (A_theta = torflux * s)
  std::int32_t nper = 1;                 // field periods
  bool use_b_r = false;                  // the Bmod/Br spline also holds |grad s| and B_rho
  std::int32_t n_bmod_quantities = 0;    // quantities of the Bmod/Br spline (1 or 3)
};

// A batch spline together with the flag that tells whether it was built.
template <class Spline>
struct boozer_batch_spline {
  Spline spline{};
  bool initialized = false;
};

// A batch spline that is built from its grids on first use, once, also when
// several threads ask for it at the same time. `initialized` tells that the
// grids are there to build it from. Copies share the spline.
struct deferred_batch_spline {
  struct storage {
    std::once_flag built;
    SplineBatch3D spline{};
  };
  bool initialized = false;
  std::shared_ptr<storage> data = std::make_shared<storage>();
};

// The batch spline of |B| [, |grad s|, B_rho] over (rho, vartheta_B,
// varphi_B): its coefficients are made one radial node at a time, when an
// evaluation first reads a cell of that node, once, also when several
// threads ask at the same time. `initialized` tells that the grids are there
// to make it from. Copies share the spline.
struct deferred_node_spline {
  struct storage {
    std::once_flag prepared;
    std::unique_ptr<std::once_flag[]> nodes;
    std::vector<double> radial_rows;  // the radial splines of every node line, which the nodes are made from
    SplineBatch3D spline{};
  };
  bool initialized = false;
  std::shared_ptr<storage> data = std::make_shared<storage>();
};

// The grids and batch splines of one transform. Grids are column-major:
// (ns_b, n_theta_b, n_phi_b) and, for the angle shifts, (..., 2).
struct boozer_splines {
  std::vector<double> bmod_grid;         // |B| at Boozer nodes
  std::vector<double> sqrt_g_ss_grid;    // |grad s| at Boozer nodes (with use_b_r)
  std::vector<double> br_grid;           // B_rho at Boozer nodes (with use_b_r)
  std::vector<double> delt_delp_V_grid;  // (theta_B - theta, phi_B - phi) at VMEC nodes
  std::vector<double> delt_delp_B_grid;  // the same at Boozer nodes (with use_del_tp_b)

  boozer_batch_spline<SplineBatch1D> aphi;         // A_phi(s)
  boozer_batch_spline<SplineBatch1D> bcovar_tp;    // B_vartheta_B(rho), B_varphi_B(rho)
  // The 3D splines hold (ns_s+1)(ns_tp+1)^2 coefficients per node and
  // quantity, and only an evaluation away from a flux surface's cut needs
  // them: each is built on its first use.
  deferred_node_spline bmod_br;       // |B| [, |grad s|, B_rho] over (rho, vartheta_B, varphi_B)
  std::int32_t n_bmod_quantities = 0;
  deferred_batch_spline delt_delp_V;  // shifts over (rho, theta, phi), for the angle maps
  deferred_batch_spline delt_delp_B;  // shifts over (rho, vartheta_B, varphi_B)
};

// A number never handed out before in this process.
std::uint64_t next_boozer_generation();

// One equilibrium in Boozer coordinates: the grid settings, the splines, the
// scalars of the evaluation and the major radius of the VMEC file (metres).
struct boozer_equilibrium {
  boozer_coordinates grid;
  boozer_splines splines;
  boozer_state_t state;
  double rmajor = 0.0;
  // Different for every equilibrium built and after every reset, so that
  // what was derived from one equilibrium can tell whether it still holds.
  std::uint64_t generation = next_boozer_generation();

  // Releases every spline and grid and returns the scalars to their defaults;
  // the switches use_b_r, use_del_tp_b and sample_vmec_tensor are kept.
  void reset();
};

// The 3D splines of an equilibrium, built on the first call from its grids
// (which must be there: see the initialized flags). The spline of |B| is
// made complete by the first form; the second makes only the radial node
// whose cells an evaluation at rho reads (and that is all it may read).
const SplineBatch3D& boozer_field_spline(const boozer_equilibrium& equilibrium);
const SplineBatch3D& boozer_field_spline(const boozer_equilibrium& equilibrium, double rho);
const SplineBatch3D& shifts_over_vmec_angles(const boozer_equilibrium& equilibrium);
const SplineBatch3D& shifts_over_boozer_angles(const boozer_equilibrium& equilibrium);

// The equilibrium of the process, which `boozer_field_init` fills. Records
// that name no equilibrium of their own evaluate on it.
boozer_equilibrium& process_boozer_equilibrium();
std::shared_ptr<const boozer_equilibrium> process_boozer_equilibrium_pointer();

// Releases all splines and grids of the equilibrium (s_bcovar_tp_b stays).
void reset_boozer_batch_splines(boozer_equilibrium& equilibrium);
void reset_boozer_batch_splines();

// Copies torflux, nper, use_b_r and the Bmod/Br quantity count into the state.
void sync_boozer_state(boozer_equilibrium& equilibrium, double torflux, std::int32_t nper);

// Upper corner (rho, theta, phi) of the grid, its lower corner at 0.
std::array<double, 3> boozer_grid_upper_corner(const boozer_coordinates& grid);

// Frees a batch spline that was built and clears its flag.
template <class Spline, class Destroy>
void destroy_if_initialized(boozer_batch_spline<Spline>& spline, Destroy destroy) {
  if (!spline.initialized) return;
  destroy(spline.spline);
  spline.initialized = false;
}

}  // namespace mivo
