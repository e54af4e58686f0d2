// Bootstrap coefficients of a flock: closed formulas over its surface
// averages and deviations from omnigenity, each guarded by input checks whose
// failure is fatal (never softened by unsafe mode).
#pragma once

#include <cstdint>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"

namespace mivo {

// Critical collisionality nu*_crit (collisionality defined with the major
// radius r): the lower limit of validity of the asymptotic model.
double calc_nu_star_crit(const flock_of_fieldlines_t& flock, double r);

// Offset coefficients Lambda_A and Lambda_B from the deviations of the flock.
void calc_offset_coefficients(const flock_of_fieldlines_t& flock, double r, double dr_datheta, double& lambda_a,
                              double& lambda_b);

// dr/dA_theta = sign_sqrtg / (<|grad s|> * psi_tor_edge) for the effective
// radius; sign_sqrtg must be +1 or -1.
double calc_gradient_scaling_factor_r_eff(const flock_of_fieldlines_t& flock, double psi_tor_edge,
                                          std::int32_t sign_sqrtg);

// Finite-boundary-layer correction Lambda_S to the bootstrap current.
double calc_finite_boundary_layer_correction(const flock_of_fieldlines_t& flock, const field_t& field, double r,
                                             double dr_datheta);

}  // namespace mivo
