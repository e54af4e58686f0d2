// Periodic weights of the deviation sums over the label modes.
//
// The argument is the phase iota_p*k that mode k of a per-line quantity
// gains over one toroidal transit; both weights are odd and 2*pi-periodic in
// it and vanish at multiples of pi.
#pragma once

namespace mivo {

// Sawtooth 0.3*(w - (pi/2)*sign(w)), w the argument wrapped into [-pi, pi).
double s_a(double x);

// Square wave 2*sign(w), i.e. 2*sign(sin x) away from multiples of pi.
double s_b(double x);

}  // namespace mivo
