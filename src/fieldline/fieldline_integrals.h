// The four integrals of a field line between its two (moved) maxima.
#pragma once

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"

namespace mivo {

// Sets radial_drift, integral_lambda_b_over_b_squared,
// integral_one_over_b_squared and integral_nabla_s_over_b_squared of the line,
// integrating from phi_max(1) to phi_max(2) with eta = the line's eta_b.
void calc_fieldline_integrals(const field_t& field, fieldline_t& fieldline);

// The same four integrals as sums over one fixed node set of the line
// (line_quadrature.h), chosen so that each reaches the tolerance of the
// adaptive integrals (the drift its absolute tolerance of the line's natural
// scale). Returns the node set with B at its nodes as its one probe, for the
// later integrals over the same line.
line_nodes calc_fieldline_integrals_on_nodes(const field_t& field, fieldline_t& fieldline);

}  // namespace mivo
