// Reading of a VMEC equilibrium into the arrays that new_allocate_vmec_stuff
// created: unit conversion to centimetres and G cm^2, lambda moved from the
// half grid of the file to the full grid, and the major-radius fallback.
#pragma once

#include "vmec/wout_data.h"

namespace mivo {

// Fills the arrays of `vmec` and sets torflux, the toroidal flux at the
// boundary. Values that no equilibrium can have (non-finite amplitudes or
// iota, a flux that does not grow from the axis, mode numbers that are not
// moderate integers) end the process with a message naming the variable.
void vmecin(wout_data_state& vmec, double& torflux);

// The same on the process-wide state, torflux going to the vector potential state (vector_potential.h).
void vmecin();

}  // namespace mivo
