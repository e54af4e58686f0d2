#include "boozer/boozer_transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "interpolate/batch_threads.h"
#include "interpolate/lagrange_weights.h"
#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"
#include "vmec/vmec_spline_builder.h"
#include "vmec/vmec_spline_evaluation.h"
#include "vmec/vmec_node_lines.h"

namespace mivo {

namespace {

// 2*pi as the VMEC and Boozer code reduce angles with it.
constexpr double angle_period = 6.28318530717958;
// The innermost surface is sampled here instead of on the axis, where the
// VMEC radial derivatives are singular; it is stored at the node rho = 0.
constexpr double rho_innermost = 0.001;

bool valid_order(std::int32_t order) { return order >= 3 && order <= 5; }

// Column-major index of the Boozer grids (ns_b, n_theta_b, n_phi_b[, 2]),
// all indices counted from 0.
struct grid_index {
  std::size_t ns, nt, np;
  explicit grid_index(const boozer_coordinates& grid)
      : ns(static_cast<std::size_t>(grid.ns_b)),
        nt(static_cast<std::size_t>(grid.n_theta_b)),
        np(static_cast<std::size_t>(grid.n_phi_b)) {}
  std::size_t size() const { return ns * nt * np; }
  std::size_t operator()(std::size_t i, std::size_t j, std::size_t l, std::size_t c = 0) const {
    return i + ns * (j + nt * (l + np * c));
  }
};

// Components of the quantity vector that is re-gridded from VMEC to Boozer
// angles, in storage order.
enum quantity : std::size_t {
  q_deltheta,   // theta_B - theta
  q_delphi,     // phi_B - phi
  q_bmod,       // |B|
  q_b_s,        // covariant components in symmetry-flux coordinates
  q_b_vartheta,
  q_b_phi,
  q_grad_s,     // |grad s|, only with use_b_r
};

// ---------------------------------------------------------------------------
// Sampling of one surface on the VMEC grid

struct surface_samples {
  std::size_t nt = 0, np = 0, nq = 0;
  std::vector<double> b_theta;  // covariant components along the VMEC angles, (nt, np)
  std::vector<double> b_phi;
  std::vector<double> lambda;
  std::vector<double> w;        // potential of (B_theta - I, B_phi - G)
  std::vector<double> q;        // (nq, nt, np)
  double iota = 0.0;

  surface_samples(const boozer_coordinates& grid, std::size_t quantities)
      : nt(static_cast<std::size_t>(grid.n_theta_b)),
        np(static_cast<std::size_t>(grid.n_phi_b)),
        nq(quantities),
        b_theta(nt * np),
        b_phi(nt * np),
        lambda(nt * np),
        w(nt * np),
        q(nq * nt * np) {}
  std::size_t node(std::size_t j, std::size_t l) const { return j + nt * l; }
  double* quantities(std::size_t j, std::size_t l) { return &q[nq * node(j, l)]; }
};

// |grad s| from the metric of (s, theta, phi): sqrt(g^ss) = sqrt(g22 g33 - g23^2)/|sqrt(g)|.
double grad_s_norm(const vmec_geometry& geometry) {
  const metric_tensor m = metric_tensor_vmec(geometry);
  return std::sqrt(m(2, 2) * m(3, 3) - m(2, 3) * m(2, 3)) / std::abs(m.sqrtg);
}

// Surface i (from 0) at s: from the node samples when given, else from the
// VMEC splines at every node.
void sample_surface(const vmec_equilibrium& vmec, const boozer_coordinates& grid, double s, std::size_t i,
                    const vmec_node_samples* nodes, surface_samples& out) {
  const vmec_cell cell = normalize_coordinates(vmec, s, 0.0, 0.0);
  const vector_potential_values a = interpolate_vector_potential(vmec, s, cell.ds, cell.is);
  for (std::size_t l = 0; l < out.np; ++l) {
    const double phi = static_cast<double>(l) * grid.h_phi_b;
    for (std::size_t j = 0; j < out.nt; ++j) {
      const double theta = static_cast<double>(j) * grid.h_theta_b;
      const vmec_spline_values v =
          nodes != nullptr ? vmec_values_at_node(*nodes, a, i, j, l) : splint_vmec_data(vmec, s, theta, phi);
      const field_components f =
          compute_field_components(v.geometry(), v.da_theta_ds, v.da_phi_ds, v.dl_ds, v.dl_dt, v.dl_dp);
      const std::size_t k = out.node(j, l);
      out.b_theta[k] = (1.0 + v.dl_dt) * f.bcovar_vartheta;
      out.b_phi[k] = v.dl_dp * f.bcovar_vartheta + f.bcovar_varphi;
      out.lambda[k] = v.alam;
      double* q = out.quantities(j, l);
      q[q_bmod] = std::sqrt(f.bctrvr_vartheta * f.bcovar_vartheta + f.bctrvr_varphi * f.bcovar_varphi);
      q[q_b_s] = f.bcovar_s;
      q[q_b_vartheta] = f.bcovar_vartheta;
      q[q_b_phi] = f.bcovar_varphi;
      if (grid.use_b_r) q[q_grad_s] = grad_s_norm(v.geometry());
      out.iota = v.aiota;
    }
  }
}

// Averages of B_theta and B_phi over the surface (the repeated end nodes left out).
std::pair<double, double> flux_function_components(const surface_samples& samples) {
  double sum_theta = 0.0, sum_phi = 0.0;
  for (std::size_t l = 0; l + 1 < samples.np; ++l) {
    for (std::size_t j = 0; j + 1 < samples.nt; ++j) {
      sum_theta += samples.b_theta[samples.node(j, l)];
      sum_phi += samples.b_phi[samples.node(j, l)];
    }
  }
  const double count = static_cast<double>((samples.nt - 1) * (samples.np - 1));
  return {sum_theta / count, sum_phi / count};
}

// ---------------------------------------------------------------------------
// Integration of a periodic spline along one grid line

class periodic_line_integral {
 public:
  periodic_line_integral(std::int32_t order, std::int32_t n, double h)
      : order_(order), n_(n), h_(h), coeff_(static_cast<std::size_t>((order + 1) * n)),
        weights_(static_cast<std::size_t>(order + 1)) {
    // weights_[k] = h^(k+1)/(k+1): the integral of t^k over one piece.
    double power = h;
    for (std::int32_t k = 0; k <= order; ++k) {
      weights_[static_cast<std::size_t>(k)] = power / static_cast<double>(k + 1);
      power *= h;
    }
  }

  // Cumulative integral of the spline through y[0], y[stride], ... (n
  // samples), added to the start value out[0] and written to out[k*stride];
  // then the linear trend is removed so that the last node returns to out[0].
  void integrate(const double* y, double* out, std::size_t stride) {
    const std::size_t rows = static_cast<std::size_t>(order_ + 1);
    const std::size_t n = static_cast<std::size_t>(n_);
    for (std::size_t i = 0; i < n; ++i) coeff_[rows * i] = y[i * stride];
    spl_per(order_, n_, h_, coeff_);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      double piece = 0.0;
      for (std::size_t k = 0; k < rows; ++k) piece += coeff_[rows * i + k] * weights_[k];
      out[(i + 1) * stride] = out[i * stride] + piece;
    }
    const double start = out[0];
    const double rise = out[(n - 1) * stride] - start;
    for (std::size_t i = 1; i < n; ++i) {
      out[i * stride] -= static_cast<double>(i) * rise / static_cast<double>(n - 1);
    }
  }

 private:
  std::int32_t order_, n_;
  double h_;
  std::vector<double> coeff_;
  std::vector<double> weights_;
};

// The potential w of (B_theta - I, B_phi - G) with w = 0 at the origin:
// integrated along theta at phi = 0, then along phi from every theta node.
void integrate_potential(surface_samples& samples, periodic_line_integral& along_theta,
                         periodic_line_integral& along_phi) {
  samples.w[0] = 0.0;
  along_theta.integrate(samples.b_theta.data(), samples.w.data(), 1);
  for (std::size_t j = 0; j < samples.nt; ++j) {
    along_phi.integrate(&samples.b_phi[j], &samples.w[j], samples.nt);
  }
}

// Angle shifts on the VMEC grid. With theta_B = theta + lambda + iota*nu and
// phi_B = phi + nu, B_theta - I = I*dlambda/dtheta + (G + iota*I)*dnu/dtheta
// (likewise along phi), so w = I*(lambda - lambda_00) + (G + iota*I)*nu with
// nu = 0 at the origin.
void angle_shifts_on_vmec_grid(surface_samples& samples, double b_vartheta, double b_varphi) {
  const double lambda_00 = samples.lambda[0];
  const double denominator = b_varphi + samples.iota * b_vartheta;
  for (std::size_t l = 0; l < samples.np; ++l) {
    for (std::size_t j = 0; j < samples.nt; ++j) {
      const std::size_t k = samples.node(j, l);
      const double delphi = (samples.w[k] - b_vartheta * (samples.lambda[k] - lambda_00)) / denominator;
      double* q = samples.quantities(j, l);
      q[q_delphi] = delphi;
      q[q_deltheta] = samples.lambda[k] + samples.iota * delphi;
    }
  }
}

// ---------------------------------------------------------------------------
// Re-gridding from VMEC to Boozer angles along one angle

// One angle's grid of n nodes (end node included, period (n-1)*h), extended by
// one period on each side so that every Lagrange stencil is taken without
// wrapping indices: extended index e = 2-n .. 2n-1 is stored at e + n - 2.
class angle_regridder {
 public:
  angle_regridder(std::int32_t n, double h, std::int32_t order, std::size_t nq)
      : n_(n), nq_(nq), n_points_(order + 1), n_shift_((order + 1) / 2),
        extended_angle_(extended_size()), boozer_angle_(extended_size()),
        buffer_(nq * extended_size()), weights_(static_cast<std::size_t>(n_points_)) {
    const double period = static_cast<double>(n - 1) * h;
    for (std::int32_t j = 1; j <= n; ++j) extended_angle_[slot(j)] = static_cast<double>(j - 1) * h;
    for (std::int32_t j = 1; j <= n - 1; ++j) extended_angle_[slot(j - (n - 1))] = extended_angle_[slot(j)] - period;
    for (std::int32_t j = 2; j <= n; ++j) extended_angle_[slot(j + n - 1)] = extended_angle_[slot(j)] + period;
  }

  // Line of nq quantities at the n nodes, node j at line[j*stride], sampled
  // at VMEC angles; component `shift` holds the Boozer minus the VMEC angle.
  // Afterwards the line holds the quantities at the Boozer angles of the nodes.
  void regrid(double* line, std::size_t stride, std::size_t shift) {
    load_extended_line(line, stride);
    for (std::size_t e = 0; e < extended_size(); ++e) {
      boozer_angle_[e] = extended_angle_[e] + buffer_[nq_ * e + shift];
    }
    const std::int32_t lo = 2 - n_, hi = 2 * n_ - 1;
    for (std::int32_t k = 1; k <= n_; ++k) {
      const double target = extended_angle_[slot(k)];
      const std::int32_t m = binsrc(boozer_angle_, lo, hi, target);
      // The stencil stays inside the extended line whatever the shifts are.
      const std::int32_t first = std::clamp(m - n_shift_, lo, hi - n_points_ + 1);
      const std::span<const double> nodes(&boozer_angle_[slot(first)], static_cast<std::size_t>(n_points_));
      plag_coeff(n_points_, 0, target, nodes, weights_);
      double* out = line + static_cast<std::size_t>(k - 1) * stride;
      std::fill(out, out + nq_, 0.0);
      for (std::int32_t p = 0; p < n_points_; ++p) {
        const double* values = &buffer_[nq_ * slot(first + p)];
        const double weight = weights_[static_cast<std::size_t>(p)];
        for (std::size_t c = 0; c < nq_; ++c) out[c] += weight * values[c];
      }
    }
  }

 private:
  std::size_t extended_size() const { return static_cast<std::size_t>(3 * n_ - 2); }
  std::size_t slot(std::int32_t e) const { return static_cast<std::size_t>(e + n_ - 2); }

  void load_extended_line(const double* line, std::size_t stride) {
    for (std::int32_t j = 1; j <= n_; ++j) {
      std::copy_n(line + static_cast<std::size_t>(j - 1) * stride, nq_, &buffer_[nq_ * slot(j)]);
    }
    for (std::int32_t j = 1; j <= n_ - 1; ++j) {
      std::copy_n(&buffer_[nq_ * slot(j)], nq_, &buffer_[nq_ * slot(j - (n_ - 1))]);
    }
    for (std::int32_t j = 2; j <= n_; ++j) {
      std::copy_n(&buffer_[nq_ * slot(j)], nq_, &buffer_[nq_ * slot(j + n_ - 1)]);
    }
  }

  std::int32_t n_;
  std::size_t nq_;
  std::int32_t n_points_, n_shift_;
  std::vector<double> extended_angle_;
  std::vector<double> boozer_angle_;
  std::vector<double> buffer_;  // (nq, extended nodes)
  std::vector<double> weights_;
};

// First along theta (at every VMEC phi node), then along phi (at every Boozer
// theta node): afterwards q(:, k, l) holds the quantities at
// (vartheta_B, varphi_B) = (theta_k, phi_l).
void regrid_to_boozer_angles(surface_samples& samples, angle_regridder& along_theta,
                             angle_regridder& along_phi) {
  for (std::size_t l = 0; l < samples.np; ++l) along_theta.regrid(samples.quantities(0, l), samples.nq, q_deltheta);
  for (std::size_t k = 0; k < samples.nt; ++k) {
    along_phi.regrid(samples.quantities(k, 0), samples.nq * samples.nt, q_delphi);
  }
}

// ---------------------------------------------------------------------------
// The radial covariant component

// What the radial step needs of every surface, on the Boozer grid.
struct radial_inputs {
  std::vector<double> rho;     // sampled rho of every surface
  std::vector<double> iota;
  std::vector<double> delphi;  // (ns, nt, np)
  std::vector<double> b_cov;   // (3, ns, nt, np): B_s, B_vartheta, B_phi
};

// B_rho = 2 rho B_s - B_vartheta d(iota*delphi)/drho - B_phi d(delphi)/drho at
// fixed Boozer angles, the rho derivatives over five neighbouring surfaces.
void compute_radial_component(const boozer_coordinates& grid, const radial_inputs& in,
                              std::vector<double>& br_grid) {
  const grid_index at(grid);
  const std::int32_t ns = grid.ns_b;
  std::array<double, 10> weights{};  // plag_coeff rows 0 and 1 of five nodes
  for (std::int32_t i = 1; i <= ns; ++i) {
    const std::int32_t first = i <= 2 ? 1 : (i > ns - 2 ? ns - 4 : i - 2);
    const std::span<const double> nodes(&in.rho[static_cast<std::size_t>(first - 1)], 5);
    plag_coeff(5, 1, in.rho[static_cast<std::size_t>(i - 1)], nodes, weights);
    const std::size_t si = static_cast<std::size_t>(i - 1);
    for (std::size_t l = 0; l < at.np; ++l) {
      for (std::size_t k = 0; k < at.nt; ++k) {
        double d_iota_delphi = 0.0, d_delphi = 0.0;
        for (std::size_t m = 0; m < 5; ++m) {
          const std::size_t sm = static_cast<std::size_t>(first - 1) + m;
          const double delphi = in.delphi[at(sm, k, l)];
          d_iota_delphi += weights[2 * m + 1] * in.iota[sm] * delphi;
          d_delphi += weights[2 * m + 1] * delphi;
        }
        const double* b = &in.b_cov[3 * at(si, k, l)];
        br_grid[at(si, k, l)] =
            2.0 * in.rho[si] * b[0] - b[1] * d_iota_delphi - b[2] * d_delphi;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Batch splines
void build_boozer_aphi_batch_spline(boozer_equilibrium& eq, const vector_potential_state& potential) {
  boozer_batch_spline<SplineBatch1D>& aphi = eq.splines.aphi;
  destroy_if_initialized(aphi, destroy_batch_splines_1d);
  if (!valid_order(potential.ns_a)) stop("build_boozer_aphi_batch_spline: spline order must be 3..5");
  // The pieces of A_phi(s) are taken over as they are, not splined again.
  SplineBatch1D& spline = aphi.spline;
  spline.order = potential.ns_a;
  spline.num_points = potential.ns;
  spline.periodic = false;
  spline.x_min = 0.0;
  spline.h_step = potential.hs;
  spline.inv_h_step = 1.0 / potential.hs;
  spline.period = (potential.ns - 1) * potential.hs;
  spline.num_quantities = 1;
  const std::span<const double> pieces = potential.sa_phi.values();
  spline.coeff.assign(pieces.begin(), pieces.end());
  aphi.initialized = true;
}

void build_boozer_bcovar_tp_batch_spline(boozer_equilibrium& eq) {
  boozer_batch_spline<SplineBatch1D>& bcovar = eq.splines.bcovar_tp;
  destroy_if_initialized(bcovar, destroy_batch_splines_1d);
  const boozer_coordinates& grid = eq.grid;
  if (!valid_order(grid.ns_s_b)) stop("build_boozer_bcovar_tp_batch_spline: spline order must be 3..5");
  const std::size_t ns = static_cast<std::size_t>(grid.ns_b);
  std::vector<double> y(2 * ns);
  for (std::int32_t i = 1; i <= grid.ns_b; ++i) {
    y[static_cast<std::size_t>(i - 1)] = grid.bcovar(1, i);
    y[ns + static_cast<std::size_t>(i - 1)] = grid.bcovar(2, i);
  }
  construct_batch_splines_1d(0.0, (grid.ns_b - 1) * grid.hs_b, y, {grid.ns_b, 2}, grid.ns_s_b, false,
                             bcovar.spline);
  bcovar.initialized = true;
}

void build_boozer_field3d_batch_spline(boozer_equilibrium& eq) {
  boozer_splines& sp = eq.splines;
  const boozer_coordinates& grid = eq.grid;
  if (sp.bmod_grid.empty()) stop("build_boozer_field3d_batch_spline: bmod_grid not allocated");
  if (grid.use_b_r) {
    if (sp.sqrt_g_ss_grid.empty()) stop("build_boozer_field3d_batch_spline: sqrt_g_ss_grid not allocated");
    if (sp.br_grid.empty()) stop("build_boozer_field3d_batch_spline: br_grid not allocated");
  }
  sp.bmod_br = {};
  sp.n_bmod_quantities = 0;
  if (!valid_order(grid.ns_s_b) || !valid_order(grid.ns_tp_b)) {
    stop("build_boozer_field3d_batch_spline: spline order must be 3..5");
  }
  sp.bmod_br.initialized = true;
  sp.n_bmod_quantities = grid.use_b_r ? 3 : 1;
}

void build_boozer_delt_delp_batch_splines(boozer_equilibrium& eq) {
  boozer_splines& sp = eq.splines;
  const boozer_coordinates& grid = eq.grid;
  if (sp.delt_delp_V_grid.empty()) stop("build_boozer_delt_delp_batch_splines: delt_delp_V_grid not allocated");
  sp.delt_delp_V = {};
  if (!valid_order(grid.ns_s_b) || !valid_order(grid.ns_tp_b)) {
    stop("build_boozer_delt_delp_batch_splines: order must be 3..5");
  }
  sp.delt_delp_V.initialized = true;
  if (!grid.use_del_tp_b) return;
  if (sp.delt_delp_B_grid.empty()) stop("build_boozer_delt_delp_batch_splines: delt_delp_B_grid not allocated");
  sp.delt_delp_B = {};
  sp.delt_delp_B.initialized = true;
}

void allocate_boozer_grid(std::vector<double>& grid, std::size_t size) { grid.assign(size, 0.0); }

}  // namespace

// ---------------------------------------------------------------------------
// Transform

namespace {

// Work arrays of the transform of one surface.
struct surface_work {
  surface_samples samples;
  periodic_line_integral theta_integral, phi_integral;
  angle_regridder theta_regridder, phi_regridder;
  surface_work(const boozer_coordinates& grid, std::size_t nq)
      : samples(grid, nq),
        theta_integral(grid.ns_tp_b, grid.n_theta_b, grid.h_theta_b),
        phi_integral(grid.ns_tp_b, grid.n_phi_b, grid.h_phi_b),
        theta_regridder(grid.n_theta_b, grid.h_theta_b, grid.ns_tp_b, nq),
        phi_regridder(grid.n_phi_b, grid.h_phi_b, grid.ns_tp_b, nq) {}
};

// Surface i (from 0): I and G, the angle shifts on the VMEC grid, and the
// quantities re-gridded to the Boozer angles, into the grids of eq and the
// inputs of the radial step.
void transform_surface(boozer_equilibrium& eq, const vmec_equilibrium& vmec, std::size_t i,
                       const vmec_node_samples* nodes, surface_work& work, radial_inputs& radial) {
  boozer_coordinates& grid = eq.grid;
  boozer_splines& sp = eq.splines;
  const grid_index at(grid);
  surface_samples& samples = work.samples;
  const double rho = radial.rho[i];
  sample_surface(vmec, grid, rho * rho, i, nodes, samples);
  const auto [b_vartheta, b_varphi] = flux_function_components(samples);
  grid.bcovar(1, static_cast<std::int32_t>(i + 1)) = b_vartheta;
  grid.bcovar(2, static_cast<std::int32_t>(i + 1)) = b_varphi;
  integrate_potential(samples, work.theta_integral, work.phi_integral);
  angle_shifts_on_vmec_grid(samples, b_vartheta, b_varphi);
  for (std::size_t l = 0; l < at.np; ++l) {
    for (std::size_t j = 0; j < at.nt; ++j) {
      const double* q = samples.quantities(j, l);
      sp.delt_delp_V_grid[at(i, j, l, 0)] = q[q_deltheta];
      sp.delt_delp_V_grid[at(i, j, l, 1)] = q[q_delphi];
    }
  }
  regrid_to_boozer_angles(samples, work.theta_regridder, work.phi_regridder);
  for (std::size_t l = 0; l < at.np; ++l) {
    for (std::size_t k = 0; k < at.nt; ++k) {
      const double* q = samples.quantities(k, l);
      sp.bmod_grid[at(i, k, l)] = q[q_bmod];
      if (grid.use_del_tp_b) {
        sp.delt_delp_B_grid[at(i, k, l, 0)] = q[q_deltheta];
        sp.delt_delp_B_grid[at(i, k, l, 1)] = q[q_delphi];
      }
      if (grid.use_b_r) {
        sp.sqrt_g_ss_grid[at(i, k, l)] = q[q_grad_s];
        radial.delphi[at(i, k, l)] = q[q_delphi];
        std::copy_n(q + q_b_s, 3, &radial.b_cov[3 * at(i, k, l)]);
      }
    }
  }
  if (grid.use_b_r) radial.iota[i] = samples.iota;
}

// R enters the metric as a factor and the Jacobian must not vanish: a file
// whose R is not positive somewhere holds no valid equilibrium.
void require_positive_major_radius(const vmec_equilibrium& vmec) {
  const state_array& r = vmec.splines.r_nodes;
  if (!std::all_of(r.values().begin(), r.values().end(), [](double value) { return value > 0.0; })) {
    fatal({message_line("rmnc: R is not positive on every node of the equilibrium")});
  }
}

// What the transform leaves must be finite everywhere, or every later
// evaluation would carry the fault on silently.
void require_finite_grids(const boozer_equilibrium& eq) {
  const boozer_splines& sp = eq.splines;
  const std::pair<const char*, const std::vector<double>*> grids[] = {
      {"bmod", &sp.bmod_grid},
      {"sqrt_g_ss (|grad s|)", &sp.sqrt_g_ss_grid},
      {"B_rho", &sp.br_grid},
      {"delt_delp_V (the angle shifts)", &sp.delt_delp_V_grid},
      {"delt_delp_B (the angle shifts)", &sp.delt_delp_B_grid},
      {"s_bcovar_tp_B (I and G)", &eq.grid.s_bcovar_tp_b}};
  for (const auto& [name, values] : grids) {
    if (!std::all_of(values->begin(), values->end(), [](double value) { return std::isfinite(value); })) {
      fatal({message_line(std::string(name) + ": not finite on every node of the Boozer grid")});
    }
  }
}

}  // namespace

void compute_boozer_grid_data(boozer_equilibrium& eq, const vmec_equilibrium& vmec) {
  boozer_coordinates& grid = eq.grid;
  boozer_splines& sp = eq.splines;
  progress({message_line("Transforming to Boozer coordinates"),
           message_line(grid.use_b_r ? "B_r is computed" : "B_r is not computed")});

  const std::size_t nq = grid.use_b_r ? 7 : 6;
  const grid_index at(grid);
  grid.s_bcovar_tp_b.assign(static_cast<std::size_t>(2 * (grid.ns_s_b + 1) * grid.ns_b), 0.0);
  allocate_boozer_grid(sp.bmod_grid, at.size());
  if (grid.use_b_r) {
    allocate_boozer_grid(sp.sqrt_g_ss_grid, at.size());
    allocate_boozer_grid(sp.br_grid, at.size());
  }
  allocate_boozer_grid(sp.delt_delp_V_grid, 2 * at.size());
  if (grid.use_del_tp_b) allocate_boozer_grid(sp.delt_delp_B_grid, 2 * at.size());

  radial_inputs radial;
  radial.rho.resize(at.ns);
  std::vector<double> surfaces(at.ns);
  for (std::size_t i = 0; i < at.ns; ++i) {
    radial.rho[i] = std::max(static_cast<double>(i) * grid.hs_b, rho_innermost);
    surfaces[i] = radial.rho[i] * radial.rho[i];
  }
  require_positive_major_radius(vmec);
  std::optional<vmec_node_samples> nodes;
  if (!grid.sample_vmec_tensor) nodes = sample_vmec_nodes(vmec, surfaces, grid.h_theta_b, grid.h_phi_b);
  if (grid.use_b_r) {
    radial.iota.resize(at.ns);
    radial.delphi.resize(at.size());
    radial.b_cov.resize(3 * at.size());
  }
  // The surfaces are independent: they are spread over the threads of the
  // load, each with its own work arrays, and write disjoint parts of the grids.
  detail::for_each_range(at.ns, 1, [&](std::size_t first, std::size_t last) {
    surface_work work(grid, nq);
    for (std::size_t i = first; i < last; ++i) {
      check_for_interrupt();
      transform_surface(eq, vmec, i, nodes ? &*nodes : nullptr, work, radial);
    }
  });
  nodes.reset();
  if (grid.use_b_r) compute_radial_component(grid, radial, sp.br_grid);
  require_finite_grids(eq);
  progress({message_line("done")});
}

void setup_boozer_splines(boozer_equilibrium& eq, const vmec_equilibrium& vmec) {
  const vector_potential_state& potential = vmec.potential;
  const vmec_spline_state& splines = vmec.splines;
  boozer_coordinates& grid = eq.grid;
  grid.ns_s_b = splines.ns_s;
  grid.ns_tp_b = splines.ns_tp;
  grid.ns_b = potential.ns;
  grid.n_theta_b = splines.n_theta;
  grid.n_phi_b = splines.n_phi;
  // The Boozer grid has the extents of the VMEC grid, so the steps are equal.
  grid.hs_b = potential.hs * (potential.ns - 1) / (grid.ns_b - 1);
  grid.h_theta_b = splines.h_theta * (splines.n_theta - 1) / (grid.n_theta_b - 1);
  grid.h_phi_b = splines.h_phi * (splines.n_phi - 1) / (grid.n_phi_b - 1);

  compute_boozer_grid_data(eq, vmec);
  build_boozer_aphi_batch_spline(eq, potential);
  build_boozer_bcovar_tp_batch_spline(eq);
  build_boozer_field3d_batch_spline(eq);
  build_boozer_delt_delp_batch_splines(eq);
}

void get_boozer_coordinates(boozer_equilibrium& target, vmec_equilibrium& vmec,
                            std::optional<std::string_view> file_name, std::optional<std::int32_t> ns_s,
                            std::optional<std::int32_t> ns_tp, std::optional<std::int32_t> multharm,
                            bool toroidal_grid_per_period) {
  // Built aside and moved in whole: a fatal error thrown on the way leaves the
  // target reset rather than half built.
  boozer_equilibrium fresh;
  fresh.grid.use_b_r = target.grid.use_b_r;
  fresh.grid.use_del_tp_b = target.grid.use_del_tp_b;
  fresh.grid.sample_vmec_tensor = target.grid.sample_vmec_tensor;
  try {
    if (file_name) {
      vmec.vmec.netcdffile = std::string(file_name->substr(0, 1000));
      vmec.vmec.ns_s = ns_s.value_or(5);
      vmec.vmec.ns_tp = ns_tp.value_or(5);
      vmec.vmec.multharm = multharm.value_or(5);
      vmec.vmec.toroidal_grid_per_period = toroidal_grid_per_period;
      spline_vmec_data(vmec);
    }
    reset_boozer_batch_splines(target);
    setup_boozer_splines(fresh, vmec);
    sync_boozer_state(fresh, vmec.potential.torflux, vmec.vmec.nper);
    fresh.rmajor = vmec.vmec.rmajor;
  } catch (...) {
    target.reset();
    throw;
  }
  target = std::move(fresh);
}

void get_boozer_coordinates(std::optional<std::string_view> file_name, std::optional<std::int32_t> ns_s,
                            std::optional<std::int32_t> ns_tp, std::optional<std::int32_t> multharm) {
  get_boozer_coordinates(process_boozer_equilibrium(), default_vmec_equilibrium(), file_name, ns_s, ns_tp,
                         multharm);
}

// ---------------------------------------------------------------------------
// Builder from Boozer data on a grid

void build_boozer_from_chartmap(boozer_equilibrium& eq, boozer_chartmap& chartmap) {
  const vmec_settings& settings = default_vmec_equilibrium().vmec;
  const double b_scale = settings.vmec_b_scale;
  const double rz_scale = settings.vmec_rz_scale;
  const double flux_scale = b_scale * rz_scale * rz_scale;
  for (double& value : chartmap.a_phi) value *= flux_scale;
  chartmap.torflux *= flux_scale;
  for (double& value : chartmap.b_vartheta) value *= b_scale * rz_scale;
  for (double& value : chartmap.b_varphi) value *= b_scale * rz_scale;
  for (double& value : chartmap.bmod) value *= b_scale;
  chartmap.rmajor *= rz_scale;

  reset_boozer_batch_splines(eq);
  boozer_coordinates& grid = eq.grid;
  grid.ns_s_b = grid.ns_tp_b = 5;
  grid.use_b_r = grid.use_del_tp_b = false;
  grid.ns_b = chartmap.ns;
  grid.n_theta_b = chartmap.n_theta;
  grid.n_phi_b = chartmap.n_phi;
  grid.hs_b = chartmap.rho.back() / (chartmap.ns - 1);
  grid.h_theta_b = angle_period / (chartmap.n_theta - 1);
  grid.h_phi_b = angle_period / chartmap.nfp / (chartmap.n_phi - 1);
  grid.s_bcovar_tp_b.assign(static_cast<std::size_t>(2 * (grid.ns_s_b + 1) * grid.ns_b), 0.0);
  for (std::int32_t i = 1; i <= grid.ns_b; ++i) {
    grid.bcovar(1, i) = chartmap.b_vartheta[static_cast<std::size_t>(i - 1)];
    grid.bcovar(2, i) = chartmap.b_varphi[static_cast<std::size_t>(i - 1)];
  }

  construct_batch_splines_1d(chartmap.s.front(), chartmap.s.back(), chartmap.a_phi, {chartmap.ns, 1}, 5, false,
                             eq.splines.aphi.spline);
  eq.splines.aphi.initialized = true;
  build_boozer_bcovar_tp_batch_spline(eq);
  eq.splines.bmod_grid = chartmap.bmod;
  build_boozer_field3d_batch_spline(eq);
  sync_boozer_state(eq, chartmap.torflux, chartmap.nfp);
  eq.rmajor = chartmap.rmajor;
  progress({message_line("  nfp=", chartmap.nfp, " ns=", chartmap.ns, " ntheta_spline=", chartmap.n_theta,
                        " nphi_spline=", chartmap.n_phi),
           message_line("  torflux=", chartmap.torflux)});
}

}  // namespace mivo
