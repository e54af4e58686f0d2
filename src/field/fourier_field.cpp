/*
 * Builds a field on one flux surface from a list of Fourier modes and evaluates it through a
 * spline. fourier_field_init checks the inputs, stores nfp, n_grid and the covariant components,
 * and takes mn_max from the mode numbers. It then sums B on a grid with synthesize_b and fits a
 * periodic quintic spline over one poloidal turn and one field period. Every evaluation method
 * first calls require_initialized, which stops the process unless fourier_field_init has filled
 * the spline, and then reads only that spline.
 */
#include "field/fourier_field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "utils/interrupt.h"
#include "utils/utils.h"

namespace mivo {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// Largest |value| of a list, starting from the smallest 32-bit integer so that
// an empty list contributes nothing. |INT32_MIN| saturates instead of overflowing.
std::int32_t largest_magnitude(std::span<const std::int32_t> values, std::int32_t start) {
  std::int64_t largest = start;
  for (const std::int32_t value : values) largest = std::max(largest, std::abs(static_cast<std::int64_t>(value)));
  // The int64 running maximum lets |INT32_MIN| = 2^31 be represented before it is clamped. For
  // example, values {-3, 2} with start INT32_MIN give 3.
  return static_cast<std::int32_t>(std::min<std::int64_t>(largest, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::vector<double> synthesize_b(std::span<const std::int32_t> m, std::span<const std::int32_t> n,
                                 std::span<const double> b_mn, double nfp, std::int32_t n_grid,
                                 std::span<const double> b_mn_sin) {
  const auto size = static_cast<std::size_t>(n_grid);
  std::vector<double> theta(size), phi(size);
  // The theta grid spans one poloidal turn and the phi grid one field period, matching the spline
  // domain set in fourier_field_init.
  linspace(0.0, two_pi, n_grid, theta);
  linspace(0.0, two_pi / nfp, n_grid, phi);

  // cos(m theta - n nfp phi) = cos(m theta) cos(n nfp phi) + sin(m theta) sin(n nfp phi):
  // 4 n_grid sines and cosines per mode instead of n_grid^2 cosines.
  std::vector<double> cos_m(size), sin_m(size), cos_n(size), sin_n(size);
  // b is zero-initialised because every mode adds into it. Entry j*size + i holds theta[i] at
  // phi[j], so theta runs fastest.
  std::vector<double> b(size * size, 0.0);
  for (std::size_t k = 0; k < b_mn.size(); ++k) {
    const double m_k = static_cast<double>(m[k]);
    const double n_nfp = static_cast<double>(n[k]) * nfp;
    for (std::size_t i = 0; i < size; ++i) {
      cos_m[i] = std::cos(m_k * theta[i]);
      sin_m[i] = std::sin(m_k * theta[i]);
      cos_n[i] = std::cos(n_nfp * phi[i]);
      sin_n[i] = std::sin(n_nfp * phi[i]);
    }
    // A sine amplitude adds b_s sin(m theta - n nfp phi)
    // = b_s (sin(m theta) cos(n nfp phi) - cos(m theta) sin(n nfp phi)).
    const double b_sin = b_mn_sin.empty() ? 0.0 : b_mn_sin[k];
    for (std::size_t j = 0; j < size; ++j) {
      // Checked once per column, so a long synthesis over a large grid can still be interrupted.
      check_for_interrupt();
      // Expanding b_c cos(a - b) + b_s sin(a - b) gives cos a (b_c cos b - b_s sin b) + sin a (b_c
      // sin b + b_s cos b), with a = m theta and b = n nfp phi. These two weights are the
      // brackets.
      const double cos_weight = b_mn[k] * cos_n[j] - b_sin * sin_n[j];
      const double sin_weight = b_mn[k] * sin_n[j] + b_sin * cos_n[j];
      double* column = &b[j * size];
      for (std::size_t i = 0; i < size; ++i) column[i] += cos_weight * cos_m[i] + sin_weight * sin_m[i];
    }
  }
  return b;
}

void fourier_field_init(fourier_field_t& self, std::span<const std::int32_t> m,
                        std::span<const std::int32_t> n, std::span<const double> b_mn,
                        double b_theta_covariant, double b_phi_covariant,
                        std::optional<std::int32_t> nfp, std::optional<std::int32_t> n_grid,
                        std::span<const double> b_mn_sin) {
  self.b_theta_covariant = b_theta_covariant;
  self.b_phi_covariant = b_phi_covariant;

  // nfp is checked before it becomes the divisor of the phi period. n_grid must be at least 2 so
  // that each axis has an interval.
  if (nfp && *nfp < 1) fatal({message_line("Error: nfp must be positive!")}, failure_kind::input);
  self.nfp = nfp ? static_cast<double>(*nfp) : 1.0;
  if (n_grid && *n_grid < 2) fatal({message_line("Error: n_grid must be at least 2!")}, failure_kind::input);
  self.n_grid = n_grid ? *n_grid : 200;

  // The synthesis reads m_k and n_k for every amplitude: the lists must match.
  if (m.size() != b_mn.size() || n.size() != b_mn.size()) {
    fatal({message_line("Error: m, n and b_mn must have the same length!"),
           message_line("len(m) =", static_cast<std::int64_t>(m.size()),
                        " len(n) =", static_cast<std::int64_t>(n.size()),
                        " len(b_mn) =", static_cast<std::int64_t>(b_mn.size()))},
          failure_kind::input);
  }
  if (!b_mn_sin.empty() && b_mn_sin.size() != b_mn.size()) {
    fatal({message_line("Error: the sine amplitudes must match b_mn in length!"),
           message_line("len(b_mn) =", static_cast<std::int64_t>(b_mn.size()),
                        " len(b_mn_sin) =", static_cast<std::int64_t>(b_mn_sin.size()))});
  }
  // The result is the largest |m| or |n| over both lists, e.g. m = {0, 1, -4} and n = {0, 2} give
  // 4.
  self.mn_max = largest_magnitude(n, largest_magnitude(m, std::numeric_limits<std::int32_t>::min()));

  const std::vector<double> b = synthesize_b(m, n, b_mn, self.nfp, self.n_grid, b_mn_sin);
  // Both axes use order 5 and are periodic, so B joins smoothly across theta = 2*pi and across the
  // end of the field period.
  construct_splines_2d({0.0, 0.0}, {two_pi, two_pi / self.nfp}, b, {self.n_grid, self.n_grid}, {5, 5},
                       {true, true}, self.spline);
  self.initialized = true;
}

void fourier_field_t::require_initialized(const char* stop_message) const {
  if (!initialized) stop(stop_message);
  // `initialized` can be written from Python without a spline behind it.
  if (spline.coeff.empty()) {
    // The message prefix runs up to the first colon. For example, "compute_B_and_dB_dx: ..." keeps
    // "compute_B_and_dB_dx".
    stop(std::string(stop_message, std::string_view(stop_message).find(':')) +
         ": fourier_field_t is marked initialized but holds no spline (call fourier_field_init)");
  }
}

double fourier_field_t::compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const {
  require_initialized("compute_B_and_dB_dx: fourier_field_t not initialized");
  double b = 0;
  std::array<double, 2> gradient{};
  evaluate_splines_2d_der(spline, {theta, phi}, b, gradient);
  // The model has no radial information, so dB/ds is reported as 0.
  db_dx = {0.0, gradient[0], gradient[1]};
  return b;
}

// The value alone: the same Horner recurrence as the value of
// compute_b_and_db_dx, without the gradient.
double fourier_field_t::compute_b_mod(double theta, double phi) const {
  require_initialized("compute_B_and_dB_dx: fourier_field_t not initialized");
  double b = 0;
  evaluate_splines_2d(spline, {theta, phi}, b);
  return b;
}

b_mod_evaluator fourier_field_t::prepare_b_mod() const {
  require_initialized("compute_B_and_dB_dx: fourier_field_t not initialized");
  // The spline is checked once here, so the per-point functions below call only the value
  // evaluators.
  check_splines_2d(spline);
  return {[](const void* spline, double theta, double phi) {
            return evaluate_splines_2d_value(*static_cast<const SplineData2D*>(spline), theta, phi);
          },
          &spline,
          // Many points through the many-point evaluator, which overlaps the
          // fetch of one cell with the arithmetic of the previous one.
          [](const void* spline, const double* theta, const double* phi, double* b, std::size_t n) {
            // The buffer is kept per thread and reused across calls. theta and phi are copied into
            // interleaved pairs before b is written, which keeps the result correct when b is the
            // theta array itself.
            thread_local std::vector<double> points;
            points.resize(2 * n);
            for (std::size_t i = 0; i < n; ++i) {
              points[2 * i] = theta[i];
              points[2 * i + 1] = phi[i];
            }
            evaluate_splines_2d_many(*static_cast<const SplineData2D*>(spline), points, std::span<double>(b, n));
          }};
}

double fourier_field_t::compute_b_sqrtg_db_dx(double, double, double&, std::array<double, 3>&) const {
  require_initialized("compute_B_sqrtg_dB_dx: fourier_field_t not initialized");
  // This always ends the process, because the model has no Jacobian to return.
  fatal({message_line("fourier_field_t does not provide sqrtg. Use compute_B_mod or compute_B_and_dB_dx instead!")});
}

double fourier_field_t::rel_accuracy_b() const {
  // For example, mn_max = 10 and n_grid = 200 give x = 0.05 and an accuracy of x^6 = 1.5625e-8.
  const double x = static_cast<double>(mn_max) / static_cast<double>(n_grid);
  const double x_cubed = x * x * x;
  return x_cubed * x_cubed;
}

covariant_components fourier_field_t::get_covariant_components() const {
  require_initialized("get_covariant_components: fourier_field_t not initialized");
  return {b_theta_covariant, b_phi_covariant};
}

double fourier_field_t::compute_nabla_s(double, double) const {
  require_initialized("compute_nabla_s: fourier_field_t not initialized");
  // With no radial information, |grad s| is fixed at 1.
  return 1.0;
}

std::unique_ptr<field_t> fourier_field_t::clone() const { return std::make_unique<fourier_field_t>(*this); }

}  // namespace mivo
