#include "utils/integrate_substituted.h"

#include <cmath>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// Hands one substituted half to the integrator as its own C callback, so that
// each evaluation costs one indirect call into the half and one into f.
template <class Half>
double integrate_half(Half& half, double u_max, double absolute_tolerance) {
  constexpr auto call = [](double u, void* context) { return (*static_cast<Half*>(context))(u); };
  return detail::integrate_1d_callback(call, &half, 0.0, u_max, absolute_tolerance);
}

}  // namespace

double integrate_1d_substituted(integrand_ref f, double a, double b, double absolute_tolerance) {
  if (a > b) fatal({message_line("Error in integrate_1d_substituted: b < a")});
  // An empty interval integrates to 0 without sampling f: the quadrature
  // rule on a zero-width interval still evaluates its centre, where an
  // integrand singular at the end would give 0*inf = NaN.
  if (a == b) return 0.0;

  // Both halves run over u in [0, u_max] and meet at the midpoint (a + b)/2.
  const double u_max = std::sqrt((b - a) * 0.5);
  // dx = 2u du below the midpoint, dx = -2u du (with reversed orientation)
  // above it; the factor u cancels a 1/sqrt singularity at the end.
  auto lower_half = [f, a](double u) { return f(a + u * u) * 2.0 * u; };
  auto upper_half = [f, b](double u) { return f(b - u * u) * 2.0 * u; };
  const double lower = integrate_half(lower_half, u_max, 0.5 * absolute_tolerance);
  const double upper = integrate_half(upper_half, u_max, 0.5 * absolute_tolerance);
  return lower + upper;
}

}  // namespace mivo
