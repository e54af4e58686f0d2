/*
 * Evaluates a Boozer-coordinate equilibrium at points and on flux surfaces through its batch
 * splines, and maps angles between VMEC and Boozer. splint_boozer_radial fills the flux functions
 * from 1D splines. splint_boozer_coord adds |B|, and optionally B_s, from a 3D spline over (rho,
 * vartheta_B, varphi_B), converting rho-derivatives into s-derivatives. Surface cuts reuse the
 * radial step and keep a 2D slice, so later bmod_on_surface calls skip the 3D evaluation. The
 * angle shifts feed both the forward map and the Newton inversion in boozer_to_vmec.
 */
#include "boozer/boozer_evaluation.h"

#include <cmath>
#include <cstddef>
#include <span>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// 2*pi as the VMEC and Boozer code reduce angles with it.
constexpr double angle_period = 6.28318530717958;

// Remainder of x by a positive period, in [0, period).
double reduce_angle(double x, double period) {
  // fmod keeps the sign of x, so a negative remainder is moved up by one period. For example, x =
  // -1 with period 2*pi gives about 5.283.
  double r = std::fmod(x, period);
  if (r != 0.0 && x < 0.0) r += period;
  return r;
}

// Evaluation of the quantities of one 3D batch spline with first (and
// second) derivatives, kept on the stack.
struct spline_values_3d {
  // Sized for three quantities: dy holds three derivatives per quantity and d2y holds six, which
  // matches the offsets 3*n and 6*n used for B_rho.
  std::array<double, 3> y{};
  std::array<double, 9> dy{};
  std::array<double, 18> d2y{};
};

// s as the evaluation takes it (s <= 0 counts as |s|), and the angles
// reduced to their periods.
double surface_label(double s) { return s <= 0.0 ? std::abs(s) : s; }
// The toroidal angle repeats every field period. For example, nper = 5 gives a period of about
// 1.2566.
double toroidal_period(const boozer_state_t& state) { return angle_period / state.nper; }

}  // namespace

void splint_boozer_radial(const boozer_equilibrium& eq, double s, std::int32_t mode, boozer_point& out) {
  const boozer_splines& sp = eq.splines;
  const boozer_state_t& state = eq.state;
  // All three splines are checked although this step reads only aphi and bcovar_tp, so a surface
  // cut also stops here when Bmod/Br is missing.
  if (!sp.aphi.initialized) stop("splint_boozer_coord: Aphi batch spline not initialized");
  if (!sp.bmod_br.initialized) stop("splint_boozer_coord: Bmod/Br batch spline not initialized");
  if (!sp.bcovar_tp.initialized) stop("splint_boozer_coord: Bcovar_tp batch spline not initialized");
  s = surface_label(s);
  // A_theta is linear in s with slope torflux, so it needs no spline.
  out.a_theta = state.torflux * s;
  out.da_theta_ds = state.torflux;
  std::array<double, 1> a{}, da{}, d2a{}, d3a{};
  // Only mode > 0 takes the third derivative. Otherwise d3a stays zero and d3a_phi_ds3 is written
  // as 0.
  if (mode > 0) {
    evaluate_batch_splines_1d_der3(sp.aphi.spline, s, a, da, d2a, d3a);
  } else {
    evaluate_batch_splines_1d_der2(sp.aphi.spline, s, a, da, d2a);
  }
  out.a_phi = a[0];
  out.da_phi_ds = da[0];
  out.d2a_phi_ds2 = d2a[0];
  out.d3a_phi_ds3 = d3a[0];

  // d/ds = a d/drho with a = 1/(2 rho); a2 = a^2 and a3 = a2/rho enter the second derivatives.
  const double rho = std::sqrt(s);
  // Example: s = 0.25 gives rho = 0.5, a = 1, a2 = 1 and a3 = 2, so d2f/ds2 = f'' - 2 f' in
  // rho-derivatives.
  const double da_ds = 0.5 / rho;
  const double a2 = da_ds * da_ds;
  const double a3 = a2 / rho;
  std::array<double, 2> b{}, db{}, d2b{};
  // The covariant components are splined in rho, not in s, so every derivative is converted.
  evaluate_batch_splines_1d_der2(sp.bcovar_tp.spline, rho, b, db, d2b);
  out.b_vartheta = b[0];
  out.b_varphi = b[1];
  out.db_vartheta_ds = da_ds * db[0];
  out.db_varphi_ds = da_ds * db[1];
  // In mode 0 both second s-derivatives are written as 0.
  out.d2b_vartheta_ds2 = mode > 0 ? a2 * d2b[0] - a3 * db[0] : 0.0;
  out.d2b_varphi_ds2 = mode > 0 ? a2 * d2b[1] - a3 * db[1] : 0.0;
}

void splint_boozer_coord(const boozer_equilibrium& eq, double s, double vartheta_b, double varphi_b,
                         std::int32_t mode, boozer_point& out, double* sqrt_g_ss) {
  const boozer_state_t& state = eq.state;
  splint_boozer_radial(eq, s, mode, out);
  s = surface_label(s);
  const double rho = std::sqrt(s);
  // The 3D spline takes rho and the angles reduced to [0, 2*pi) and [0, 2*pi/nper).
  const std::array<double, 3> x = {rho, reduce_angle(vartheta_b, angle_period),
                                   reduce_angle(varphi_b, toroidal_period(state))};
  const SplineBatch3D& field = boozer_field_spline(eq, rho);
  const double da_ds = 0.5 / rho;
  const double a2 = da_ds * da_ds;
  const double a3 = a2 / rho;
  spline_values_3d v;
  // Mode 2 gets all second derivatives in one call. Mode 1 takes first derivatives and then a full
  // der2 call only to keep its d2y, of which only the (rho, rho) entry of each quantity is read.
  if (mode == 2) {
    evaluate_batch_splines_3d_der2(field, x, v.y, v.dy, v.d2y);
  } else {
    evaluate_batch_splines_3d_der(field, x, v.y, v.dy);
    if (mode == 1) {
      spline_values_3d second;
      evaluate_batch_splines_3d_der2(field, x, second.y, second.dy, second.d2y);
      v.d2y = second.d2y;
    }
  }
  out.bmod = v.y[0];
  // The rho-derivative is scaled by 1/(2 rho). The angle derivatives need no conversion.
  out.dbmod = {da_ds * v.dy[0], v.dy[1], v.dy[2]};
  out.d2bmod = {};
  if (mode == 2) {
    // Mixed (rho, angle) entries take one factor a, and pure angle entries take none.
    out.d2bmod = {a2 * v.d2y[0] - a3 * v.dy[0], da_ds * v.d2y[1], da_ds * v.d2y[2], v.d2y[3], v.d2y[4], v.d2y[5]};
  } else if (mode == 1) {
    out.d2bmod[0] = a2 * v.d2y[0] - a3 * v.dy[0];
  }
  // With use_b_r the second quantity is |grad s|, the same one that the surface cuts slice.
  if (sqrt_g_ss != nullptr && state.use_b_r) *sqrt_g_ss = v.y[1];

  out.b_r = 0.0;
  out.db_r = {};
  out.d2b_r = {};
  if (state.use_b_r) {
    // B_s = B_rho/(2 rho), from the last quantity.
    const std::size_t n = static_cast<std::size_t>(state.n_bmod_quantities - 1);
    const double y = v.y[n];
    const double* dy = &v.dy[3 * n];
    const double* d2y = &v.d2y[6 * n];
    out.b_r = da_ds * y;
    // Since B_s = a*B_rho, the s-derivative gets a2 times the rho-derivative minus a3 times the
    // value, while the angle derivatives take a single factor a.
    out.db_r = {a2 * dy[0] - a3 * y, da_ds * dy[1], da_ds * dy[2]};
    if (mode > 0) {
      // Applies the product rule twice with da/ds = -a3 and d(a3)/ds = -3/(8 s^(5/2)). The last of
      // these gives the 0.75*B_s/s^2 term.
      out.d2b_r[0] = da_ds * (a2 * d2y[0] - a3 * dy[0]) - 2.0 * da_ds * dy[0] * a3 + 0.75 * out.b_r / (s * s);
    }
    if (mode == 2) {
      // Mixed (s, angle) entries use the same rule as db_r[0] applied to the angle derivative.
      out.d2b_r[1] = a2 * d2y[1] - a3 * dy[1];
      out.d2b_r[2] = a2 * d2y[2] - a3 * dy[2];
      out.d2b_r[3] = da_ds * d2y[3];
      out.d2b_r[4] = da_ds * d2y[4];
      out.d2b_r[5] = da_ds * d2y[5];
    }
  }
}

namespace {

// A cut at s without its |B| slice: the radial functions (with the stops of
// splint_boozer_coord) and the scalars.
boozer_surface_cut cut_radial_functions(const boozer_equilibrium& eq, double s) {
  // Mode 0 leaves d3a_phi_ds3 and the second s-derivatives of B_vartheta and B_varphi at zero in
  // the cut.
  boozer_surface_cut cut;
  splint_boozer_radial(eq, s, 0, cut.radial);
  cut.generation = eq.generation;
  cut.s = s;
  cut.drho_ds = 0.5 / std::sqrt(surface_label(s));
  cut.phi_period = toroidal_period(eq.state);
  cut.use_b_r = eq.state.use_b_r;
  return cut;
}

}  // namespace

boozer_surface_cut cut_boozer_surface(const boozer_equilibrium& eq, double s) {
  boozer_surface_cut cut = cut_radial_functions(eq, s);
  const boozer_coordinates& grid = eq.grid;
  const boozer_splines& sp = eq.splines;
  // |B| and, with use_b_r, |grad s|; the field operations need no B_rho.
  const std::span<const double> quantities[] = {sp.bmod_grid, sp.sqrt_g_ss_grid};
  // Slices straight from the grid samples, with the lower corner at 0 and both angles periodic
  // ({false, true, true}), at the grid's spline orders, without building a 3D spline.
  slice_batch_splines_3d_x1_from_samples({0.0, 0.0, 0.0}, boozer_grid_upper_corner(grid),
                                         std::span(quantities, cut.use_b_r ? 2 : 1),
                                         {grid.ns_b, grid.n_theta_b, grid.n_phi_b},
                                         {grid.ns_s_b, grid.ns_tp_b, grid.ns_tp_b}, {false, true, true},
                                         std::sqrt(surface_label(s)), cut.bmod_br);
  return cut;
}

boozer_surface_cut cut_boozer_surface_from_spline(const boozer_equilibrium& eq, double s) {
  boozer_surface_cut cut = cut_radial_functions(eq, s);
  const double rho = std::sqrt(surface_label(s));
  // Slices the 3D spline itself at rho, so the values match splint_boozer_coord exactly.
  slice_batch_splines_3d_x1(boozer_field_spline(eq, rho), rho, cut.bmod_br, cut.use_b_r ? 2 : 1);
  return cut;
}

double bmod_on_surface(const boozer_surface_cut& cut, double vartheta_b, double varphi_b) {
  return evaluate_batch_splines_3d_slice(cut.bmod_br, 0, reduce_angle(vartheta_b, angle_period),
                                         reduce_angle(varphi_b, cut.phi_period));
}

double bmod_on_surface(const boozer_surface_cut& cut, double vartheta_b, double varphi_b,
                       std::array<double, 3>& dbmod) {
  std::array<double, 3> dy{};
  const double bmod = evaluate_batch_splines_3d_slice_der(
      cut.bmod_br, 0, reduce_angle(vartheta_b, angle_period), reduce_angle(varphi_b, cut.phi_period), dy);
  // Only the rho-derivative is converted to s, as splint_boozer_coord does.
  dbmod = {cut.drho_ds * dy[0], dy[1], dy[2]};
  return bmod;
}

double sqrt_g_ss_on_surface(const boozer_surface_cut& cut, double vartheta_b, double varphi_b) {
  // Returns 0 without use_b_r, because the slice then holds |B| only.
  if (!cut.use_b_r) return 0.0;
  return evaluate_batch_splines_3d_slice(cut.bmod_br, 1, reduce_angle(vartheta_b, angle_period),
                                         reduce_angle(varphi_b, cut.phi_period));
}

void splint_boozer_coord(double s, double vartheta_b, double varphi_b, std::int32_t mode, boozer_point& out,
                         double* sqrt_g_ss) {
  splint_boozer_coord(process_boozer_equilibrium(), s, vartheta_b, varphi_b, mode, out, sqrt_g_ss);
}

namespace {

// Quantity 0 is deltheta and quantity 1 is delphi. Entries 1, 2 and 4, 5 of dy are their angle
// derivatives. The rho-derivatives at 0 and 3 are dropped.
void evaluate_shifts(const SplineBatch3D& spline, double s, double angle1, double angle2, angle_shifts& shifts) {
  spline_values_3d v;
  evaluate_batch_splines_3d_der(spline, {std::sqrt(s), angle1, angle2}, v.y, v.dy);
  shifts.deltheta = v.y[0];
  shifts.delphi = v.y[1];
  shifts.d_deltheta = {v.dy[1], v.dy[2]};
  shifts.d_delphi = {v.dy[4], v.dy[5]};
}

}  // namespace

void delthe_delphi_BV(const boozer_equilibrium& eq, std::int32_t isw, double s, double theta, double phi,
                      angle_shifts& shifts) {
  if (s <= 0.0) s = std::abs(s);
  const boozer_splines& sp = eq.splines;
  if (isw == 0) {
    // Missing VMEC-angle shifts give zero shifts, so vmec_to_boozer then returns just the reduced
    // input angles.
    if (!sp.delt_delp_V.initialized) {
      shifts = {};
      return;
    }
    evaluate_shifts(shifts_over_vmec_angles(eq), s, theta, phi, shifts);
  } else if (isw == 1) {
    // Unlike isw 0, this case leaves shifts as they were and only issues a warning.
    if (!eq.grid.use_del_tp_b) {
      warning({message_line("delthe_delphi_BV : Boozer data is not loaded")});
      return;
    }
    if (!sp.delt_delp_B.initialized) stop("delthe_delphi_BV: B batch spline not initialized");
    evaluate_shifts(shifts_over_boozer_angles(eq), s, theta, phi, shifts);
  } else {
    // An unknown isw also leaves shifts untouched.
    warning({message_line("delthe_delphi_BV : unknown value of switch isw")});
  }
}

namespace {

const SplineBatch3D& checked_shifts_over_boozer_angles(const boozer_equilibrium& eq, const char* requires_message,
                                                        const char* missing_message) {
  // Both failures stop, with messages that name the calling variant.
  if (!eq.grid.use_del_tp_b) stop(requires_message);
  if (!eq.splines.delt_delp_B.initialized) stop(missing_message);
  return shifts_over_boozer_angles(eq);
}

}  // namespace

void delthe_delphi_BV_d2(const boozer_equilibrium& eq, double s, double vartheta_b, double varphi_b,
                         angle_shift_derivatives& shifts) {
  const SplineBatch3D& spline = checked_shifts_over_boozer_angles(
      eq, "delthe_delphi_BV_d2: requires use_del_tp_B = .true.", "delthe_delphi_BV_d2: B batch spline not initialized");
  // s enters as sqrt(|s|). The derivatives stay by rho, not by s.
  evaluate_batch_splines_3d_der2(spline, {std::sqrt(std::abs(s)), vartheta_b, varphi_b}, shifts.value,
                                 shifts.first, shifts.second);
}

void delthe_delphi_BV_d3(const boozer_equilibrium& eq, double s, double vartheta_b, double varphi_b,
                         angle_shift_derivatives& shifts) {
  const SplineBatch3D& spline = checked_shifts_over_boozer_angles(
      eq, "delthe_delphi_BV_d3: requires use_del_tp_B = .true.", "delthe_delphi_BV_d3: B batch spline not initialized");
  evaluate_batch_splines_3d_der3(spline, {std::sqrt(std::abs(s)), vartheta_b, varphi_b}, shifts.value,
                                 shifts.first, shifts.second, shifts.third);
}

std::array<double, 2> vmec_to_boozer(const boozer_equilibrium& eq, double s, double theta, double phi) {
  angle_shifts shifts;
  delthe_delphi_BV(eq, 0, s, theta, phi, shifts);
  // theta is reduced by 2*pi and phi by one field period.
  return {reduce_angle(theta + shifts.deltheta, angle_period),
          reduce_angle(phi + shifts.delphi, angle_period / eq.state.nper)};
}

std::array<double, 2> boozer_to_vmec(const boozer_equilibrium& eq, double s, double vartheta_b, double varphi_b) {
  double theta = vartheta_b, phi = varphi_b;
  // With Boozer-angle shifts loaded, subtracting them gives a starting guess near the root.
  // Otherwise Newton starts from the Boozer angles themselves.
  if (eq.grid.use_del_tp_b) {
    angle_shifts start;
    delthe_delphi_BV(eq, 1, s, vartheta_b, varphi_b, start);
    theta = vartheta_b - start.deltheta;
    phi = varphi_b - start.delphi;
  }
  constexpr int max_iterations = 100;
  constexpr double tolerance = 1e-14;
  // Solves theta + deltheta(theta, phi) = vartheta_B and phi + delphi = varphi_B. The Jacobian is
  // the identity plus the shift derivatives, and the step -J^-1 r is taken by Cramer's rule.
  for (int iteration = 0; iteration < max_iterations; ++iteration) {
    angle_shifts shifts;
    delthe_delphi_BV(eq, 0, s, theta, phi, shifts);
    const double r1 = shifts.deltheta + theta - vartheta_b;
    const double r2 = shifts.delphi + phi - varphi_b;
    const double j11 = 1.0 + shifts.d_deltheta[0], j12 = shifts.d_deltheta[1];
    const double j21 = shifts.d_delphi[0], j22 = 1.0 + shifts.d_delphi[1];
    const double det = j11 * j22 - j12 * j21;
    const double dtheta = (j12 * r2 - j22 * r1) / det;
    const double dphi = (j21 * r1 - j11 * r2) / det;
    theta += dtheta;
    phi += dphi;
    // Stops once the summed step falls below 1e-14, or after 100 iterations. The last iterate is
    // returned either way.
    if (std::abs(dtheta) + std::abs(dphi) < tolerance) break;
  }
  return {theta, phi};
}

}  // namespace mivo
