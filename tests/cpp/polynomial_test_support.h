// A polynomial of degree <= 5 in one variable with its derivatives, the test
// function that the spline tests build products and sums of.
#pragma once

#include <array>

namespace mivo::testing_support {

// sum_k a_k x^k, k = 0 .. 5; operator() gives the value or a derivative.
struct quintic {
  std::array<double, 6> a;
  double operator()(double x, int derivative = 0) const {
    double sum = 0.0;
    for (int k = 5; k >= derivative; --k) {
      double factor = 1.0;
      for (int m = 0; m < derivative; ++m) factor *= k - m;
      sum = sum * x + factor * a[k];
    }
    return sum;
  }
};

}  // namespace mivo::testing_support
