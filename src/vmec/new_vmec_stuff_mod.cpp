/*
 * Reaches the VMEC state held by the default equilibrium and derives the equilibrium file's path
 * from the blank-padded name setting.
 */
#include "vmec/new_vmec_stuff_mod.h"

#include "vmec/vmec_equilibrium.h"

namespace mivo {

std::string vmec_settings::vmec_file_path() const {
  std::string path = netcdffile;
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path.empty() ? std::string("wout.nc") : path;
}

void new_vmec_stuff_state::reset() { *this = new_vmec_stuff_state{}; }

new_vmec_stuff_state& new_vmec_stuff() { return default_vmec_equilibrium().vmec; }

void stevvo(double& rbig, std::int32_t& nper) {
  const new_vmec_stuff_state& vmec = new_vmec_stuff();
  // rmajor 1.5 gives rbig 150.
  rbig = 100.0 * vmec.rmajor;
  nper = vmec.nper;
}

}  // namespace mivo
