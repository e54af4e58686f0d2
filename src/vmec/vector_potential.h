// The radial grid and the toroidal covariant vector potential A_phi(s) of the
// splined VMEC equilibrium. A_theta = torflux*s.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vmec/state_array.h"

namespace mivo {

struct vector_potential_state {
  std::int32_t ns = 0;   // number of flux surfaces (rho and s nodes)
  double hs = 0;         // step of the s grid; also the step of the rho splines
  double torflux = 0;    // toroidal flux at the boundary, G cm^2
  std::int32_t ns_a = 0;  // degree of the pieces of sa_phi as built
  // sa_phi(k, i), k = 0 .. ns_a, node i = 1 .. ns: on [s_i, s_i + hs]
  // A_phi(s) = sum_k sa_phi(k, i) (s - s_i)^k. Absent until built.
  state_array sa_phi;

  std::size_t sa_phi_index(std::int32_t k, std::int32_t i) const {
    return static_cast<std::size_t>(k) +
           static_cast<std::size_t>(ns_a + 1) * static_cast<std::size_t>(i - 1);
  }

  void reset();
};

// The process-wide state (part of the default equilibrium).
vector_potential_state& vector_potential();

}  // namespace mivo
