#include "utils/integrate_substituted.h"

#include <cmath>

#include "utils/error_handling.h"

namespace mivo {

std::optional<double> detail::substituted_half_width(double a, double b) {
  if (a > b) fatal({message_line("Error in integrate_1d_substituted: b < a")});
  if (a == b) return std::nullopt;
  // Both halves run over u in [0, u_max] and meet at the midpoint (a + b)/2.
  return std::sqrt((b - a) * 0.5);
}

double integrate_1d_substituted(integrand_ref f, double a, double b, double absolute_tolerance) {
  return integrate_1d_substituted_direct(f, a, b, absolute_tolerance);
}

}  // namespace mivo
