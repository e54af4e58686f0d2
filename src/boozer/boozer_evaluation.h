// Evaluation of an equilibrium in Boozer coordinates: `splint_boozer_coord`
// at a point (s, vartheta_B, varphi_B), the cut of one flux surface for the
// many evaluations of a flock on it, and the maps between VMEC and Boozer
// angles. Units are those of the VMEC splines: centimetres and gauss.
#pragma once

#include <array>
#include <cstdint>

#include "boozer/boozer_state.h"

namespace mivo {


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

}  // namespace mivo
