// Rational approximation by continued fractions, greatest common divisor and
// least common multiple of 32-bit integers.
#pragma once

#include <cstdint>

namespace mivo {

struct fraction {
  std::int32_t numerator;
  std::int32_t denominator;  // always at least 1
};

// The last continued-fraction convergent p/q of x with q <= max_denom; the
// sign of x (its sign bit) goes to the numerator. Semiconvergents are not
// considered, so this is not always the best approximation with a bounded
// denominator. max_denom < 1 stops the process; |x| must fit a 32-bit integer.
fraction rational_approx(double x, std::int32_t max_denom);

// Greatest common divisor of |a| and |b|; gcd(a, 0) = |a|, gcd(0, 0) = 0.
std::int32_t gcd(std::int32_t a, std::int32_t b);

// Least common multiple |a/gcd(a, b) * b|, never negative; 0 when a or b is 0.
std::int32_t lcm(std::int32_t a, std::int32_t b);

}  // namespace mivo
