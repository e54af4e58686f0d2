/*
 * Evaluates a line's theta for many phi through its scalar form, stopping at the shorter of the
 * two spans.
 */
#include "fieldline/fieldline_records.h"

#include <cstddef>

namespace mivo {

void fieldline_t::get_theta_array(std::span<const double> phi, std::span<double> theta) const {
  const std::size_t n = phi.size() < theta.size() ? phi.size() : theta.size();
  for (std::size_t i = 0; i < n; ++i) theta[i] = get_theta_scalar(phi[i]);
}

}  // namespace mivo
