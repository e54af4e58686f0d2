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

// The same test in its two steps, so that its search can run beside other
// work: what the search finds in the well around the origin (the lowest
// local minimum and the largest B along the line, each with its error
// estimate, and B at the origin), and the verdict on it.
struct origin_well {
  bool has_minimum = false;
  double b_min = 0.0, b_min_error = 0.0;
  double b_max = 0.0, b_max_error = 0.0;
  double b_origin = 0.0;
};

// The search; m_pol*pi - n_tor close to zero is fatal.
origin_well search_origin_well(const field_t& field, double m_pol, double n_tor);

// The verdict, with its lines printed or appended to report as above.
bool origin_not_minimum(const origin_well& well, std::optional<double> symmetry_violation,
                        std::vector<std::string>* report = nullptr);

}  // namespace mivo
