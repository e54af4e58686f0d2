// Weights of Lagrange interpolation on a few non-equidistant nodes, and a
// binary search in a sorted table.
#pragma once

#include <cstdint>
#include <span>

namespace mivo {

// Weights at x of the Lagrange interpolant through nodes xp[0 .. n-1]:
// coef(0, i) for the value and, when k >= 1, coef(1, i) for the first
// derivative. coef is (0:k, 1:n) column-major, the k+1 values of one node
// contiguous; rows 2 .. k are left as they were. Coincident nodes divide by
// zero.
void plag_coeff(std::int32_t n, std::int32_t k, double x, std::span<const double> xp,
                std::span<double> coef);

// Index i with p(i-1) <= v < p(i) in the non-decreasing table p(lo .. hi),
// held as table[0] = p(lo) .. table[hi-lo] = p(hi). A value at or below p(lo)
// gives lo + 1, at or above p(hi) gives hi.
std::int32_t binsrc(std::span<const double> table, std::int32_t lo, std::int32_t hi, double v);

}  // namespace mivo
