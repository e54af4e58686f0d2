#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "utils/diophantine.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::failure_of;

struct ApproxCase {
  double x;
  std::int32_t max_denom;
  std::int32_t numerator, denominator;
};

TEST(RationalApprox, LastConvergentWithinTheBound) {
  const ApproxCase cases[] = {
      // pi = [3; 7, 15, 1, 292, ...]: convergents 3, 22/7, 333/106, 355/113.
      {3.14159265358979, 100, 22, 7},
      {3.14159265358979, 110, 333, 106},
      {3.14159265358979, 113, 355, 113},
      {3.14159265358979, 1, 3, 1},
      // 355/113 is good to 3e-7; the next convergent needs a denominator of
      // 33102, so a bound of 30000 still gives 355/113 (no semiconvergents).
      {3.14159265358979, 30000, 355, 113},
      {0.5, 10, 1, 2},
      {-0.5, 10, -1, 2},
      {3.0, 10, 3, 1},
      {0.0, 10, 0, 1},
      {-0.0, 10, 0, 1},
      {-2.75, 100, -11, 4},
      {0.09, 20, 1, 11},   // 0.09 = [0; 11, 9]: 1/11, then 9/100 beyond the bound
      {4.25, 16, 17, 4},
      {1.0 / 3.0, 1000000, 1, 3},
  };
  for (const ApproxCase& c : cases) {
    const fraction f = rational_approx(c.x, c.max_denom);
    EXPECT_EQ(f.numerator, c.numerator) << c.x << " max_denom " << c.max_denom;
    EXPECT_EQ(f.denominator, c.denominator) << c.x << " max_denom " << c.max_denom;
  }
}

// A partial quotient larger than any 32-bit integer (x within 1e-11 of 1/2)
// must still be seen to exceed the bound.
TEST(RationalApprox, HugePartialQuotientsRespectTheBound) {
  for (const std::int32_t bound : {2, 1000, std::numeric_limits<std::int32_t>::max()}) {
    const fraction f = rational_approx(0.5 + 3e-11, bound);
    EXPECT_EQ(f.numerator, 1) << bound;
    EXPECT_EQ(f.denominator, 2) << bound;
  }
}

TEST(RationalApprox, StopsOnANonPositiveBoundOrAnUnusableX) {
  for (const std::int32_t bound : {0, -5}) {
    const auto failure = failure_of([&] { rational_approx(0.5, bound); });
    EXPECT_EQ(failure.form, failure_form::stop_text);
    EXPECT_EQ(failure.lines, std::vector<std::string>{"max_denom must be positive"});
  }
  // NaN or out-of-range x has no integer part to start from.
  for (const double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 3e9}) {
    const auto failure = failure_of([&] { rational_approx(x, 10); });
    EXPECT_EQ(failure.form, failure_form::stop_text) << x;
  }
}

TEST(Gcd, NonNegativeAndZeroAware) {
  struct Case {
    std::int32_t a, b, gcd, lcm;
  };
  const Case cases[] = {
      {-12, 18, 6, 36}, {12, -18, 6, 36}, {0, -5, 5, 0}, {-5, 0, 5, 0},
      {4, 6, 2, 12},    {-4, 6, 2, 12},   {-4, -6, 2, 12}, {7, 13, 1, 91},
      {1, 1, 1, 1},     {46340, 46341, 1, 46340 * 46341},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gcd(c.a, c.b), c.gcd) << c.a << " " << c.b;
    EXPECT_EQ(lcm(c.a, c.b), c.lcm) << c.a << " " << c.b;
  }
  EXPECT_EQ(gcd(0, 0), 0);
  EXPECT_EQ(lcm(0, 0), 0);
}

}  // namespace
}  // namespace mivo
