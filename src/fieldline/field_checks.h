// Plausibility test of a field before a flock is built on it: the origin
// theta = phi = 0 must be the minimum of B, as the construction of the flock
// assumes (the minimum contour through the origin labels the field lines).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "field/field_base.h"

namespace mivo {

// True when B at the origin is suspected not to be its minimum: no local
// minimum in the well around the origin along the line theta = pi*phi, or B
// at the origin more than 30% of the B range above the lowest minimum found
// there, beyond the estimated errors. symmetry_violation, when given, widens
// the error of B at the origin by that fraction of B.
//
// The explanatory lines of a true result are printed, or, when report is
// given, appended to it instead (so that a caller can hand them on together
// with its own lines). m_pol*pi - n_tor close to zero is fatal.
bool suspect_omnigenous_origin_not_minimum(const field_t& field, double m_pol, double n_tor,
                                           std::optional<double> symmetry_violation = std::nullopt,
                                           std::vector<std::string>* report = nullptr);

}  // namespace mivo
