#include "offset/fit_functions.h"

#include <cmath>
#include <numbers>

namespace mivo {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
// Within this of a multiple of pi (remainder taken with the sign of x) both
// weights are 0: there the jump of the sawtooth and of the square wave sits,
// and the odd weight has no defined sign.
constexpr double zero_tolerance = 1e-15;

bool at_multiple_of_pi(double x) { return std::abs(std::fmod(x, pi)) < zero_tolerance; }

// x + pi reduced modulo 2*pi with the sign of the divisor, minus pi: the
// angle in [-pi, pi). fmod is exact; a negative remainder is moved up by one
// period, as the floor-based modulo does.
double wrap_to_minus_pi_pi(double x) {
  double r = std::fmod(x + pi, two_pi);
  if (r < 0.0) r += two_pi;
  return r - pi;
}

}  // namespace

double s_a(double x) {
  if (at_multiple_of_pi(x)) return 0.0;
  const double w = wrap_to_minus_pi_pi(x);
  const double sign_w = w >= 0.0 ? 1.0 : -1.0;
  return 0.3 * (w - 0.5 * pi * sign_w);
}

double s_b(double x) {
  if (at_multiple_of_pi(x)) return 0.0;
  const double w = wrap_to_minus_pi_pi(x);
  return w >= 0.0 ? 2.0 : -2.0;
}

}  // namespace mivo
