// Field on one surface given by its Fourier spectrum: flat lists of mode
// numbers (m, n) and amplitudes B_mn of a stellarator-symmetric
//   B(theta, phi) = sum_k B_mn_k cos(m_k theta - n_k nfp phi),
// synthesised once on a grid over one field period and splined (periodic
// quintic in both angles). Every evaluation is one spline lookup, independent
// of the number of modes. The model has no radial information: dB/ds = 0 and
// |grad s| = 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "field/field_base.h"
#include "interpolate/interpolate.h"

namespace mivo {

struct fourier_field_t final : field_t {
  bool initialized = false;
  SplineData2D spline;         // B over (theta, phi), one field period in phi
  double nfp = 0;              // number of field periods
  double b_theta_covariant = 0;
  double b_phi_covariant = 0;
  std::int32_t n_grid = 0;     // grid points per direction of the spline
  std::int32_t mn_max = 0;     // largest |m| or |n| of the modes

  double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const override;
  double compute_b_mod(double theta, double phi) const override;
  double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg,
                               std::array<double, 3>& db_dx) const override;
  // (mn_max/n_grid)^6: the spline's error for the highest mode on the grid.
  double rel_accuracy_b() const override;
  covariant_components get_covariant_components() const override;
  double compute_nabla_s(double theta, double phi) const override;
  // The spline's value alone, its checks made once.
  b_mod_evaluator prepare_b_mod() const override;
  std::unique_ptr<field_t> clone() const override;

 private:
  // Ends the process unless the record holds a spline to evaluate.
  void require_initialized(const char* stop_message) const;
};

// Builds the field from its modes; nfp defaults to 1 and n_grid to 200.
// b_mn_sin, when not empty, holds sine amplitudes of the same modes (a field
// without stellarator symmetry): B = sum b_mn cos(m theta - n nfp phi) +
// b_mn_sin sin(m theta - n nfp phi).
void fourier_field_init(fourier_field_t& self, std::span<const std::int32_t> m,
                        std::span<const std::int32_t> n, std::span<const double> b_mn,
                        double b_theta_covariant, double b_phi_covariant,
                        std::optional<std::int32_t> nfp = std::nullopt,
                        std::optional<std::int32_t> n_grid = std::nullopt,
                        std::span<const double> b_mn_sin = {});

// B on the n_grid x n_grid grid of one field period (theta fastest), summed
// mode by mode in index order from trigonometric tables of m*theta and
// n*nfp*phi combined by the angle-difference formula.
std::vector<double> synthesize_b(std::span<const std::int32_t> m, std::span<const std::int32_t> n,
                                 std::span<const double> b_mn, double nfp, std::int32_t n_grid,
                                 std::span<const double> b_mn_sin = {});

}  // namespace mivo
