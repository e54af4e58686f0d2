// Which field lines a flock contains, and per-line quantities expanded over
// the field-line label xi_0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fieldline/fieldline_records.h"

namespace mivo {

// One set of Fourier modes over the label, m entries each.
struct modes_t {
  std::vector<double> cos_coeffs;    // a_0 ... a_(m-1)
  std::vector<double> sin_coeffs;    // b_0 ... b_(m-1)
  std::vector<double> mode_numbers;  // 0, 1, ..., m-1
};

struct fieldline_modes_t {
  modes_t radial_drift;        // over xi_0
  modes_t delta_eta;           // over xi_0 - iota_p
  modes_t delta_aspect_ratio;  // over xi_0
};

// Label advance iota_p of a line per toroidal transit, from iota and the
// contour numbers (m_pol, n_tor, nfp).
double calc_iota_p(double iota, double m_pol, double n_tor, double nfp);
// The iota that gives this iota_p (inverse of calc_iota_p). Where two iota
// on opposite sides of the resonance iota*M = N give the same iota_p, the
// one with iota*M - N > 0.
double calc_iota(double iota_p, double m_pol, double n_tor, double nfp);
// The iota that gives this iota_p on the side of the resonance whose sign
// side_of_resonance (iota*M - N of a nearby iota) gives: the exact inverse
// of calc_iota_p for either sign of iota.
double calc_iota(double iota_p, double m_pol, double n_tor, double nfp, double side_of_resonance);

// Labels of a flock: iota_p/2pi rationalised to p/q with q <= max_n_fieldlines,
// iota_out the transform that makes iota_p exactly 2pi*p/q, and xi_0 the
// largest multiple of q equally spaced labels on [0, 2pi). xi_0 must be empty
// on entry.
void get_labels(std::int32_t max_n_fieldlines, double iota, double m_pol, double n_tor, double nfp,
                std::vector<double>& xi_0, double& iota_out);

// (Re)creates the three arrays with m entries: zero amplitudes, mode numbers 0..m-1.
void allocate_modes(modes_t& modes, std::int32_t m);

// Transforms radial_drift, delta_eta and delta_aspect_ratio of a finished
// flock over the label (m = n/2 + 1 modes for n lines).
void fourier_transform_over_label(const flock_of_fieldlines_t& flock, fieldline_modes_t& modes);

// True when x is within tol of a multiple of 2pi (default tol 0.03 in single precision).
bool is_multiple_of_2pi(double x, std::optional<double> tol = std::nullopt);

}  // namespace mivo
