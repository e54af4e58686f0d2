/*
 * Resets the vector potential state to its defaults and reaches the default equilibrium's
 * instance.
 */
#include "vmec/vector_potential.h"

#include "vmec/vmec_equilibrium.h"

namespace mivo {

void vector_potential_state::reset() { *this = vector_potential_state{}; }

vector_potential_state& vector_potential() { return default_vmec_equilibrium().potential; }

}  // namespace mivo
