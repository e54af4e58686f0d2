#include "vmec/vmec_spline_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpolate/batch_threads.h"
#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"
#include "utils/memory_limit.h"
#include "vmec/wout_arrays.h"
#include "vmec/wout_reader.h"

namespace mivo {

namespace {

constexpr double twopi = 6.283185307179586;

std::size_t to_size(std::int32_t n) { return static_cast<std::size_t>(n); }

// rho^m by repeated multiplication, as an integer power of a real.
double int_power(double x, std::int32_t m) {
  double y = 1.0;
  for (std::int32_t k = 0; k < m; ++k) y *= x;
  return y;
}

// Value of piece `node` (1-based) of a spline coefficient array
// coeff(0:order, 1:n) at offset t, by Horner's rule.
double piece_value(const std::vector<double>& coeff, std::int32_t order, std::int32_t node, double t) {
  const std::size_t base = to_size(order + 1) * to_size(node - 1);
  double value = coeff[base + to_size(order)];
  for (std::int32_t k = order - 1; k >= 0; --k) value = value * t + coeff[base + to_size(k)];
  return value;
}

// A regular spline of the given order through the samples y (step h), as a
// coefficient array coeff(0:order, 1:n).
std::vector<double> regular_spline(std::span<const double> y, std::int32_t order, double h) {
  const auto n = static_cast<std::int32_t>(y.size());
  std::vector<double> coeff(to_size(order + 1) * y.size(), 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) coeff[i * to_size(order + 1)] = y[i];
  spl_reg(order, n, h, coeff);
  return coeff;
}

// Spline orders the evaluation stencils (at most 6 x 6) and the builders
// (3 to 5) can hold; anything else would leave the coefficient rows unset or
// make an evaluation read past its stencil.
void check_settings(const vmec_settings& settings) {
  const bool orders_ok = settings.ns_s >= 3 && settings.ns_s <= 5 && settings.ns_tp >= 3 &&
                         settings.ns_tp <= 5 && settings.ns_a >= 4 && settings.ns_a <= 6;
  if (!orders_ok || settings.multharm < 1) {
    fatal({message_line("spline_vmec_data: spline orders ns_s and ns_tp must be 3 to 5, ns_A 4 to 6 and"
                        " multharm positive; got ns_A =",
                        settings.ns_a, "ns_s =", settings.ns_s, "ns_tp =", settings.ns_tp,
                        "multharm =", settings.multharm)});
  }
}

// Stops when `bytes` exceed what the process may use (its address-space and
// control-group limits included), rather than be killed at the limit.
void check_memory_for(const char* what, double bytes, const std::string& settings_line) {
  const std::optional<double> memory = usable_memory_bytes();
  if (memory && bytes > *memory) {
    fatal({message_line(what, bytes, "bytes, more than this process may use,", *memory), settings_line});
  }
}

std::string resolution_line(std::int64_t m_max, std::int64_t n_abs_max, std::int32_t multharm) {
  return message_line("m_max =", m_max, " n_max =", n_abs_max, " multharm =", multharm);
}

// What a load holds per node of the (rho, theta, phi) grid, in doubles: R, Z
// and lambda at the node; on the transform's surfaces their values and three
// first derivatives; the transform's toroidal shift and covariant components;
// and the Boozer grids (|B|, |grad s|, B_rho and two pairs of angle shifts).
// Measured peaks stay below this (about 21 doubles a node on li383).
constexpr double load_doubles_per_node = 3.0 + 12.0 + 4.0 + 7.0;

// Intervals of the toroidal grid over one field period: multharm per period
// of the highest toroidal harmonic, counted per turn (n_max, which holds the
// factor nfp) or per field period (n_max/nfp: the same resolution of B as
// the poloidal grid's, with nfp times fewer nodes).
std::int64_t toroidal_intervals(const wout_data_state& v, std::int64_t n_max) {
  const std::int64_t harmonic = v.toroidal_grid_per_period ? (n_max + v.nper - 1) / v.nper : n_max;
  return v.multharm * harmonic;
}

// The grids grow with the square of the angular resolution: refuse one that
// the load cannot hold. The tensor-product splines, 216 values per node and
// quantity at the default orders, are checked when an evaluation away from
// the grid first asks for them (build_vmec_tensor), not here.
void check_spline_memory(const vmec_equilibrium& eq, std::int64_t m_max, std::int64_t n_abs_max) {
  const wout_data_state& v = eq.vmec;
  const double n_theta = static_cast<double>(v.multharm) * static_cast<double>(m_max) + 1.0;
  const double n_phi = static_cast<double>(toroidal_intervals(v, n_abs_max)) + 1.0;
  const double nodes = static_cast<double>(eq.potential.ns) * n_theta * n_phi;
  const double grids = load_doubles_per_node * nodes * sizeof(double);
  const double tables = (static_cast<double>(m_max) * n_theta + 2.0 * static_cast<double>(n_abs_max) * n_phi) * 16.0;
  check_memory_for("spline_vmec_data: the splines need", grids + tables, resolution_line(m_max, n_abs_max, v.multharm));
}

// ---------------------------------------------------------------------------
// Fourier synthesis

// exp(i k h) for k = first .. last by repeated multiplication from k = 0,
// upwards and downwards.
struct phase_table {
  std::int64_t first = 0;
  std::vector<double> re, im;

  phase_table(std::int64_t lowest, std::int64_t highest, double h) : first(lowest) {
    const std::size_t size = static_cast<std::size_t>(highest - lowest + 1);
    re.assign(size, 0.0);
    im.assign(size, 0.0);
    const std::size_t zero = static_cast<std::size_t>(-lowest);
    re[zero] = 1.0;
    const double step_re = std::cos(h), step_im = std::sin(h);
    for (std::size_t k = zero + 1; k < size; ++k) {
      re[k] = re[k - 1] * step_re - im[k - 1] * step_im;
      im[k] = re[k - 1] * step_im + im[k - 1] * step_re;
    }
    // 1/exp(i h) as a complex division of 1 by the step.
    const double norm = step_re * step_re + step_im * step_im;
    const double back_re = step_re / norm, back_im = -step_im / norm;
    for (std::size_t k = zero; k-- > 0;) {
      re[k] = re[k + 1] * back_re - im[k + 1] * back_im;
      im[k] = re[k + 1] * back_im + im[k + 1] * back_re;
    }
  }
  std::size_t at(std::int64_t k) const { return static_cast<std::size_t>(k - first); }
};

// Amplitudes of one quantity per mode with the rho node fastest, the cosine
// and sine parts side by side, so that the innermost loop runs over
// contiguous surfaces.
struct surface_major_amplitudes {
  std::vector<double> cos_part, sin_part;  // (node 0 .. ns-1, mode)
};

surface_major_amplitudes transpose(const rho_amplitudes& a, const state_array& c, const state_array& s) {
  surface_major_amplitudes t;
  t.cos_part.resize(to_size(a.nstrm) * to_size(a.ns));
  t.sin_part.resize(t.cos_part.size());
  for (std::int32_t q = 1; q <= a.nstrm; ++q) {
    for (std::int32_t k = 0; k < a.ns; ++k) {
      const std::size_t to = to_size(k) + to_size(a.ns) * to_size(q - 1);
      t.cos_part[to] = c[a.index(q, k)];
      t.sin_part[to] = s[a.index(q, k)];
    }
  }
  return t;
}

// Largest poloidal and toroidal mode numbers, and the largest toroidal one
// in magnitude (the phase table must reach the most negative one as well).
struct mode_extent {
  std::int64_t m_max, n_max, n_abs_max;
};

mode_extent mode_extent_of(const wout_data_state& vmec) {
  const auto axm = vmec.axm.values();
  const auto axn = vmec.axn.values();
  mode_extent e{std::lround(*std::max_element(axm.begin(), axm.end())),
                std::lround(*std::max_element(axn.begin(), axn.end())), 0};
  for (double n : axn) e.n_abs_max = std::max<std::int64_t>(e.n_abs_max, std::labs(std::lround(n)));
  return e;
}

}  // namespace

namespace {

// The modes of each poloidal number m = 0 .. m_max, by index.
std::vector<std::vector<std::size_t>> modes_by_poloidal_number(const std::vector<std::int64_t>& m,
                                                               std::int64_t m_max) {
  std::vector<std::vector<std::size_t>> by_m(static_cast<std::size_t>(m_max) + 1);
  for (std::size_t q = 0; q < m.size(); ++q) by_m[static_cast<std::size_t>(m[q])].push_back(q);
  return by_m;
}

// The synthesis on one toroidal node phi_l, separated by the poloidal number:
//   c cos(m theta - n phi) + s sin(m theta - n phi)
//     = cos(m theta) (c cos n phi - s sin n phi) + sin(m theta) (c sin n phi + s cos n phi),
// so that the modes are summed once per m and toroidal node into A_m and
// B_m, and each theta node then sums m_max + 1 pairs instead of every mode:
// about (m_max + 1)/modes of the work. Every sum runs over the surfaces in
// the innermost loop.
class toroidal_node_synthesis {
 public:
  toroidal_node_synthesis(std::size_t ns, std::size_t m_count)
      : ns_(ns), m_count_(m_count), sums_(3 * m_count * 2 * ns) {}

  // A_m and B_m of the three quantities at the toroidal node, from the
  // phases cos(n phi), sin(n phi) of every mode.
  void sum_modes(const surface_major_amplitudes (&x)[3], const std::vector<std::vector<std::size_t>>& by_m,
                 const std::vector<double>& cos_n, const std::vector<double>& sin_n) {
    std::fill(sums_.begin(), sums_.end(), 0.0);
    for (std::size_t quantity = 0; quantity < 3; ++quantity) {
      for (std::size_t m = 0; m < m_count_; ++m) {
        double* a = pair(quantity, m);
        double* b = a + ns_;
        for (const std::size_t q : by_m[m]) {
          const double* c = x[quantity].cos_part.data() + ns_ * q;
          const double* s = x[quantity].sin_part.data() + ns_ * q;
          const double cn = cos_n[q], sn = sin_n[q];
          for (std::size_t k = 0; k < ns_; ++k) {
            a[k] += c[k] * cn - s[k] * sn;
            b[k] += c[k] * sn + s[k] * cn;
          }
        }
      }
    }
  }

  // The quantity on every surface at the theta node, from the phases
  // cos(m theta), sin(m theta) of m = 0 .. m_max, into out.
  void at_theta(std::size_t quantity, const std::vector<double>& cos_m, const std::vector<double>& sin_m,
                double* out) const {
    std::fill(out, out + ns_, 0.0);
    for (std::size_t m = 0; m < m_count_; ++m) {
      const double* a = pair(quantity, m);
      const double* b = a + ns_;
      for (std::size_t k = 0; k < ns_; ++k) out[k] += a[k] * cos_m[m] + b[k] * sin_m[m];
    }
  }

 private:
  double* pair(std::size_t quantity, std::size_t m) { return sums_.data() + 2 * ns_ * (m + m_count_ * quantity); }
  const double* pair(std::size_t quantity, std::size_t m) const {
    return sums_.data() + 2 * ns_ * (m + m_count_ * quantity);
  }

  std::size_t ns_, m_count_;
  std::vector<double> sums_;  // (surface, A or B, m, quantity)
};

}  // namespace

void fourier_synthesis(vmec_equilibrium& eq, const rho_amplitudes& amplitudes) {
  const wout_data_state& vmec = eq.vmec;
  vmec_spline_state& sp = eq.splines;
  const std::int32_t ns = eq.potential.ns;
  const mode_extent extent = mode_extent_of(vmec);
  const phase_table theta_phase(0, extent.m_max * (sp.n_theta - 1), sp.h_theta);
  const phase_table phi_phase(-extent.n_abs_max * (sp.n_phi - 1), extent.n_abs_max * (sp.n_phi - 1), sp.h_phi);
  const surface_major_amplitudes by_surface[3] = {
      transpose(amplitudes, amplitudes.rmnc_rho, amplitudes.rmns_rho),
      transpose(amplitudes, amplitudes.zmnc_rho, amplitudes.zmns_rho),
      transpose(amplitudes, amplitudes.almnc_rho, amplitudes.almns_rho)};
  std::vector<std::int64_t> m(to_size(vmec.nstrm)), n(to_size(vmec.nstrm));
  for (std::size_t q = 0; q < m.size(); ++q) {
    m[q] = std::lround(vmec.axm[q]);
    n[q] = std::lround(vmec.axn[q]);
  }
  const std::vector<std::vector<std::size_t>> by_m = modes_by_poloidal_number(m, extent.m_max);
  const std::size_t m_count = by_m.size();
  const std::array<state_array*, 3> nodes{&sp.r_nodes, &sp.z_nodes, &sp.lambda_nodes};
  // The toroidal nodes spread over the threads of the load, each thread with
  // its own sums; a node is computed alike whatever the thread.
  detail::for_each_range(to_size(sp.n_phi), 1, [&](std::size_t first, std::size_t last) {
    toroidal_node_synthesis sums(to_size(ns), m_count);
    std::vector<double> cos_n(m.size()), sin_n(m.size()), cos_m(m_count), sin_m(m_count);
    for (std::size_t node = first; node < last; ++node) {
      check_for_interrupt();
      for (std::size_t q = 0; q < m.size(); ++q) {
        const std::size_t ip = phi_phase.at(n[q] * static_cast<std::int64_t>(node));
        cos_n[q] = phi_phase.re[ip];
        sin_n[q] = phi_phase.im[ip];
      }
      sums.sum_modes(by_surface, by_m, cos_n, sin_n);
      for (std::int32_t j = 1; j <= sp.n_theta; ++j) {
        for (std::size_t mm = 0; mm < m_count; ++mm) {
          const std::size_t it = theta_phase.at(static_cast<std::int64_t>(mm) * (j - 1));
          cos_m[mm] = theta_phase.re[it];
          sin_m[mm] = theta_phase.im[it];
        }
        const std::size_t at = sp.node_index(1, j, static_cast<std::int32_t>(node) + 1);
        for (std::size_t quantity = 0; quantity < 3; ++quantity) {
          sums.at_theta(quantity, cos_m, sin_m, nodes[quantity]->data() + at);
        }
      }
    }
  });
}

namespace {

// ---------------------------------------------------------------------------
// Splines along one direction

// One line through spl_per / spl_reg on a packed copy (the public one-line
// form; the directions of the 3D spline use spl_line_builder).
void spline_line(const coefficient_line& line, std::int32_t order, double h, bool periodic) {
  const std::size_t rows = to_size(order + 1);
  std::vector<double> work(rows * to_size(line.nodes), 0.0);
  for (std::int32_t i = 0; i < line.nodes; ++i) work[rows * to_size(i)] = line.base[i * line.node_stride];
  if (periodic) {
    spl_per(order, line.nodes, h, work);
  } else {
    spl_reg(order, line.nodes, h, work);
  }
  for (std::int32_t i = 0; i < line.nodes; ++i) {
    for (std::size_t k = 0; k < rows; ++k) {
      line.base[i * line.node_stride + static_cast<std::ptrdiff_t>(k) * line.row_stride] =
          work[rows * to_size(i) + k];
    }
  }
}

// The six indices (a, b, c, i, j, l) of the coefficient arrays.
enum spline_index { rho_power, theta_power, phi_power, rho_node, theta_node, phi_node };

// One direction of the 3D spline: the index of its powers (the rows of each
// line), the index of its nodes, and the indices that run over their whole
// range; the others stay at 1.
struct spline_direction {
  spline_index rows, nodes;
  std::vector<spline_index> running;
};

// Splines every line of the tensor's sr, sz and slam along one direction, the
// lines spread over the threads of the load. The running indices are listed fastest first, powers before
// nodes: the lines that follow one another then share the cells they touch,
// which stay in cache, instead of each line sweeping through the whole array.
void spline_along(const vmec_spline_state& sp, vmec_tensor_splines& tensor, const spline_direction& d, double h,
                  bool periodic) {
  const std::array<std::int32_t, 6> extent = {sp.ns_s + 1, sp.ns_tp + 1, sp.ns_tp + 1, sp.n_rho, sp.n_theta, sp.n_phi};
  const std::size_t origin = sp.coefficient_index(1, 1, 1, 1, 1, 1);
  auto stride = [&](spline_index dim) {
    std::array<std::int32_t, 6> next = {1, 1, 1, 1, 1, 1};
    next[dim] = 2;
    return static_cast<std::ptrdiff_t>(sp.coefficient_index(next[0], next[1], next[2], next[3], next[4], next[5]) -
                                       origin);
  };
  const std::ptrdiff_t row_stride = stride(d.rows), node_stride = stride(d.nodes);
  const std::int32_t order = extent[d.rows] - 1, nodes = extent[d.nodes];
  spl_line_builder check(order, periodic, nodes, h);  // reports unsuitable lines before any thread starts
  std::vector<detail::running_index> running;
  for (spline_index r : d.running) running.push_back({to_size(extent[r]), stride(r)});
  detail::for_each_line(running, 64, [&] {
    return [&, builder = spl_line_builder(order, periodic, nodes, h)](std::ptrdiff_t offset) mutable {
      for (state_array* a : {&tensor.sr, &tensor.sz, &tensor.slam}) {
        double* line = a->data() + origin + offset;
        builder.build(line, node_stride, line, row_stride, node_stride);
      }
    };
  });
}

// Number of healed points of mode q, from the settings or the R profile.
std::int32_t healed_points(const wout_data_state& vmec, std::int32_t q, std::int32_t m, std::int32_t ns,
                           std::vector<double>& profile) {
  if (vmec.old_axis_healing_boundary) return std::min(m, 4);
  for (std::int32_t k = 0; k < ns; ++k) profile[to_size(k)] = vmec.rmnc[vmec.mode_surface(q, k)];
  return determine_nheal_for_axis(m, ns, profile);
}

}  // namespace

// ---------------------------------------------------------------------------

void spline_vmec_data(vmec_equilibrium& eq) {
  check_settings(eq.vmec);
  vmec_equilibrium fresh;
  static_cast<vmec_settings&>(fresh.vmec) = static_cast<const vmec_settings&>(eq.vmec);
  new_allocate_vmec_stuff(fresh.vmec);
  initialize_vmec_data_and_arrays(fresh);
  setup_poloidal_flux_splines(fresh);
  setup_angular_grid_and_fourier_synthesis(fresh);
  new_deallocate_vmec_stuff(fresh.vmec);
  check_line_splines(fresh);
  eq = std::move(fresh);
}

void spline_vmec_data() { spline_vmec_data(default_vmec_equilibrium()); }

void initialize_vmec_data_and_arrays(vmec_equilibrium& eq) {
  const wout_data_state& vmec = eq.vmec;
  progress({message_line("Splining VMEC data: ns_A = ", vmec.ns_a, "  ns_s = ", vmec.ns_s, "  ns_tp = ",
                        vmec.ns_tp)});
  vmecin(eq.vmec, eq.potential.torflux);
  eq.potential.ns = vmec.kpar + 1;
  // The step between the second and third surfaces (the grid is
  // equidistant); a file of two surfaces has only the first step.
  eq.potential.hs = vmec.kpar >= 2 ? vmec.s[2] - vmec.s[1] : vmec.s[1] - vmec.s[0];
}

void setup_poloidal_flux_splines(vmec_equilibrium& eq) {
  vector_potential_state& vp = eq.potential;
  const std::int32_t ns_a = eq.vmec.ns_a;
  const std::int32_t ns = vp.ns;
  const std::size_t rows = to_size(ns_a + 1);
  // Spline of iota, order ns_a - 1, rows 0 .. ns_a - 1 of c.
  const std::vector<double> iota = regular_spline(eq.vmec.aiota.values(), ns_a - 1, vp.hs);
  std::vector<double> c(rows * to_size(ns), 0.0);
  for (std::int32_t i = 0; i < ns; ++i) {
    for (std::int32_t k = 0; k < ns_a; ++k) c[rows * to_size(i) + to_size(k)] = iota[to_size(ns_a) * to_size(i) + to_size(k)];
  }
  // Integrate every piece, then chain the pieces from A = 0 on the axis.
  for (std::int32_t i = 0; i < ns; ++i) {
    double* ci = c.data() + rows * to_size(i);
    for (std::int32_t k = ns_a; k >= 1; --k) ci[k] = ci[k - 1] / k;
  }
  c[0] = 0.0;
  for (std::int32_t i = 0; i + 1 < ns; ++i) {
    const double* ci = c.data() + rows * to_size(i);
    double sum = ci[ns_a];
    for (std::int32_t k = ns_a - 1; k >= 0; --k) sum = sum * vp.hs + ci[k];
    c[rows * to_size(i + 1)] = sum;
  }
  vp.sa_phi.release();
  vp.ns_a = ns_a;
  vp.sa_phi.allocate("sa_phi", c.size());
  for (std::size_t k = 0; k < c.size(); ++k) vp.sa_phi[k] = -c[k] * vp.torflux;
}

void setup_angular_grid_and_fourier_synthesis(vmec_equilibrium& eq) {
  const wout_data_state& vmec = eq.vmec;
  vmec_spline_state& sp = eq.splines;
  const std::int32_t ns = eq.potential.ns;
  rho_amplitudes amplitudes;
  perform_axis_healing(vmec, ns, amplitudes);

  const mode_extent extent = mode_extent_of(vmec);
  const std::int64_t m_max = extent.m_max, n_max = extent.n_max;
  progress({message_line("VMEC ns = ", ns, " m_max = ", m_max, " n_max = ", n_max)});
  check_spline_memory(eq, m_max, extent.n_abs_max);

  sp.n_theta = static_cast<std::int32_t>(vmec.multharm * m_max + 1);
  const std::int64_t phi_intervals = toroidal_intervals(vmec, n_max);
  sp.n_phi = static_cast<std::int32_t>(phi_intervals + 1);
  sp.h_theta = twopi / static_cast<double>(vmec.multharm * m_max);
  sp.h_phi = twopi / static_cast<double>(phi_intervals * vmec.nper);
  sp.r_nodes.release();
  sp.z_nodes.release();
  sp.lambda_nodes.release();
  sp.tensor = std::make_shared<vmec_tensor_splines>();
  sp.ns_s = vmec.ns_s;
  sp.ns_tp = vmec.ns_tp;
  sp.n_rho = ns;
  sp.r_nodes.allocate_for_overwrite("sr", sp.node_count());
  sp.z_nodes.allocate_for_overwrite("sz", sp.node_count());
  sp.lambda_nodes.allocate_for_overwrite("slam", sp.node_count());
  fourier_synthesis(eq, amplitudes);
}

void perform_axis_healing(const wout_data_state& vmec, std::int32_t ns, rho_amplitudes& out) {
  out.nstrm = vmec.nstrm;
  out.ns = ns;
  // The six profiles of a mode, always in this order.
  const struct {
    const char* name;
    const state_array* from;
    state_array* to;
  } profiles[] = {{"rmnc_rho", &vmec.rmnc, &out.rmnc_rho},    {"zmnc_rho", &vmec.zmnc, &out.zmnc_rho},
                  {"almnc_rho", &vmec.almnc, &out.almnc_rho}, {"rmns_rho", &vmec.rmns, &out.rmns_rho},
                  {"zmns_rho", &vmec.zmns, &out.zmns_rho},    {"almns_rho", &vmec.almns, &out.almns_rho}};
  for (const auto& p : profiles) p.to->allocate(p.name, to_size(vmec.nstrm) * to_size(ns));

  std::int32_t anchor = 0;
  if (vmec.axis_healing_power_law) {
    anchor = axis_anchor_index(ns, vmec);
    progress({message_line("VMEC axis healing: rho**m continuation below s = ",
                          static_cast<double>(anchor - 1) / static_cast<double>(ns - 1))});
  }
  std::vector<double> y(to_size(ns)), healed(to_size(ns));
  for (std::int32_t q = 1; q <= vmec.nstrm; ++q) {
    const auto m = static_cast<std::int32_t>(std::lround(std::fabs(vmec.axm[to_size(q - 1)])));
    const std::int32_t nheal = vmec.axis_healing_power_law ? 0 : healed_points(vmec, q, m, ns, y);
    for (const auto& p : profiles) {
      for (std::int32_t k = 0; k < ns; ++k) y[to_size(k)] = (*p.from)[vmec.mode_surface(q, k)];
      if (vmec.axis_healing_power_law) {
        s_to_rho_power_law(m, ns, ns, anchor, y, healed, vmec);
      } else {
        s_to_rho_healaxis(m, ns, ns, nheal, y, healed, vmec);
      }
      for (std::int32_t k = 0; k < ns; ++k) (*p.to)[out.index(q, k)] = healed[to_size(k)];
    }
  }
}

std::int32_t axis_anchor_index(std::int32_t n, const vmec_settings& settings) {
  const auto from_radius = static_cast<std::int32_t>(
      std::lround(static_cast<double>(n - 1) * settings.rho_axis_heal * settings.rho_axis_heal) + 1);
  return std::max(2, std::min(from_radius, n - settings.ns_s - 1));
}

std::int32_t determine_nheal_for_axis(std::int32_t m, std::int32_t n, std::span<const double> y) {
  if (n <= 13) return 1;
  std::vector<double> b(to_size(n) + 1, 0.0);  // b[k], k = 2 .. n
  for (std::int32_t k = 2; k <= n; ++k) {
    const double yk = y[to_size(k - 1)];
    if (m > 0) {
      const double rho = std::sqrt(static_cast<double>(k - 1) / static_cast<double>(n - 1));
      b[to_size(k)] = yk / std::max(int_power(rho, m), 1e-200);
    } else {
      b[to_size(k)] = yk;
    }
  }
  for (std::int32_t i = n - 12; i >= 2; --i) {
    double largest = 0.0;
    for (std::int32_t k = i; k <= i + 4; ++k) largest = std::fmax(largest, std::fabs(b[to_size(k)]));
    const double fourth_difference = b[to_size(i)] - 4.0 * b[to_size(i + 1)] + 6.0 * b[to_size(i + 2)] -
                                     4.0 * b[to_size(i + 3)] + b[to_size(i + 4)];
    if (std::fabs(fourth_difference) > 0.3 * largest) return i;
  }
  return 2;
}

void s_to_rho_healaxis(std::int32_t m, std::int32_t n_s, std::int32_t n_rho, std::int32_t nheal,
                       std::span<const double> y, std::span<double> out, const vmec_settings& settings) {
  nheal = std::max(nheal, 1);
  if (n_s < nheal + 3 || n_rho < 2) {
    fatal({message_line("s_to_rho_healaxis: healing", nheal, "points next to the axis needs at least", nheal + 3,
                        "flux surfaces, the equilibrium has", n_s)});
  }
  const double hs = 1.0 / static_cast<double>(n_s - 1);
  const double h_rho = 1.0 / static_cast<double>(n_rho - 1);
  // g = y/rho^m away from the axis, then extrapolated to it from the next
  // three points.
  std::vector<double> g(to_size(n_s) + 1, 0.0);  // g[k], k = 1 .. n_s
  for (std::int32_t k = nheal + 1; k <= n_s; ++k) {
    const double yk = y[to_size(k - 1)];
    g[to_size(k)] = m == 0 ? yk : yk / int_power(std::sqrt(static_cast<double>(k - 1) * hs), m);
  }
  const double e = g[to_size(nheal + 1)], d = g[to_size(nheal + 2)], f = g[to_size(nheal + 3)];
  for (std::int32_t k = 1; k <= nheal; ++k) {
    const double t = k - (nheal + 1);
    g[to_size(k)] = settings.old_axis_healing
                        ? (4.0 * d - 3.0 * e - f) / 2.0 * t + e + t * t * (f + e - 2.0 * d) / 2.0
                        : e + t * (d - e);
  }
  const std::vector<double> spline =
      regular_spline(std::span<const double>(g).subspan(1), settings.ns_s, hs);
  for (std::int32_t r = 0; r < n_rho; ++r) {
    const double rho = r * h_rho;
    const double w = rho * rho / hs;
    const auto c = std::max<std::int32_t>(0, std::min<std::int32_t>(n_s - 1, static_cast<std::int32_t>(w)));
    double value = piece_value(spline, settings.ns_s, c + 1, (w - c) * hs);
    if (m > 0) value *= int_power(rho, m);
    out[to_size(r)] = value;
  }
}

void s_to_rho_power_law(std::int32_t m, std::int32_t n_s, std::int32_t n_rho, std::int32_t ia,
                        std::span<const double> y, std::span<double> out, const vmec_settings& settings) {
  if (ia < 1 || ia > n_s || n_rho < 2) {
    fatal({message_line("s_to_rho_power_law: anchor node", ia, "outside the", n_s, "flux surfaces")});
  }
  const double hs = 1.0 / static_cast<double>(n_s - 1);
  const double h_rho = 1.0 / static_cast<double>(n_rho - 1);
  const std::int32_t m_e = std::min(m, 50);
  const std::int32_t n_a = n_s - ia + 1;
  const double s_a = (ia - 1) * hs;
  const double rho_a = std::sqrt(s_a);
  std::vector<double> f(to_size(n_a));
  for (std::int32_t k = 1; k <= n_a; ++k) {
    const double yk = y[to_size(ia + k - 2)];
    f[to_size(k - 1)] = m >= 1 ? yk / int_power(std::sqrt((ia + k - 2) * hs), m_e) : yk;
  }
  const std::vector<double> spline = regular_spline(f, settings.ns_s, hs);
  for (std::int32_t r = 0; r < n_rho; ++r) {
    const double rho = r * h_rho;
    if (rho_a > rho) {
      out[to_size(r)] = int_power(rho, m_e) * f[0];
      continue;
    }
    const double w = (rho * rho - s_a) / hs;
    const auto c = std::max<std::int32_t>(0, std::min<std::int32_t>(n_a - 1, static_cast<std::int32_t>(w)));
    double value = piece_value(spline, settings.ns_s, c + 1, (w - c) * hs);
    if (m > 0) value *= int_power(rho, m_e);
    out[to_size(r)] = value;
  }
}

void check_line_splines(const vmec_equilibrium& eq) {
  const vmec_spline_state& sp = eq.splines;
  if (sp.n_phi == 1) {
    fatal_with_status({message_line("Spline not supported for a Phi period of 1, exiting...")}, -1);
  }
  // Each builder refuses the lines it cannot spline, in the order of the passes.
  spl_line_builder along_phi(sp.ns_tp, true, sp.n_phi, sp.h_phi);
  spl_line_builder along_theta(sp.ns_tp, true, sp.n_theta, sp.h_theta);
  spl_line_builder along_rho(sp.ns_s, false, sp.n_rho, eq.potential.hs);
}

void spline_over_phi(const vmec_equilibrium& eq, vmec_tensor_splines& tensor) {
  // Rows c, nodes l; every rho and theta node, the value rows a = b = 1.
  spline_along(eq.splines, tensor, {phi_power, phi_node, {rho_node, theta_node}}, eq.splines.h_phi, true);
}

void spline_over_theta(const vmec_equilibrium& eq, vmec_tensor_splines& tensor) {
  // Rows b, nodes j; every rho and phi node and every phi row, a = 1.
  spline_along(eq.splines, tensor, {theta_power, theta_node, {phi_power, rho_node, phi_node}}, eq.splines.h_theta,
               true);
}

void spline_over_s(const vmec_equilibrium& eq, vmec_tensor_splines& tensor) {
  // Rows a, nodes i; every angular node and every angular row.
  spline_along(eq.splines, tensor, {rho_power, rho_node, {theta_power, phi_power, theta_node, phi_node}},
               eq.potential.hs, false);
}

void place_node_values(const vmec_equilibrium& eq, vmec_tensor_splines& tensor) {
  const vmec_spline_state& sp = eq.splines;
  const std::size_t size = sp.block_size() * sp.node_count();
  tensor.sr.release();
  tensor.sz.release();
  tensor.slam.release();
  tensor.sr.allocate_for_overwrite("sr", size);
  tensor.sz.allocate_for_overwrite("sz", size);
  tensor.slam.allocate_for_overwrite("slam", size);
  const std::pair<const state_array*, state_array*> quantities[] = {
      {&sp.r_nodes, &tensor.sr}, {&sp.z_nodes, &tensor.sz}, {&sp.lambda_nodes, &tensor.slam}};
  const std::size_t block = sp.block_size();
  detail::for_each_range(sp.node_count(), 4096, [&](std::size_t first, std::size_t last) {
    for (const auto& [nodes, coefficients] : quantities) {
      for (std::size_t k = first; k < last; ++k) (*coefficients)[block * k] = (*nodes)[k];
    }
  });
}

namespace {

void check_tensor_memory(const vmec_spline_state& sp) {
  const double bytes = 3.0 * static_cast<double>(sp.block_size()) * static_cast<double>(sp.node_count()) * sizeof(double);
  check_memory_for("splint_vmec_data: the tensor-product splines for an evaluation away from the grid need", bytes,
                   message_line("n_rho =", sp.n_rho, " n_theta =", sp.n_theta, " n_phi =", sp.n_phi));
}

}  // namespace

void build_vmec_tensor(const vmec_equilibrium& eq, vmec_tensor_splines& tensor) {
  check_tensor_memory(eq.splines);
  place_node_values(eq, tensor);
  spline_over_phi(eq, tensor);
  spline_over_theta(eq, tensor);
  spline_over_s(eq, tensor);
}

const vmec_tensor_splines& vmec_tensor(const vmec_equilibrium& eq) {
  vmec_tensor_splines& tensor = *eq.splines.tensor;
  std::call_once(tensor.built, [&] { build_vmec_tensor(eq, tensor); });
  return tensor;
}

void spline_1d_periodic(const coefficient_line& line, std::int32_t order, double h) {
  spline_line(line, order, h, true);
}

void spline_1d_regular(const coefficient_line& line, std::int32_t order, double h) {
  spline_line(line, order, h, false);
}

void deallocate_vmec_spline(std::int32_t mode) {
  vmec_spline_state& sp = vmec_splines();
  switch (mode) {
    case 0:
      sp.r_nodes.deallocate("sr");
      sp.z_nodes.deallocate("sz");
      sp.lambda_nodes.deallocate("slam");
      break;
    case 1:
      sp.r_nodes.deallocate("sr");
      sp.z_nodes.deallocate("sz");
      break;
    case 2:
      sp.lambda_nodes.deallocate("slam");
      break;
    default:
      warning({message_line("deallocate_vmec_spline: unknown mode")});
      return;
  }
  // The tensor is built from the node values: it goes with them.
  sp.tensor = std::make_shared<vmec_tensor_splines>();
}

}  // namespace mivo
