// Sizing and release of the arrays of the VMEC state.
#pragma once

#include "vmec/wout_data.h"

namespace mivo {

// Reads the sizes ("lmns") and the scalars "nfp" and "Rmajor_p" of the file
// named by the settings and creates every array. A file that cannot be opened
// ends the process with three lines (message, netCDF text, path).
void new_allocate_vmec_stuff(wout_data_state& vmec);
void new_allocate_vmec_stuff();

// Releases every array; releasing an absent one ends the process.
void new_deallocate_vmec_stuff(wout_data_state& vmec);
void new_deallocate_vmec_stuff();

}  // namespace mivo
