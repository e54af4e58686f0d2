/*
 * Resets each part of an equilibrium to its defaults and holds the process-wide equilibrium whose
 * spline state vmec_splines returns.
 */
#include "vmec/vmec_equilibrium.h"

namespace mivo {

void vmec_spline_state::reset() { *this = vmec_spline_state{}; }

void vmec_equilibrium::reset() {
  vmec.reset();
  potential.reset();
  splines.reset();
}

vmec_equilibrium& default_vmec_equilibrium() {
  // A function-local static is built on the first call, once, even when several threads call at
  // the same time.
  static vmec_equilibrium equilibrium;
  return equilibrium;
}

vmec_spline_state& vmec_splines() { return default_vmec_equilibrium().splines; }

}  // namespace mivo
