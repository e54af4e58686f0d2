#include "utils/diophantine.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "utils/error_handling.h"

namespace mivo {

fraction rational_approx(double x, std::int32_t max_denom) {
  if (max_denom < 1) stop("max_denom must be positive");
  double c = std::abs(x);
  // The integer part must be a 32-bit integer; NaN or infinite x would
  // otherwise never leave the loop.
  if (!(c < 2147483648.0)) stop("rational_approx: |x| must be finite and fit a 32-bit integer");

  // Convergents p/q and the one before, p_prev/q_prev, of the continued
  // fraction [a0; a1, a2, ...] of |x|. 64-bit arithmetic keeps the products
  // exact, so the bound test below sees the true next denominator.
  double a = std::trunc(c);
  std::int64_t p = static_cast<std::int64_t>(a);
  std::int64_t q = 1;
  std::int64_t p_prev = 1;
  std::int64_t q_prev = 0;
  constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
  while (!(std::abs(c - a) < 1e-12)) {
    c = 1.0 / (c - a);
    a = std::trunc(c);
    // With q >= 1 a partial quotient above max_denom makes the next
    // denominator exceed it as well.
    if (a > static_cast<double>(max_denom)) break;
    const std::int64_t quotient = static_cast<std::int64_t>(a);
    const std::int64_t q_next = quotient * q + q_prev;
    const std::int64_t p_next = quotient * p + p_prev;
    if (q_next > max_denom || p_next > int32_max) break;
    p_prev = p;
    q_prev = q;
    p = p_next;
    q = q_next;
  }
  const auto numerator = static_cast<std::int32_t>(p);
  return {std::signbit(x) ? -numerator : numerator, static_cast<std::int32_t>(q)};
}

std::int32_t gcd(std::int32_t a, std::int32_t b) {
  // 64-bit so that |INT32_MIN| is representable.
  std::int64_t x = std::llabs(a);
  std::int64_t y = std::llabs(b);
  while (y != 0) {
    const std::int64_t remainder = x % y;
    x = y;
    y = remainder;
  }
  return static_cast<std::int32_t>(x);
}

std::int32_t lcm(std::int32_t a, std::int32_t b) {
  const std::int32_t divisor = gcd(a, b);
  // lcm(0, 0) is 0 by convention, not a division by zero.
  if (divisor == 0) return 0;
  // Dividing first keeps the product small.
  return static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(a / divisor) * b));
}

}  // namespace mivo
