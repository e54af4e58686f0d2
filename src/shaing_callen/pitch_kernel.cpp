#include "shaing_callen/pitch_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "fieldline/fieldline_integrands.h"

namespace mivo {

void pitch_integrals(std::span<const double> weight, std::span<const double> b, std::span<const double> eta,
                     std::span<double> out) {
  const std::size_t n = b.size(), m = eta.size();
  double b_largest = 0.0;
  for (const double value : b) b_largest = std::max(b_largest, value);
  for (std::size_t j = 0; j < m && n > 0; ++j) (void)calc_lambda_squared(b_largest, eta[j]);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(m), 0.0);
  double* sums = out.data();
  const double* pitches = eta.data();
  for (std::size_t k = 0; k < n; ++k) {
    const double c = weight[k] / (b[k] * b[k]);
    const double b_k = b[k];
    // 1 - eta_j*B_k >= 1 - eta_j*max B >= 0, checked above; the max() only
    // keeps a rounding below zero out of the square root.
    for (std::size_t j = 0; j < m; ++j) sums[j] += c * std::sqrt(std::max(0.0, 1.0 - pitches[j] * b_k));
  }
}

}  // namespace mivo
