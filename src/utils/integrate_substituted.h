// Quadrature of integrands that behave like a square root, or an inverse
// square root, of the distance to either end of the interval.
#pragma once

#include <cmath>
#include <optional>

#include "utils/integrate.h"

namespace mivo {

// The integral of f from a to b (a <= b). The substitutions x = a + u^2 on the
// lower half and x = b - u^2 on the upper half turn sqrt-type end behaviour,
// including integrable 1/sqrt singularities, into smooth integrands that
// vanish at u = 0; each half is one integrate_1d call, the lower one first.
// a = b gives 0; a > b is a fatal error. An absolute tolerance, when given,
// is shared equally by the two halves. Not re-entrant (see integrate_1d).
double integrate_1d_substituted(integrand_ref f, double a, double b, double absolute_tolerance = 0.0);

// The same for an integrand known at compile time (a lambda, say), which the
// substituted halves then call directly: the form for integrands evaluated
// millions of times.
template <class F>
double integrate_1d_substituted_direct(const F& f, double a, double b, double absolute_tolerance = 0.0);

namespace detail {

// Checks the limits; the half-width in u of the two substituted halves, or
// nothing for an empty interval.
std::optional<double> substituted_half_width(double a, double b);

// Hands one substituted half to the integrator as its own C callback, so that
// each evaluation costs one indirect call into the half.
template <class Half>
double integrate_half(const Half& half, double u_max, double absolute_tolerance) {
  constexpr auto call = [](double u, void* context) { return (*static_cast<const Half*>(context))(u); };
  return integrate_1d_callback(call, const_cast<Half*>(&half), 0.0, u_max, absolute_tolerance);
}

}  // namespace detail

template <class F>
double integrate_1d_substituted_direct(const F& f, double a, double b, double absolute_tolerance) {
  // An empty interval integrates to 0 without sampling f: the quadrature
  // rule on a zero-width interval still evaluates its centre, where an
  // integrand singular at the end would give 0*inf = NaN.
  const std::optional<double> u_max = detail::substituted_half_width(a, b);
  if (!u_max) return 0.0;
  // dx = 2u du below the midpoint, dx = -2u du (with reversed orientation)
  // above it; the factor u cancels a 1/sqrt singularity at the end.
  const auto lower_half = [&f, a](double u) { return f(a + u * u) * 2.0 * u; };
  const auto upper_half = [&f, b](double u) { return f(b - u * u) * 2.0 * u; };
  const double lower = detail::integrate_half(lower_half, *u_max, 0.5 * absolute_tolerance);
  const double upper = detail::integrate_half(upper_half, *u_max, 0.5 * absolute_tolerance);
  return lower + upper;
}

}  // namespace mivo
