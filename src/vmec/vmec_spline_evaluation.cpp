/*
 * Evaluates the splined VMEC equilibrium at a point (s, theta, phi): A_theta and A_phi from the
 * one-dimensional A_phi spline in s, then R, Z and lambda with their first derivatives from the
 * tensor-product splines in (rho, theta, phi), and from these the metric, the Jacobian and the
 * magnetic field components in symmetry-flux coordinates. Each point is first placed in a cell: s
 * on the s grid for A_phi, rho = sqrt(s) on the rho grid for the tensor splines, and the angles
 * reduced to one period. Inside a cell the polynomial is summed by Horner, rho first, then theta,
 * then phi, carrying the derivatives along. The overloads without an equilibrium use the
 * process-wide one, splined on first use, and vmec_tensor builds the tensor splines on the first
 * evaluation that needs them.
 */
#include "vmec/vmec_spline_evaluation.h"

#include <cmath>
#include <cstddef>

#include "utils/error_handling.h"
#include "vmec/vmec_spline_builder.h"

namespace mivo {

namespace {

// Stencils hold the coefficients of one cell: at most order 5 per direction.
constexpr int max_rows = 6;
using stencil = double[max_rows][max_rows];  // [b][c], 0-based powers

std::size_t to_size(std::int32_t n) { return static_cast<std::size_t>(n); }

// Index of the cell below x/h among nodes 0 .. last: trunc(x/h) clamped to
// [0, last]. A NaN lands in cell 0 rather than in undefined behaviour.
std::int32_t cell_below(double x, std::int32_t last) {
  // The negated test sends negatives, zero and NaN to cell 0. With last = 5: x = -0.3 gives 0, x =
  // 2.7 gives 2, x = 7 gives 5.
  if (!(x > 0.0)) return 0;
  if (x >= static_cast<double>(last)) return last;
  return static_cast<std::int32_t>(x);
}

// x reduced to [0, period) for a positive period, as a floating remainder
// with the sign of the period.
double reduce_angle(double x, double period) {
  double r = std::fmod(x, period);
  // fmod keeps the sign of x, so a negative remainder is shifted up by one period: x = -1, period
  // 2 pi gives fmod = -1, then 2 pi - 1 = 5.283.
  if (r != 0.0 && ((r < 0.0) != (period < 0.0))) r += period;
  return r;
}

// Stops the process through fatal, with the caller's name in the message line.
void require_splined(const vmec_equilibrium& eq, const char* name) {
  if (!eq.splined()) {
    fatal({message_line(std::string(name) + ": the VMEC equilibrium has not been splined")});
  }
}

// The process-wide equilibrium, splined on first use.
const vmec_equilibrium& splined_default() {
  vmec_equilibrium& eq = default_vmec_equilibrium();
  // Only the allocation of sa_phi is tested to decide whether the equilibrium still needs
  // splining.
  if (!eq.potential.sa_phi.allocated()) spline_vmec_data(eq);
  return eq;
}

// A quantity and its first derivatives by rho, theta and phi.
struct cell_values {
  double f, df_drho, df_dt, df_dp;
};

// Horner in rho over the rows a of the cell block: for every (b, c) the
// value and the rho derivative as polynomials in theta and phi.
void interpolate_s_direction(const double* block, std::int32_t ns_s, std::int32_t ns_tp, double drho,
                             stencil& value, stencil& derivative) {
  // The cell block is packed with the rho power a fastest (ns_s + 1 rows), then the theta power b,
  // then the phi power c. Theta and phi share the order ns_tp.
  const std::int32_t na = ns_s + 1, nb = ns_tp + 1;
  auto coefficient = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
    return block[to_size(a) + to_size(na) * (to_size(b) + to_size(nb) * to_size(c))];
  };
  for (std::int32_t c = 0; c < nb; ++c) {
    for (std::int32_t b = 0; b < nb; ++b) {
      double v = coefficient(ns_s, b, c);
      double d = 0.0;
      // Horner from the top power down: v sums coef(a) drho^a, and d sums a coef(a) drho^(a-1).
      // For ns_s = 2: v = (c2 drho + c1) drho + c0 and d = 2 c2 drho + c1.
      for (std::int32_t a = ns_s - 1; a >= 0; --a) {
        v = v * drho + coefficient(a, b, c);
        d = d * drho + (a + 1) * coefficient(a + 1, b, c);
      }
      value[b][c] = v;
      derivative[b][c] = d;
    }
  }
}

// Horner in theta over b: per c the value, its theta derivative and the rho
// derivative.
void interpolate_theta_direction(std::int32_t ns_tp, double dtheta, const stencil& value,
                                 const stencil& derivative, double (&f)[max_rows], double (&df_dt)[max_rows],
                                 double (&df_drho)[max_rows]) {
  for (std::int32_t c = 0; c <= ns_tp; ++c) {
    // The rho derivative takes no theta derivative, so the derivative rows are only summed in
    // theta like the values.
    double v = value[ns_tp][c], dt = 0.0, dr = derivative[ns_tp][c];
    for (std::int32_t b = ns_tp - 1; b >= 0; --b) {
      v = v * dtheta + value[b][c];
      dt = dt * dtheta + (b + 1) * value[b + 1][c];
      dr = dr * dtheta + derivative[b][c];
    }
    f[c] = v;
    df_dt[c] = dt;
    df_drho[c] = dr;
  }
}

// Horner in phi over c: the quantity and its three derivatives.
cell_values interpolate_phi_direction(std::int32_t ns_tp, double dphi, const double (&f)[max_rows],
                                      const double (&df_dt)[max_rows], const double (&df_drho)[max_rows]) {
  // df_dp starts at zero and gains (c + 1) f[c + 1] at each step. The theta and rho derivatives
  // are summed in phi like the value.
  cell_values out{f[ns_tp], df_drho[ns_tp], df_dt[ns_tp], 0.0};
  for (std::int32_t c = ns_tp - 1; c >= 0; --c) {
    out.f = out.f * dphi + f[c];
    out.df_dp = out.df_dp * dphi + (c + 1) * f[c + 1];
    out.df_drho = out.df_drho * dphi + df_drho[c];
    out.df_dt = out.df_dt * dphi + df_dt[c];
  }
  return out;
}

// One quantity of the cell (ir, itheta, iphi) (1-based) at the offsets.
cell_values evaluate_cell(const vmec_spline_state& sp, const state_array& coefficients, std::int32_t ir,
                          std::int32_t itheta, std::int32_t iphi, double drho, double dtheta, double dphi) {
  // The block begins at the lowest-power entry of the cell. interpolate_s_direction reads it
  // assuming the power ordering described there.
  const double* block = coefficients.data() + sp.coefficient_index(1, 1, 1, ir, itheta, iphi);
  stencil value, derivative;
  interpolate_s_direction(block, sp.ns_s, sp.ns_tp, drho, value, derivative);
  // Rows beyond ns_tp stay unused; zeroed so that the compiler, which cannot
  // see that ns_tp < max_rows, has no uninitialised read to warn about.
  double f[max_rows]{}, df_dt[max_rows]{}, df_drho[max_rows]{};
  interpolate_theta_direction(sp.ns_tp, dtheta, value, derivative, f, df_dt, df_drho);
  return interpolate_phi_direction(sp.ns_tp, dphi, f, df_dt, df_drho);
}

}  // namespace

rho_cell locate_rho(const vmec_equilibrium& eq, double s, std::int32_t last_interval) {
  const double rho = std::sqrt(s);
  // The rho grid is stepped by the hs of the s grid. For hs = 0.25 and s = 0.36: rho = 0.6, x =
  // 2.4, cell 2, drho = 0.1 in rho units, and the returned index is 3 (1-based).
  const double x = rho / eq.potential.hs;
  const std::int32_t ir = cell_below(x, last_interval);
  return {rho, (x - ir) * eq.potential.hs, ir + 1};
}

vmec_cell normalize_coordinates(const vmec_equilibrium& eq, double s, double theta, double phi) {
  const vmec_spline_state& sp = eq.splines;
  const double hs = eq.potential.hs;
  vmec_cell cell{};
  const double xs = s / hs;
  // is is 1-based and ds is the offset in s units from node is - 1. For hs = 0.1 and s = 0.33: xs
  // = 3.3, is = 4, ds = 0.03.
  cell.is = cell_below(xs, eq.potential.ns - 1) + 1;
  cell.ds = (xs - (cell.is - 1)) * hs;

  const double xt = reduce_angle(theta, vmec_twopi) / sp.h_theta;
  cell.itheta = cell_below(xt, sp.n_theta - 1) + 1;
  cell.dtheta = (xt - (cell.itheta - 1)) * sp.h_theta;

  // phi is reduced to one field period, 2 pi / nper, not to the full 2 pi.
  const double xp = reduce_angle(phi, vmec_twopi / eq.vmec.nper) / sp.h_phi;
  cell.iphi = cell_below(xp, sp.n_phi - 1) + 1;
  cell.dphi = (xp - (cell.iphi - 1)) * sp.h_phi;
  return cell;
}

vector_potential_values interpolate_vector_potential(const vmec_equilibrium& eq, double s, double ds,
                                                     std::int32_t is) {
  require_splined(eq, "interpolate_vector_potential");
  const vector_potential_state& vp = eq.potential;
  vector_potential_values out{};
  // A_theta is linear in s, so its s derivative is the constant torflux.
  out.a_theta = vp.torflux * s;
  out.da_theta_ds = vp.torflux;
  const std::int32_t n = vp.ns_a;
  out.a_phi = vp.sa_phi[vp.sa_phi_index(n, is)];
  // Horner in ds over the powers 0 .. ns_a of cell is. The derivative starts from ns_a times the
  // top coefficient and stops at power 1.
  out.da_phi_ds = n * vp.sa_phi[vp.sa_phi_index(n, is)];
  for (std::int32_t k = n - 1; k >= 0; --k) out.a_phi = out.a_phi * ds + vp.sa_phi[vp.sa_phi_index(k, is)];
  for (std::int32_t k = n - 1; k >= 1; --k) out.da_phi_ds = out.da_phi_ds * ds + k * vp.sa_phi[vp.sa_phi_index(k, is)];
  return out;
}

vector_potential_values interpolate_vector_potential(double s, double ds, std::int32_t is) {
  return interpolate_vector_potential(splined_default(), s, ds, is);
}

vmec_spline_values with_vector_potential(const vector_potential_values& a) {
  vmec_spline_values out{};
  out.a_phi = a.a_phi;
  out.a_theta = a.a_theta;
  out.da_phi_ds = a.da_phi_ds;
  out.da_theta_ds = a.da_theta_ds;
  // The rotational transform is -A_phi' / A_theta'. Since A_theta' is torflux, this matches the
  // first value of splint_iota.
  out.aiota = -a.da_phi_ds / a.da_theta_ds;
  return out;
}

vmec_spline_values splint_vmec_data(const vmec_equilibrium& eq, double s, double theta, double phi) {
  const vmec_cell cell = normalize_coordinates(eq, s, theta, phi);
  vmec_spline_values out = with_vector_potential(interpolate_vector_potential(eq, s, cell.ds, cell.is));

  const vmec_spline_state& sp = eq.splines;
  const vmec_tensor_splines& tensor = vmec_tensor(eq);
  // The rho cell is clamped to interval ns - 2 here, so the 1-based index is at most ns - 1.
  const rho_cell rc = locate_rho(eq, s, eq.potential.ns - 2);
  const cell_values r = evaluate_cell(sp, tensor.sr, rc.ir, cell.itheta, cell.iphi, rc.drho, cell.dtheta, cell.dphi);
  const cell_values z = evaluate_cell(sp, tensor.sz, rc.ir, cell.itheta, cell.iphi, rc.drho, cell.dtheta, cell.dphi);
  const cell_values l =
      evaluate_cell(sp, tensor.slam, rc.ir, cell.itheta, cell.iphi, rc.drho, cell.dtheta, cell.dphi);
  // d/ds = d/drho / (2 rho)
  const double drho_ds = 0.5 / rc.rho;
  // The s derivatives come from the rho derivatives through the factor above. The theta and phi
  // derivatives are taken as they are.
  out.r = r.f;
  out.z = z.f;
  out.alam = l.f;
  out.dr_ds = r.df_drho * drho_ds;
  out.dr_dt = r.df_dt;
  out.dr_dp = r.df_dp;
  out.dz_ds = z.df_drho * drho_ds;
  out.dz_dt = z.df_dt;
  out.dz_dp = z.df_dp;
  out.dl_ds = l.df_drho * drho_ds;
  out.dl_dt = l.df_dt;
  out.dl_dp = l.df_dp;
  return out;
}

vmec_spline_values splint_vmec_data(double s, double theta, double phi) {
  return splint_vmec_data(splined_default(), s, theta, phi);
}

metric_tensor metric_tensor_vmec(const vmec_geometry& x) {
  metric_tensor m{};
  // g is stored 3 x 3 with (i, j) at (i-1) + 3(j-1). Each call writes both symmetric entries.
  auto set = [&](int i, int j, double v) {
    m.g[static_cast<std::size_t>((i - 1) + 3 * (j - 1))] = v;
    m.g[static_cast<std::size_t>((j - 1) + 3 * (i - 1))] = v;
  };
  set(1, 1, x.dr_ds * x.dr_ds + x.dz_ds * x.dz_ds);
  set(1, 2, x.dr_dt * x.dr_ds + x.dz_dt * x.dz_ds);
  set(1, 3, x.dr_dp * x.dr_ds + x.dz_dp * x.dz_ds);
  set(2, 2, x.dr_dt * x.dr_dt + x.dz_dt * x.dz_dt);
  set(2, 3, x.dr_dt * x.dr_dp + x.dz_dt * x.dz_dp);
  set(3, 3, x.dr_dp * x.dr_dp + x.r * x.r + x.dz_dp * x.dz_dp);
  // With cylindrical (R, phi, Z), g_phiphi above gains R^2. The Jacobian is R times the (R, Z)
  // determinant over (theta, s), with the sign as written.
  m.sqrtg = (x.dr_dt * x.dz_ds - x.dz_dt * x.dr_ds) * x.r;
  return m;
}

metric_tensor metric_tensor_symflux(const vmec_geometry& x, double dl_ds, double dl_dt, double dl_dp) {
  const metric_tensor vmec = metric_tensor_vmec(x);
  // The matrix a follows from vartheta = theta + lambda with vartheta held fixed: dtheta =
  // (dvartheta - dl_ds ds - dl_dp dphi) / (1 + dl_dt). The s and phi rows are the identity.
  const double l = 1.0 + dl_dt;
  // a(i, j) = d(VMEC coordinate i)/d(symmetry-flux coordinate j), 1-based.
  const double a[3][3] = {{1.0, 0.0, 0.0}, {-dl_ds / l, 1.0 / l, -dl_dp / l}, {0.0, 0.0, 1.0}};
  double ga[3][3];  // g*a
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      // vmec(i, j) is read 1-based. ga is g times a, and the next loop forms a^T g a.
      for (int k = 0; k < 3; ++k) sum += vmec(i + 1, k + 1) * a[k][j];
      ga[i][j] = sum;
    }
  }
  metric_tensor out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += a[k][i] * ga[k][j];
      out.g[static_cast<std::size_t>(i + 3 * j)] = sum;
    }
  }
  // det a = 1/l, so the Jacobian is divided by 1 + dl_dt.
  out.sqrtg = vmec.sqrtg / l;
  return out;
}

field_components compute_field_components(const vmec_geometry& x, double da_theta_ds, double da_phi_ds,
                                          double dl_ds, double dl_dt, double dl_dp) {
  const metric_tensor g = metric_tensor_symflux(x, dl_ds, dl_dt, dl_dp);
  field_components out{};
  out.sqg = g.sqrtg;
  // The contravariant field from the vector potential: B^vartheta = -A_phi'/sqrtg and B^varphi =
  // A_theta'/sqrtg. B^s is zero, so the covariant components use only columns 2 and 3 of g.
  out.bctrvr_vartheta = -da_phi_ds / g.sqrtg;
  out.bctrvr_varphi = da_theta_ds / g.sqrtg;
  out.bcovar_s = g(1, 2) * out.bctrvr_vartheta + g(1, 3) * out.bctrvr_varphi;
  out.bcovar_vartheta = g(2, 2) * out.bctrvr_vartheta + g(2, 3) * out.bctrvr_varphi;
  out.bcovar_varphi = g(3, 2) * out.bctrvr_vartheta + g(3, 3) * out.bctrvr_varphi;
  return out;
}

vmec_field_values vmec_field(const vmec_equilibrium& eq, double s, double theta, double phi) {
  const vmec_spline_values v = splint_vmec_data(eq, s, theta, phi);
  const field_components b =
      compute_field_components(v.geometry(), v.da_theta_ds, v.da_phi_ds, v.dl_ds, v.dl_dt, v.dl_dp);
  // The braces fill vmec_field_values in its declaration order, so this list must follow that
  // order.
  return {v.a_theta, v.a_phi, v.da_theta_ds, v.da_phi_ds, v.aiota,
          b.sqg, v.alam, v.dl_ds, v.dl_dt, v.dl_dp,
          b.bctrvr_vartheta, b.bctrvr_varphi, b.bcovar_s, b.bcovar_vartheta, b.bcovar_varphi};
}

vmec_field_values vmec_field(double s, double theta, double phi) {
  return vmec_field(splined_default(), s, theta, phi);
}

iota_values splint_iota(const vmec_equilibrium& eq, double s) {
  require_splined(eq, "splint_iota");
  const vector_potential_state& vp = eq.potential;
  const double xs = s / vp.hs;
  // The s cell is found as in normalize_coordinates, but on the grid of the potential only, with
  // no angle handling.
  const std::int32_t is = cell_below(xs, vp.ns - 1) + 1;
  const double ds = (xs - (is - 1)) * vp.hs;
  const std::int32_t n = vp.ns_a;
  auto sa = [&](std::int32_t k) { return vp.sa_phi[vp.sa_phi_index(k, is)]; };
  double first = n * sa(n);
  double second = n * (n - 1) * sa(n);
  // First and second s derivatives of A_phi by Horner. For ns_a = 3: first = (3 c3 ds + 2 c2) ds +
  // c1 and second = 6 c3 ds + 2 c2. Dividing by -torflux gives iota and diota/ds.
  for (std::int32_t k = n - 1; k >= 1; --k) first = first * ds + k * sa(k);
  for (std::int32_t k = n - 1; k >= 2; --k) second = second * ds + k * (k - 1) * sa(k);
  return {-first / vp.torflux, -second / vp.torflux};
}

iota_values splint_iota(double s) { return splint_iota(splined_default(), s); }

lambda_values splint_lambda(const vmec_equilibrium& eq, double s, double theta, double phi) {
  require_splined(eq, "splint_lambda");
  const vmec_cell cell = normalize_coordinates(eq, s, theta, phi);
  // Unlike splint_vmec_data, the rho cell is clamped to interval ns - 1 here.
  const rho_cell rc = locate_rho(eq, s, eq.potential.ns - 1);
  const vmec_spline_state& sp = eq.splines;
  const cell_values l = evaluate_cell(sp, vmec_tensor(eq).slam, rc.ir, cell.itheta, cell.iphi, rc.drho, cell.dtheta, cell.dphi);
  // Only lambda and its theta derivative are returned. The rho and phi derivatives are dropped.
  return {l.f, l.df_dt};
}

lambda_values splint_lambda(double s, double theta, double phi) {
  return splint_lambda(splined_default(), s, theta, phi);
}

}  // namespace mivo
