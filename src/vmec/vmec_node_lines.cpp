#include "vmec/vmec_node_lines.h"

#include <algorithm>

#include "interpolate/batch_threads.h"
#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"

namespace mivo {

namespace {

std::size_t to_size(std::int32_t n) { return static_cast<std::size_t>(n); }

// The node (from 0) of n nodes at which splint_vmec_data's location puts the
// angles x_j = j*h: the cell it finds, or the next node when the offset is
// more than half a step (a node located at the far end of the cell below).
template <class Locate>
std::vector<std::size_t> located_nodes(std::size_t n, double h, double node_step, Locate&& locate) {
  std::vector<std::size_t> nodes(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto [cell, offset] = locate(static_cast<double>(j) * h);
    const std::size_t node = to_size(cell - 1) + (offset > 0.5 * node_step ? 1 : 0);
    nodes[j] = std::min(node, n - 1);
  }
  return nodes;
}

// One line of nodes through a node array: its number of nodes and stride.
struct line_shape {
  std::int32_t nodes;
  std::ptrdiff_t stride;
};

// Row 1 (the first derivative) of the periodic spline through every line of
// `values` along one angle, written where the node values lie in `out`.
void angle_derivatives(const state_array& values, const line_shape& line, double h, std::int32_t order,
                       const std::vector<detail::running_index>& other_lines, std::vector<double>& out) {
  const std::size_t n = to_size(line.nodes);
  out.resize(values.size());
  detail::for_each_line(other_lines, 64, [&] {
    return [&, builder = spl_line_builder(order, true, line.nodes, h),
            rows = std::vector<double>(to_size(order + 1) * n)](std::ptrdiff_t offset) mutable {
      builder.build(values.data() + offset, line.stride, rows.data(), static_cast<std::ptrdiff_t>(n), 1);
      for (std::size_t i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(offset + static_cast<std::ptrdiff_t>(i) * line.stride)] = rows[n + i];
      }
    };
  });
}

// Polynomial of piece `cell` (from 0) of a line spline held as rows of n
// values, at offset t: the value, and with `derivative` its derivative, by
// Horner's rule as splint_vmec_data sums the rho powers of the tensor.
double piece_value(const std::vector<double>& rows, std::size_t n, std::int32_t order, std::size_t cell, double t,
                   double* derivative = nullptr) {
  const auto c = [&](std::int32_t a) { return rows[to_size(a) * n + cell]; };
  double v = c(order), d = 0.0;
  for (std::int32_t a = order - 1; a >= 0; --a) {
    v = v * t + c(a);
    d = d * t + (a + 1) * c(a + 1);
  }
  if (derivative != nullptr) *derivative = d;
  return v;
}

}  // namespace

vmec_node_samples sample_vmec_nodes(const vmec_equilibrium& eq, std::span<const double> s, double h_theta,
                                    double h_phi) {
  const vmec_spline_state& sp = eq.splines;
  vmec_node_samples out;
  out.n_surfaces = s.size();
  out.n_theta = to_size(sp.n_theta);
  out.n_phi = to_size(sp.n_phi);
  const std::vector<std::size_t> theta_nodes = located_nodes(out.n_theta, h_theta, sp.h_theta, [&](double theta) {
    const vmec_cell cell = normalize_coordinates(eq, 0.0, theta, 0.0);
    return std::pair{cell.itheta, cell.dtheta};
  });
  const std::vector<std::size_t> phi_nodes = located_nodes(out.n_phi, h_phi, sp.h_phi, [&](double phi) {
    const vmec_cell cell = normalize_coordinates(eq, 0.0, 0.0, phi);
    return std::pair{cell.iphi, cell.dphi};
  });
  std::vector<rho_cell> radii(s.size());
  out.drho_ds.resize(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) {
    radii[k] = locate_rho(eq, s[k], eq.potential.ns - 2);
    out.drho_ds[k] = 0.5 / radii[k].rho;
  }

  // Derivatives of the node values along theta and phi on every node.
  const std::ptrdiff_t theta_stride = sp.n_rho, phi_stride = static_cast<std::ptrdiff_t>(sp.n_rho) * sp.n_theta;
  const state_array* quantities[3] = {&sp.r_nodes, &sp.z_nodes, &sp.lambda_nodes};
  std::array<std::vector<double>, 3> by_theta, by_phi;
  for (std::size_t q = 0; q < 3; ++q) {
    angle_derivatives(*quantities[q], {sp.n_theta, theta_stride}, sp.h_theta, sp.ns_tp,
                      {{to_size(sp.n_rho), 1}, {to_size(sp.n_phi), phi_stride}}, by_theta[q]);
    angle_derivatives(*quantities[q], {sp.n_phi, phi_stride}, sp.h_phi, sp.ns_tp,
                      {{to_size(sp.n_rho), 1}, {to_size(sp.n_theta), theta_stride}}, by_phi[q]);
  }

  // Along rho, at every angular node: the splines of the values and of both
  // angle derivatives, summed at each surface.
  const std::size_t size = out.n_surfaces * out.n_theta * out.n_phi;
  for (std::vector<double>& v : out.values) v.resize(size);
  const std::size_t n = to_size(sp.n_rho);
  const std::int32_t order = sp.ns_s;
  detail::for_each_range(out.n_theta * out.n_phi, 16, [&](std::size_t first, std::size_t last) {
    spl_line_builder builder(order, false, sp.n_rho, eq.potential.hs);
    std::vector<double> rows(to_size(order + 1) * n);
    for (std::size_t node = first; node < last; ++node) {
      check_for_interrupt();
      const std::size_t j = node % out.n_theta, l = node / out.n_theta;
      const std::size_t from = sp.node_index(1, static_cast<std::int32_t>(theta_nodes[j] + 1),
                                             static_cast<std::int32_t>(phi_nodes[l] + 1));
      for (std::size_t q = 0; q < 3; ++q) {
        const double* lines[3] = {quantities[q]->data() + from, by_theta[q].data() + from, by_phi[q].data() + from};
        for (std::size_t line = 0; line < 3; ++line) {
          builder.build(lines[line], 1, rows.data(), static_cast<std::ptrdiff_t>(n), 1);
          for (std::size_t k = 0; k < out.n_surfaces; ++k) {
            const rho_cell& at = radii[k];
            const std::size_t to = out.index(k, j, l);
            if (line == 0) {
              out.values[4 * q][to] = piece_value(rows, n, order, to_size(at.ir - 1), at.drho,
                                                  &out.values[4 * q + 1][to]);
            } else {
              out.values[4 * q + 1 + line][to] = piece_value(rows, n, order, to_size(at.ir - 1), at.drho);
            }
          }
        }
      }
    }
  });
  return out;
}

vmec_spline_values vmec_values_at_node(const vmec_node_samples& samples, const vector_potential_values& a,
                                       std::size_t k, std::size_t j, std::size_t l) {
  using q = vmec_node_samples;
  const auto at = [&](q::quantity quantity, q::derivative derivative) {
    return samples.at(quantity, derivative, k, j, l);
  };
  const double drho_ds = samples.drho_ds[k];
  vmec_spline_values out = with_vector_potential(a);
  out.r = at(q::r, q::value);
  out.z = at(q::z, q::value);
  out.alam = at(q::lambda, q::value);
  out.dr_ds = at(q::r, q::by_rho) * drho_ds;
  out.dr_dt = at(q::r, q::by_theta);
  out.dr_dp = at(q::r, q::by_phi);
  out.dz_ds = at(q::z, q::by_rho) * drho_ds;
  out.dz_dt = at(q::z, q::by_theta);
  out.dz_dp = at(q::z, q::by_phi);
  out.dl_ds = at(q::lambda, q::by_rho) * drho_ds;
  out.dl_dt = at(q::lambda, q::by_theta);
  out.dl_dp = at(q::lambda, q::by_phi);
  return out;
}

}  // namespace mivo
