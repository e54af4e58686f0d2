// Field lines between two maxima of B, and the flock of lines that samples a
// flux surface. A field line is theta = theta_0 + iota*(phi - phi_0).
#pragma once

#include <array>
#include <span>
#include <vector>

#include "fieldline/line_quadrature.h"

namespace mivo {

// Seventeen reals, in this order; a fresh line is all zero.
struct fieldline_t {
  double xi_0 = 0;     // label: where the line crosses the minimum contour through the origin
  double theta_0 = 0;  // theta at that crossing
  double phi_0 = 0;    // phi at that crossing
  double iota = 0;     // rotational transform of the line
  std::array<double, 2> phi_max{};        // phi of the bounding maxima (below, above phi_0), moved inward
  std::array<double, 2> phi_max_error{};  // error estimates of those positions
  std::array<double, 2> b_max{};          // B at the moved positions
  double eta_b = 0;                       // boundary pitch parameter of the flock
  double delta_eta = 0;                   // 1/b_max(1) - eta_b
  double integral_lambda_b_over_b_squared = 0;  // integral of sqrt(1 - eta_b*B)/B^2 dphi
  double delta_aspect_ratio = 0;          // relative deviation of the bounce integral from i_ref
  double integral_one_over_b_squared = 0; // integral of 1/B^2 dphi
  double radial_drift = 0;                // integral of the local radial drift
  double integral_nabla_s_over_b_squared = 0;  // integral of |grad s|/B^2 dphi

  // theta on the line at each phi.
  void get_theta_array(std::span<const double> phi, std::span<double> theta) const;
  double get_theta_scalar(double phi) const { return (phi - phi_0) * iota + theta_0; }
};

struct flock_of_fieldlines_t {
  std::vector<fieldline_t> fieldlines;  // in the order of their labels
  double iota = 0;    // rotational transform of all lines (rationalised)
  double m_pol = 0;   // poloidal mode number of the B_max contours
  double n_tor = 0;   // toroidal mode number of the contours
  double nfp = 0;     // number of field periods
  double iota_p = 0;  // label advance per toroidal transit
  double i_ref = 0;   // reference bounce integral
  double eta_b = 0;   // boundary pitch parameter, (1 - 2^-51)/B_max
  // The node set each line's integrals were taken on (line_quadrature.h),
  // in line order, with B at its nodes as its one probe; empty when the
  // lines were integrated by adaptive quadrature.
  std::vector<line_nodes> node_sets;
};

}  // namespace mivo
