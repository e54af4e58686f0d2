// Shaing-Callen coefficient lambda_LC of a flock and a proxy for the
// non-omnigenous remainder of it.
//
// Both rest on flux-surface averages as functions of the pitch variable eta,
// integrated over eta in [0, eta_b) with the grid and rule of
// shaing_callen_integration. The average of a quantity Q is the line sum
//   <Q> = sum_i int_i Q/B^2 dphi / sum_i int_i 1/B^2 dphi,
// and lambda = sqrt(1 - eta*B) throughout. Every line integral over phi is an
// adaptive quadrature of |B| through the Shaing-Callen context, so the cost is
// dominated by (number of lines) x n_eta line integrals per pass.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"

namespace mivo {

// Central difference dy/dx on an equidistant periodic grid x over one period
// 2*pi without its end point (checked; fatal otherwise), with y wrapped
// around at both ends. At least 3 points are required.
std::vector<double> calc_periodic_dydx(std::span<const double> x, std::span<const double> y);

// d phi_max(1)/d xi_0 of every line: the periodic derivative of
// phi_max(1) - s*xi_0 plus s, with s = m_pol/nfp the slope of the minimum
// contour through the origin.
std::vector<double> calc_dphimax_dxi0(const flock_of_fieldlines_t& flock);

// int sqrt(1 - eta_j*B)/B^2 dphi along the line for every eta_j. Uses the
// context's private field copy, which the caller must have set.
std::vector<double> calc_avg_lambda_over_b_squared(const fieldline_t& fieldline, std::span<const double> eta);

// int sqrt(1 - eta_j*B)/B^2 dphi along line i for every line i of the flock
// and every eta_j: element [i][j]. All the Shaing-Callen averages are line
// sums of these integrals, so one table serves them all.
using lambda_integrals = std::vector<std::vector<double>>;

// The table of lambda/B^2 integrals, the lines on up to `threads` threads
// (bit for bit the same table for any number). Reads the field directly; the
// module-level context of the wrappers is not involved.
lambda_integrals calc_lambda_over_b_squared_integrals(const field_t& field, const flock_of_fieldlines_t& flock,
                                                     std::span<const double> eta, std::int32_t threads = 1);

// The two eta profiles of the averages below from a table of integrals,
// summed in line order.
std::vector<double> avg_b_squared_over_avg_lambda(const flock_of_fieldlines_t& flock, const lambda_integrals& integrals,
                                                  std::span<const double> eta);
std::vector<double> avg_normalized_lambda_dphimax_dxi0(const flock_of_fieldlines_t& flock,
                                                       const lambda_integrals& integrals, std::span<const double> eta);

// <B^2>/<lambda> at every eta (fatal when some <lambda/B^2> sum is not
// positive; a NaN one passes).
std::vector<double> calc_avg_b_squared_over_avg_lambda(const field_t& field, const flock_of_fieldlines_t& flock,
                                                       std::span<const double> eta);

// sum_i (int_i lambda/B^2 dphi) * d_i/sqrt(1 - B_max,i*eta) / sum_i int_i 1/B^2 dphi
// at every eta, with d_i = d phi_max(1)/d xi_0 and B_max,i = b_max(1) of line i.
std::vector<double> calc_avg_normalized_lambda_dphimax_dxi0(const field_t& field,
                                                            const flock_of_fieldlines_t& flock,
                                                            std::span<const double> eta);

// sum_i (phi_max(2) - phi_max(1))_i * d_i / B_max,i^2 / sum_i int_i 1/B^2 dphi.
double calc_avg_normalized_b_squared_dphimax_dxi0(const flock_of_fieldlines_t& flock);

// Effective trapped-particle fraction
//   f_t = 1 - 3/4 int_0^eta_b eta <B^2>/<lambda> d eta
// on an eta grid of n_eta points.
// The line integrals run on up to `threads` threads here and below; the
// results are the same bit for bit for any number.
double calc_trapped_fraction(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                             std::int32_t threads = 1);

// lambda_LC = (B_phi*m_pol + B_theta*n_tor)/(m_pol*iota - n_tor) * dr_datheta * f_t.
double calc_lambda_lc(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                      double dr_datheta, std::int32_t threads = 1);

// Proxy for the part of the true Shaing-Callen coefficient that the motion
// of the maxima with the label (non-omnigenity) adds to lambda_LC. Both of
// its averages come from one table of line integrals.
double get_non_omnigenous_remainder(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta,
                                    double dr_datheta, std::int32_t threads = 1);

// The pitch integrals as one dense kernel: for every line a fixed node set
// {phi_k, w_k} (line_quadrature.h) and B_k = B(phi_k), then for every eta_j
//   int sqrt(1 - eta_j*B)/B^2 dphi = sum_k (w_k/B_k^2) sqrt(1 - eta_j*B_k),
// one pass over the nodes per pitch. The node set is the flock's own for
// the line (flock.node_sets, made with its integrals) when it has them, else
// one chosen for the line's lambda/B^2 at the first, middle and last eta of
// the grid, the last being the hardest (closest to eta_b); B is evaluated on
// the field given. Each integral is within the tolerance of the adaptive
// integral (relative 1e-6) of the exact one, so within twice that of the
// adaptive table; the lines run on up to `threads` threads, the table the
// same bit for bit for any number.
lambda_integrals calc_lambda_over_b_squared_integrals_on_nodes(const field_t& field,
                                                              const flock_of_fieldlines_t& flock,
                                                              std::span<const double> eta,
                                                              std::int32_t threads = 1);

struct shaing_callen_coefficients {
  double lambda_lc;
  double remainder;
};

// lambda_LC and the remainder in one pass over the lines: the same two
// numbers, bit for bit, as calc_lambda_lc and get_non_omnigenous_remainder,
// for a third of their line integrals (adaptive), or from the dense kernel
// (fixed_nodes: within the quadrature tolerance of those). A failure is the
// one calc_lambda_lc would meet first, then the one of the remainder.
shaing_callen_coefficients calc_shaing_callen_coefficients(const flock_of_fieldlines_t& flock, const field_t& field,
                                                           std::int32_t n_eta, double dr_datheta,
                                                           std::int32_t threads = 1,
                                                           line_quadrature quadrature = line_quadrature::adaptive);

}  // namespace mivo
