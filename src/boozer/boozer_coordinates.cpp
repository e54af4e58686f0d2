/*
 * Maps a 1-based (component, surface) pair into the flat s_bcovar_tp_b vector with the middle
 * index fixed at 1. Each surface holds a column of 2*(ns_s_b+1) values.
 */
#include "boozer/boozer_coordinates.h"

#include <cstddef>

namespace mivo {

namespace {

// Example: ns_s_b = 5 gives 12 values per surface, so (2, 3) lands at 1 + 12*2 = 25.
std::size_t bcovar_index(const boozer_coordinates& grid, std::int32_t component, std::int32_t surface) {
  const auto rows = static_cast<std::size_t>(2 * (grid.ns_s_b + 1));
  return static_cast<std::size_t>(component - 1) + rows * static_cast<std::size_t>(surface - 1);
}

}  // namespace

double& boozer_coordinates::bcovar(std::int32_t component, std::int32_t surface) {
  return s_bcovar_tp_b[bcovar_index(*this, component, surface)];
}

double boozer_coordinates::bcovar(std::int32_t component, std::int32_t surface) const {
  return s_bcovar_tp_b[bcovar_index(*this, component, surface)];
}

}  // namespace mivo
