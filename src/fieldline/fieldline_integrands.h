// Integrands along field lines, as functions of a field and a point
// (theta, phi) on the surface. lambda = sqrt(1 - eta*B) is the pitch parameter.
#pragma once

#include "field/field_base.h"

namespace mivo {

// lambda^2 = 1 - B*eta; a negative value is fatal.
double calc_lambda_squared(double b, double eta);
double b_squared(const field_t& field, double theta, double phi);
double nabla_s_over_b_squared(const field_t& field, double theta, double phi);
double lambda_over_b_squared(const field_t& field, double theta, double phi, double eta);
// The same from a value of B already at hand.
double lambda_over_b_squared(double b, double eta);
double local_radial_drift(const field_t& field, double theta, double phi, double eta);

}  // namespace mivo
