// Boozer coordinates of a VMEC equilibrium: the transform and its evaluation.
//
// `get_boozer_coordinates` samples the VMEC splines on the grid of
// boozer_coordinates_mod, computes on every surface the flux-function
// covariant components I = B_vartheta_B and G = B_varphi_B and the shifts
// between VMEC and Boozer angles, re-grids |B| (and, on request, B_rho and
// |grad s|) from VMEC to Boozer angles by Lagrange interpolation, and stores
// everything as batch splines. `splint_boozer_coord` evaluates them at a point
// (s, vartheta_B, varphi_B). Units are those of the VMEC splines: centimetres
// and gauss.
//
// All data of one transformed equilibrium live in one `boozer_equilibrium`.
// Evaluation only reads it, so any number of threads may evaluate one
// equilibrium at once. The procedures without an equilibrium argument act on
// the process-wide instance.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "boozer/boozer_coordinates_mod.h"
#include "interpolate/batch_interpolate_1d.h"
#include "interpolate/batch_interpolate_3d.h"
#include "vmec/vmec_equilibrium.h"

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
  deferred_batch_spline bmod_br;      // |B| [, |grad s|, B_rho] over (rho, vartheta_B, varphi_B)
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
// (which must be there: see the initialized flags).
const SplineBatch3D& boozer_field_spline(const boozer_equilibrium& equilibrium);
const SplineBatch3D& shifts_over_vmec_angles(const boozer_equilibrium& equilibrium);
const SplineBatch3D& shifts_over_boozer_angles(const boozer_equilibrium& equilibrium);

// The equilibrium of the process, which `boozer_field_init` fills. Records
// that name no equilibrium of their own evaluate on it.
boozer_equilibrium& process_boozer_equilibrium();
std::shared_ptr<const boozer_equilibrium> process_boozer_equilibrium_pointer();

// ---------------------------------------------------------------------------
// Transform

// With a file name: stores it, the orders (radial ns_s, angular ns_tp) and
// the angular refinement multharm (each 5 when absent) in the settings of
// `vmec` and splines the VMEC file into it; without one the VMEC splines
// already built there are used and nothing changes. Then transforms to Boozer
// coordinates into `target`. A fatal error on the way (in throwing mode)
// leaves `target` reset.
void get_boozer_coordinates(boozer_equilibrium& target, vmec_equilibrium& vmec,
                            std::optional<std::string_view> file_name = std::nullopt,
                            std::optional<std::int32_t> ns_s = std::nullopt,
                            std::optional<std::int32_t> ns_tp = std::nullopt,
                            std::optional<std::int32_t> multharm = std::nullopt);
// The same on the process-wide VMEC and Boozer equilibria.
void get_boozer_coordinates(std::optional<std::string_view> file_name = std::nullopt,
                            std::optional<std::int32_t> ns_s = std::nullopt,
                            std::optional<std::int32_t> ns_tp = std::nullopt,
                            std::optional<std::int32_t> multharm = std::nullopt);

// Sets the grid from the VMEC splines, transforms and builds the splines.
void setup_boozer_splines(boozer_equilibrium& equilibrium, const vmec_equilibrium& vmec);
// The transform on all surfaces: fills s_bcovar_tp_b and the grids.
void compute_boozer_grid_data(boozer_equilibrium& equilibrium, const vmec_equilibrium& vmec);

// Releases all splines and grids of the equilibrium (s_bcovar_tp_b stays).
void reset_boozer_batch_splines(boozer_equilibrium& equilibrium);
void reset_boozer_batch_splines();

// Copies torflux, nper, use_b_r and the Bmod/Br quantity count into the state.
void sync_boozer_state(boozer_equilibrium& equilibrium, double torflux, std::int32_t nper);

// ---------------------------------------------------------------------------
// Evaluation

// Results of `splint_boozer_coord`; derivatives by s unless stated.
struct boozer_point {
  double a_theta = 0, a_phi = 0, da_theta_ds = 0, da_phi_ds = 0, d2a_phi_ds2 = 0, d3a_phi_ds3 = 0;
  double b_vartheta = 0, db_vartheta_ds = 0, d2b_vartheta_ds2 = 0;
  double b_varphi = 0, db_varphi_ds = 0, d2b_varphi_ds2 = 0;
  double bmod = 0;
  std::array<double, 3> dbmod{};  // by (s, vartheta_B, varphi_B)
  std::array<double, 6> d2bmod{}; // (ss, s vartheta, s varphi, vartheta vartheta, vartheta varphi, varphi varphi)
  double b_r = 0;                 // covariant radial component B_s
  std::array<double, 3> db_r{};
  std::array<double, 6> d2b_r{};
};

// Evaluation at (s, vartheta_B, varphi_B). mode 0: no second derivatives;
// 1: those of the radial functions and the (s, s) entries of Bmod and B_r;
// 2: all. |grad s| is written to *sqrt_g_ss when given and use_b_r is set.
// s <= 0 counts as |s|; the angles are reduced to their periods.
void splint_boozer_coord(const boozer_equilibrium& equilibrium, double s, double vartheta_b, double varphi_b,
                         std::int32_t mode, boozer_point& out, double* sqrt_g_ss = nullptr);
void splint_boozer_coord(double s, double vartheta_b, double varphi_b, std::int32_t mode, boozer_point& out,
                         double* sqrt_g_ss = nullptr);
// Only the radial functions of splint_boozer_coord (A_theta, A_phi, B_vartheta,
// B_varphi and their s-derivatives), with its stops; the other entries of out
// are left alone. Needs none of the 3D splines.
void splint_boozer_radial(const boozer_equilibrium& equilibrium, double s, std::int32_t mode, boozer_point& out);

// |B| on one flux surface, for the many evaluations of a flock on it: the
// radial functions at that s and |B| (with |grad s|) cut at that rho, as
// two-dimensional splines of the values and rho-derivatives that the radial
// line splines of the grids give there. No 3D spline is built for it. A cut
// is the Bmod/Br spline of splint_boozer_coord cut at rho, with its sums
// formed in another order: it gives what splint_boozer_coord gives to
// rounding (a few units in the last place of the largest values on the
// surface), not bit for bit.
struct boozer_surface_cut {
  std::uint64_t generation = 0;  // of the equilibrium it was cut from
  double s = 0.0;                // as asked for
  double drho_ds = 0.0;          // 1/(2 rho)
  double phi_period = 0.0;       // of the toroidal angle: one field period
  bool use_b_r = false;          // the spline holds |grad s| as its second quantity
  boozer_point radial;           // A_theta, A_phi, B_vartheta, B_varphi and their s-derivatives
  SplineBatch3DSlice bmod_br;
};
// The cut at s; stops as splint_boozer_coord does on an equilibrium without
// splines.
boozer_surface_cut cut_boozer_surface(const boozer_equilibrium& equilibrium, double s);
// The same cut taken from the 3D spline (which it builds when missing): what
// splint_boozer_coord gives, bit for bit. The reference of the tests.
boozer_surface_cut cut_boozer_surface_from_spline(const boozer_equilibrium& equilibrium, double s);
// |B| at the Boozer angles, and with dbmod its gradient by (s, vartheta_B,
// varphi_B); |grad s| (0 without use_b_r).
double bmod_on_surface(const boozer_surface_cut& cut, double vartheta_b, double varphi_b);
double bmod_on_surface(const boozer_surface_cut& cut, double vartheta_b, double varphi_b,
                       std::array<double, 3>& dbmod);
double sqrt_g_ss_on_surface(const boozer_surface_cut& cut, double vartheta_b, double varphi_b);

// Angle shifts deltheta = theta_B - theta, delphi = phi_B - phi and their
// derivatives by the two angles. isw 0: at VMEC angles; isw 1: at Boozer
// angles (needs use_del_tp_b).
struct angle_shifts {
  double deltheta = 0, delphi = 0;
  std::array<double, 2> d_deltheta{}, d_delphi{};
};
void delthe_delphi_BV(const boozer_equilibrium& equilibrium, std::int32_t isw, double s, double theta, double phi,
                      angle_shifts& shifts);

// The shifts over the Boozer angles with all second (and third) derivatives
// by (rho, vartheta_B, varphi_B), in the orders of the 3D batch splines.
struct angle_shift_derivatives {
  std::array<double, 2> value{};
  std::array<double, 6> first{};   // (3, 2): derivatives of quantity q at 3*q
  std::array<double, 12> second{}; // (6, 2)
  std::array<double, 20> third{};  // (10, 2), filled by the _d3 variant
};
void delthe_delphi_BV_d2(const boozer_equilibrium& equilibrium, double s, double vartheta_b, double varphi_b,
                         angle_shift_derivatives& shifts);
void delthe_delphi_BV_d3(const boozer_equilibrium& equilibrium, double s, double vartheta_b, double varphi_b,
                         angle_shift_derivatives& shifts);

// Forward angle map, the Boozer angles reduced to their periods.
std::array<double, 2> vmec_to_boozer(const boozer_equilibrium& equilibrium, double s, double theta, double phi);
// Inverse angle map by Newton iteration (not reduced to a period).
std::array<double, 2> boozer_to_vmec(const boozer_equilibrium& equilibrium, double s, double vartheta_b,
                                     double varphi_b);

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
