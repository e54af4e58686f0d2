// The maxima of B that can bound a field line, found with less work than
// find_maxima_along_fieldline.
//
// The same coarse scan finds the same candidates (so the same count of
// maxima and the same split verdict), but only the candidates that can still
// be chosen are refined: on each side of phi_0 those whose B, bounded from
// above by the coarse samples around them, can reach the best coarse value
// there within the tolerance of the choice (or, with an earlier choice
// given, those nearest to it). The refinement steps along the derivative of
// B (false position on dB/dphi from the coarse bracket) instead of shrinking
// 11-point grids on values of B: about ten derivatives per maximum instead
// of about two hundred values, to a position error of 1e-11 rad instead of
// the 1e-8 at which values of B stop being distinguishable. A bracket on
// which the derivative does not change sign is refined on the grids as
// before. The rule that chooses the bounding maxima among the refined ones is
// the one of make_fieldline.h, unchanged.
#pragma once

#include <array>
#include <optional>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"
#include "fieldline/make_fieldline.h"

namespace mivo {

// Width of the last bracket of the derivative steps (rad).
inline constexpr double maxima_resolution = 1e-11;

// Every candidate maximum of B along the line on the interval, in the order
// of the scan; those that cannot bound the line (tol: the relative tolerance
// of the choice; near: the earlier choice, if any) keep their coarse position
// and value, with the coarse bracket as error, and are flagged in `refined`.
struct contending_maxima {
  maxima_t maxima;
  std::vector<char> refined;  // 1 where the entry was refined
  // The refined entries alone, in scan order: what the choice picks from.
  maxima_t contenders() const;
};

contending_maxima find_contending_maxima(const field_t& field, const fieldline_t& fieldline,
                                         std::array<double, 2> interval, double tol,
                                         const std::optional<std::array<double, 2>>& near);

}  // namespace mivo
