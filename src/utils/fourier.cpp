#include "utils/fourier.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>

#include "utils/error_handling.h"

namespace mivo {

namespace {

constexpr double two_pi = 6.283185307179586;
// The grid tolerances are single-precision literals widened to double.
constexpr double relative_grid_tolerance = static_cast<double>(1e-13f);  // 9.9999998245167e-14
constexpr double absolute_grid_tolerance = static_cast<double>(1e-14f);  // 9.9999998245167e-15

}  // namespace

void check_is_equidistant(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n < 2) return;
  const double first_step = x[1] - x[0];
  // Each grid value carries a rounding error of up to half an ulp of its
  // magnitude X, so a difference of two steps of an exact grid can be off by
  // up to 2 ulp <= 2 eps X. That is far above 1e-13 of the step when the grid
  // lies far from 0 (labels shifted back by a label advance of many turns):
  // the bound allows twice that rounding on top of the tolerance of the step.
  double magnitude = 0.0;
  for (const double value : x) magnitude = std::max(magnitude, std::abs(value));
  const double rounding = 4.0 * std::numeric_limits<double>::epsilon() * magnitude;
  const double bound = relative_grid_tolerance * std::abs(first_step) + absolute_grid_tolerance + rounding;
  bool passes = true;
  // Largest deviation for the message; NaN deviations do not count as larger.
  double largest = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double deviation = std::abs((x[i + 1] - x[i]) - first_step);
    // Written as "not below the bound" so that NaN fails too.
    if (!(deviation < bound)) passes = false;
    if (std::isnan(largest) || deviation > largest) largest = deviation;
  }
  if (!passes) fatal({message_line("Input x has to be equidistant!"), message_line("violation by ", largest)});
}

void check_has_correct_endpoints(std::span<const double> x) {
  const std::size_t n = x.size();
  const double span_required = (1.0 - 1.0 / static_cast<double>(n)) * two_pi;
  // An empty grid has no end points and cannot span anything.
  const double first = n > 0 ? x.front() : std::numeric_limits<double>::quiet_NaN();
  const double last = n > 0 ? x.back() : std::numeric_limits<double>::quiet_NaN();
  if (!(std::abs(span_required - (last - first)) < relative_grid_tolerance * span_required)) {
    fatal({message_line("Input x has wrong endpoints!"), message_line("actual: ", first, last),
           message_line("required: ", first, first + span_required)});
  }
}

void real_ft(std::span<const double> x, std::span<const double> y, std::span<double> a, std::span<double> b) {
  check_is_equidistant(x);
  check_has_correct_endpoints(x);

  const std::size_t n_samples = y.size();
  const std::size_t n_modes = n_samples / 2;
  const double x0 = x[0];
  const double h = x[1] - x[0];
  for (std::size_t k = 0; k <= n_modes; ++k) {
    const double wavenumber = static_cast<double>(k);
    // exp(-i k x_j) for x_j = x0 + j h, advanced by one complex product per
    // sample instead of one exponential per sample.
    std::complex<double> phase = std::exp(std::complex<double>(0.0, -wavenumber * x0));
    const std::complex<double> advance = std::exp(std::complex<double>(0.0, -wavenumber * h));
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n_samples; ++j) {
      sum += y[j] * phase;
      phase *= advance;
    }
    double cosine = k == 0 ? sum.real() : 2.0 * sum.real();
    double sine = k == 0 ? 0.0 : -2.0 * sum.imag();
    // For even N the highest mode alternates in sign from point to point: it
    // is counted once rather than twice, and its sine vanishes on the grid.
    if (k == n_modes && n_samples % 2 == 0) {
      cosine *= 0.5;
      sine = 0.0;
    }
    a[k] = cosine / static_cast<double>(n_samples);
    b[k] = sine / static_cast<double>(n_samples);
  }
}

}  // namespace mivo
