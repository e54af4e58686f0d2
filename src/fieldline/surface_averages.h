// Flux-surface averages from the per-line integrals of a finished flock.
//
// Every field line covers the stretch of the surface between two maxima of B,
// and the lines are equally spaced in their label xi_0. With the Boozer
// Jacobian proportional to 1/B^2, the surface average of a quantity A is
//   <A> = sum_k int A/B^2 dphi / sum_k int 1/B^2 dphi,
// each sum taken over the lines and scaled by the label spacing.
#pragma once

#include "fieldline/fieldline_records.h"

namespace mivo {

struct surface_average_t {
  double normalization = 0;  // dxi * sum_k int 1/B^2 dphi, the normalising sum
  double b_squared = 0;      // <B^2>
  double lambda_b = 0;       // <sqrt(1 - eta_b*B)>
  double nabla_s = 0;        // <|grad s|>
};

// Fills the four averages from the lines of the flock (at least two). A zero
// normalisation, non-positive <lambda_b> or <B^2>, or a NaN <|grad s|> is
// fatal; the record may hold partial results when that happens. The caller's
// floating-point exception flags are left as they were.
void calc_surface_averages(const flock_of_fieldlines_t& flock, surface_average_t& averages);

}  // namespace mivo
