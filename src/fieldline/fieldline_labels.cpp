#include "fieldline/fieldline_labels.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "utils/diophantine.h"
#include "utils/error_handling.h"
#include "utils/fourier.h"
#include "utils/utils.h"

namespace mivo {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
// Default tolerance of is_multiple_of_2pi: 0.03 as a single-precision literal.
constexpr double default_2pi_tolerance = static_cast<double>(0.03f);  // 0.029999999329447746

}  // namespace

// Along a line the contour phase M*theta - N*phi advances at the rate
// d = iota*M - N per unit phi; the label xi_0 of the line advances by iota_p
// per toroidal transit. d = 0 means the line never leaves its contour.
double calc_iota_p(double iota, double m_pol, double n_tor, double nfp) {
  const double d = iota * m_pol - n_tor;
  if (std::abs(d) < 1e-10) stop("iota*M_pol - N_tor must not be zero (resonant)!", failure_kind::input);
  const double e = m_pol * m_pol + n_tor * n_tor;
  if (e < 1e-10) stop("M_pol**2 + N_tor**2 must not be zero!", failure_kind::input);
  const double sign_d = std::signbit(d) ? -1.0 : 1.0;
  return sign_d * pi / e * (m_pol + nfp * (n_tor * iota + m_pol) / d);
}

namespace {

// calc_iota_p solved for iota on one branch: y = (M^2 + N^2)*iota_p/pi
// equals M + nfp*(N*iota + M)/d for d = iota*M - N > 0 and the negative of
// it for d < 0.
double iota_on_branch(double iota_p, double m_pol, double n_tor, double nfp, bool d_positive) {
  const double y = (m_pol * m_pol + n_tor * n_tor) * iota_p / pi;
  if (d_positive) return (n_tor * (y - m_pol) + nfp * m_pol) / (m_pol * (y - m_pol) - nfp * n_tor);
  const double y_other = -y - m_pol;
  return (n_tor * y_other + nfp * m_pol) / (m_pol * y_other - nfp * n_tor);
}

}  // namespace

// The d > 0 branch is tried first and replaced when its iota gives d < 0.
// iota_p does not always fix iota: for M = 1, N = 0 every iota in
// (-nfp/2, 0) shares its iota_p with a positive iota, and this rule returns
// the positive one. Callers that know the side of the resonance use the
// overload below.
double calc_iota(double iota_p, double m_pol, double n_tor, double nfp) {
  const double iota = iota_on_branch(iota_p, m_pol, n_tor, nfp, true);
  if (iota * m_pol - n_tor < 0.0) return iota_on_branch(iota_p, m_pol, n_tor, nfp, false);
  return iota;
}

double calc_iota(double iota_p, double m_pol, double n_tor, double nfp, double side_of_resonance) {
  return iota_on_branch(iota_p, m_pol, n_tor, nfp, side_of_resonance > 0.0);
}

void get_labels(std::int32_t max_n_fieldlines, double iota, double m_pol, double n_tor, double nfp,
                std::vector<double>& xi_0, double& iota_out) {
  if (!xi_0.empty()) fatal({message_line("Error in get_labels: xi_0 is already allocated")});

  const double iota_p = calc_iota_p(iota, m_pol, n_tor, nfp);
  // With iota_p = 2pi*p/q a shift of every label by iota_p maps a set of
  // n = k*q equally spaced labels onto itself.
  const fraction ratio = rational_approx(iota_p / two_pi, max_n_fieldlines);
  // The rationalised iota lies on the same side of the resonance as iota:
  // iota_p alone does not tell the side when iota*M - N < 0.
  iota_out = calc_iota(two_pi * ratio.numerator / ratio.denominator, m_pol, n_tor, nfp, iota * m_pol - n_tor);

  const std::int32_t n = max_n_fieldlines - max_n_fieldlines % ratio.denominator;
  // linspace rejects n < 2 with its own message before it writes anything.
  xi_0.resize(n >= 2 ? static_cast<std::size_t>(n) : 0);
  linspace(0.0, two_pi, n, xi_0, false);
}

void allocate_modes(modes_t& modes, std::int32_t m) {
  const std::size_t size = m > 0 ? static_cast<std::size_t>(m) : 0;
  modes.cos_coeffs.assign(size, 0.0);
  modes.sin_coeffs.assign(size, 0.0);
  modes.mode_numbers.resize(size);
  for (std::size_t k = 0; k < size; ++k) modes.mode_numbers[k] = static_cast<double>(k);
}

void fourier_transform_over_label(const flock_of_fieldlines_t& flock, fieldline_modes_t& modes) {
  const std::size_t n = flock.fieldlines.size();
  const auto m = static_cast<std::int32_t>(n / 2 + 1);
  allocate_modes(modes.radial_drift, m);
  allocate_modes(modes.delta_eta, m);
  allocate_modes(modes.delta_aspect_ratio, m);

  std::vector<double> x(n);
  std::vector<double> y(n);
  const auto transform = [&](double shift, double fieldline_t::*quantity, modes_t& set) {
    for (std::size_t k = 0; k < n; ++k) {
      x[k] = flock.fieldlines[k].xi_0 - shift;
      y[k] = flock.fieldlines[k].*quantity;
    }
    real_ft(x, y, set.cos_coeffs, set.sin_coeffs);
  };
  transform(0.0, &fieldline_t::radial_drift, modes.radial_drift);
  transform(0.0, &fieldline_t::delta_aspect_ratio, modes.delta_aspect_ratio);
  // delta_eta is expanded on the label grid shifted back by the label
  // advance iota_p.
  transform(flock.iota_p, &fieldline_t::delta_eta, modes.delta_eta);
}

bool is_multiple_of_2pi(double x, std::optional<double> tol) {
  const double tolerance = tol.value_or(default_2pi_tolerance);
  const double r = std::fmod(x, two_pi);
  return std::abs(r) < tolerance || std::abs(std::abs(r) - two_pi) < tolerance;
}

}  // namespace mivo
