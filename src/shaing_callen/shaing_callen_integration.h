// Quadrature grids of the Shaing-Callen averages.
//
// The pitch integrals run over eta in [0, eta_b), and the integrands grow like
// 1/sqrt(eta_b - eta) towards eta_b. With eta = eta_b - t^4 the Jacobian 4t^3
// absorbs that growth, so an equidistant trapezoidal rule in t converges at
// second order and never needs the integrand at eta_b itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fieldline/fieldline_records.h"

namespace mivo {

// eta_i = eta_b - t_i^4 on the n_eta nodes t_i = eta_b^(1/4)*(1 - i/n_eta),
// i = 0 .. n_eta-1: increasing from 0, crowding towards eta_b, last point
// eta_b*(1 - n_eta^-4).
std::vector<double> get_eta_integration_grid(double eta_b, std::int32_t n_eta);

// The integral over [0, eta_b] of samples on a grid of get_eta_integration_grid;
// eta_b is recovered from the last grid point. The grid and the samples are
// checked (fatal on failure).
double integrate_over_eta_grid(std::span<const double> eta_grid, std::span<const double> integrand);

// n_phi points (default 200) from phi_max(1) to phi_max(2) of the line, at
// cos(t) on equidistant t in [0, pi]: crowded towards both ends.
std::vector<double> get_phi_integration_grid(const fieldline_t& fieldline, std::int32_t n_phi = 200);

// The integral along the line of samples on a grid of get_phi_integration_grid
// (trapezoid in t with the Jacobian of the cosine map).
double integrate_over_phi_grid(std::span<const double> phi_grid, std::span<const double> integrand);

}  // namespace mivo
