// The Shaing-Callen pitch integrals of one field line as one dense kernel.
//
// For a line with the fixed node set {phi_k, w_k} of line_quadrature.h and
// B_k = B(phi_k), the integral of sqrt(1 - eta*B)/B^2 along the line at
// every pitch eta_j of a grid is
//
//   I_j = sum_k c_k sqrt(1 - eta_j B_k),   c_k = w_k / B_k^2,
//
// a fixed sum over the nodes, linear in the c_k: its derivatives with
// respect to the field are those of B_k through c_k and the square root.
// The loop runs over the nodes outside and the pitches inside, so that the
// pitches fill the vector lanes and every I_j sums its nodes in node order
// (the same result for any vector width).
#pragma once

#include <span>

namespace mivo {

// out[j] = I_j for every eta[j]. lambda^2 = 1 - eta_j*B is checked once per
// pitch at the largest B_k, where it is smallest: a negative value is the
// fatal error of calc_lambda_squared.
void pitch_integrals(std::span<const double> weight, std::span<const double> b, std::span<const double> eta,
                     std::span<double> out);

}  // namespace mivo
