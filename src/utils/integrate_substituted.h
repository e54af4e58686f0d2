// Quadrature of integrands that behave like a square root, or an inverse
// square root, of the distance to either end of the interval.
#pragma once

#include "utils/integrate.h"

namespace mivo {

// The integral of f from a to b (a <= b). The substitutions x = a + u^2 on the
// lower half and x = b - u^2 on the upper half turn sqrt-type end behaviour,
// including integrable 1/sqrt singularities, into smooth integrands that
// vanish at u = 0; each half is one integrate_1d call, the lower one first.
// a = b gives 0; a > b is a fatal error. An absolute tolerance, when given,
// is shared equally by the two halves. Not re-entrant (see integrate_1d).
double integrate_1d_substituted(integrand_ref f, double a, double b, double absolute_tolerance = 0.0);

}  // namespace mivo
