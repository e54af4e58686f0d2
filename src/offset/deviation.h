// Deviation of a flock's field from omnigenity.
//
// In an omnigenous field the bounce-averaged radial drift vanishes on every
// field line. Expanded over the field-line label, the radial drift of the
// lines (odd in the label for a stellarator-symmetric field) couples to the
// variation of the lines' aspect ratio and of their boundary pitch (both
// even): the weighted sums of these mode products are the deviations A and B
// that feed the offset coefficients Lambda_A and Lambda_B.
#pragma once

#include "fieldline/fieldline_labels.h"
#include "fieldline/fieldline_records.h"

namespace mivo {

// True when the set has noticeable sine content: relative to the cosine
// content (ratio above 1e-3) when that exceeds 1e-8, else absolutely (above
// 1e-8). Thresholds are single-precision literals.
bool has_sin_modes(const modes_t& modes);

// Deviations A and B of the flock. Sine content in delta_aspect_ratio or
// delta_eta is a failed sanity check (counted once for both); a part of
// either sum that should vanish by symmetry but does not is a warning.
void calc_deviation(const flock_of_fieldlines_t& flock, double& deviation_a, double& deviation_b);

}  // namespace mivo
