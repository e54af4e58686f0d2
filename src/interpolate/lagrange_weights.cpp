#include "interpolate/lagrange_weights.h"

#include <cstddef>
#include <vector>

namespace mivo {

namespace {

// Value weights: c(0, i) = prod_{j != i} (x - x_j)/(x_i - x_j), accumulated in
// increasing j.
void value_weights(std::int32_t n, std::int32_t rows, double x, std::span<const double> xp,
                   std::span<double> coef) {
  for (std::int32_t i = 0; i < n; ++i) {
    double c = 1.0;
    for (std::int32_t j = 0; j < n; ++j) {
      if (j != i) c = (x - xp[j]) * c / (xp[i] - xp[j]);
    }
    coef[static_cast<std::size_t>(i * rows)] = c;
  }
}

// Derivative weights: d/dx of the j-th basis polynomial,
// sum_{l != j} 1/(x_j - x_l) prod_{m != j, l} (x - x_m)/(x_j - x_m), formed by
// scaling one partial product per l at once.
void derivative_weights(std::int32_t n, std::int32_t rows, double x, std::span<const double> xp,
                        std::span<double> coef) {
  std::vector<double> w(static_cast<std::size_t>(n));
  for (std::int32_t j = 0; j < n; ++j) {
    w.assign(w.size(), 1.0);
    w[static_cast<std::size_t>(j)] = 0.0;
    for (std::int32_t m = 0; m < n; ++m) {
      if (m == j) continue;
      const double gap = xp[j] - xp[m];
      for (std::int32_t l = 0; l < n; ++l) {
        double& wl = w[static_cast<std::size_t>(l)];
        wl = (l == m) ? wl / gap : (x - xp[m]) / gap * wl;
      }
    }
    double sum = 0.0;
    for (double wl : w) sum += wl;
    coef[static_cast<std::size_t>(j * rows + 1)] = sum;
  }
}

}  // namespace

void plag_coeff(std::int32_t n, std::int32_t k, double x, std::span<const double> xp,
                std::span<double> coef) {
  if (n < 1) return;
  const std::int32_t rows = k + 1;
  value_weights(n, rows, x, xp, coef);
  if (k == 0) return;
  derivative_weights(n, rows, x, xp, coef);
}

std::int32_t binsrc(std::span<const double> table, std::int32_t lo, std::int32_t hi, double v) {
  auto p = [&](std::int32_t i) { return table[static_cast<std::size_t>(i - lo)]; };
  std::int32_t a = lo;
  std::int32_t b = hi;
  for (std::int32_t step = 0; step < hi - lo; ++step) {
    const std::int32_t m = a + (b - a) / 2;
    if (p(m) <= v) {
      a = m;
    } else {
      b = m;
    }
    if (a + 1 == b) break;
  }
  return p(lo) < v ? b : lo + 1;
}

}  // namespace mivo
