/*
 * Resolves the path of the VMEC file, resets the state to its load values, and reaches the
 * process-wide state through the default equilibrium, from which stevvo reads.
 */
#include "vmec/wout_data.h"

#include "vmec/vmec_equilibrium.h"

namespace mivo {

std::string vmec_settings::vmec_file_path() const {
  std::string path = netcdffile;
  while (!path.empty() && path.back() == ' ') path.pop_back();
  // A name of only blanks, such as "  ", is stripped to empty and opens "wout.nc".
  return path.empty() ? std::string("wout.nc") : path;
}

void wout_data_state::reset() { *this = wout_data_state{}; }

wout_data_state& wout_data() { return default_vmec_equilibrium().vmec; }

void stevvo(double& rbig, std::int32_t& nper) {
  const wout_data_state& vmec = wout_data();
  rbig = 100.0 * vmec.rmajor;
  nper = vmec.nper;
}

}  // namespace mivo
