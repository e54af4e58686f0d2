#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fieldline/line_quadrature.h"
#include "utils/find_extrema.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;

constexpr double pi = std::numbers::pi;
constexpr double inf = std::numeric_limits<double>::infinity();

// Probes of phi alone: values[p*n + k] = f_p(phi[k]).
template <class... F>
auto probes_of(F... f) {
  return [=](std::span<const double> phi, std::span<double> values) {
    const std::size_t n = phi.size();
    std::size_t p = 0;
    ((std::transform(phi.begin(), phi.end(), values.begin() + static_cast<std::ptrdiff_t>(p++ * n), f)), ...);
  };
}

TEST(LineQuadrature, SquareRootEndsAndSmoothIntegrandsToTheTolerance) {
  // sqrt(phi (1 - phi)) vanishes like a square root at both ends, as
  // lambda/B^2 does at a bounding maximum with eta = 1/B_max; its integral
  // over [0, 1] is pi/8. cos(20 phi) wiggles along the line.
  const auto probe = probes_of([](double x) { return std::sqrt(x * (1.0 - x)); },
                               [](double x) { return std::cos(20.0 * x); });
  const std::array<probe_tolerance, 2> tolerances{probe_tolerance{1e-6}, probe_tolerance{1e-6}};
  const line_nodes nodes = build_line_nodes(probe, tolerances, 0.0, 1.0);
  EXPECT_NEAR(nodes.integral(0), pi / 8.0, 1e-9);
  EXPECT_NEAR(nodes.integral(1), std::sin(20.0) / 20.0, 1e-9);
  // The node set is a fixed linear functional: any integrand on the same
  // nodes, here 1, integrates with the weights alone.
  double length = 0.0;
  for (double w : nodes.weight) length += w;
  EXPECT_NEAR(length, 1.0, 1e-12);
  for (double phi : nodes.phi) {
    EXPECT_GT(phi, 0.0);
    EXPECT_LT(phi, 1.0);
  }
}

TEST(LineQuadrature, HarderProbesTakeMoreNodesAndCarriedValuesNone) {
  const std::array<probe_tolerance, 1> tight{probe_tolerance{1e-6}};
  const std::array<probe_tolerance, 1> carried{probe_tolerance{inf}};
  const auto wiggly = probes_of([](double x) { return std::cos(60.0 * x); });
  const line_nodes fine = build_line_nodes(wiggly, tight, 0.0, 1.0);
  const line_nodes coarse = build_line_nodes(wiggly, carried, 0.0, 1.0);
  EXPECT_EQ(coarse.size(), 2 * initial_panels(1.0) * 15);
  EXPECT_GT(fine.size(), coarse.size());
  EXPECT_NEAR(fine.integral(0), std::sin(60.0) / 60.0, 1e-8);
}

TEST(LineQuadrature, AnEmptyLineHasNoNodesAndReversedLimitsAreFatal) {
  const auto probe = probes_of([](double x) { return x; });
  const std::array<probe_tolerance, 1> tolerances{probe_tolerance{1e-6}};
  EXPECT_EQ(build_line_nodes(probe, tolerances, 0.5, 0.5).size(), 0u);
  const std::vector<std::string> lines = fatal_lines([&] { (void)build_line_nodes(probe, tolerances, 1.0, 0.0); });
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("b < a"), std::string::npos);
}

TEST(LineQuadrature, AnIntegrandThatIsNotFiniteIsFatal) {
  const auto probe = probes_of([](double x) { return x > 0.3 ? std::nan("") : 1.0; });
  const std::array<probe_tolerance, 1> tolerances{probe_tolerance{1e-6}};
  const std::vector<std::string> lines = fatal_lines([&] { (void)build_line_nodes(probe, tolerances, 0.0, 1.0); });
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("not finite"), std::string::npos);
}

TEST(RefineMaximumByDerivative, ConvergesWithinTheResolutionInFewSteps) {
  int calls = 0;
  const auto derivative = [&](double x) {
    ++calls;
    return -std::sin(x - 0.3);  // of cos(x - 0.3), maximum at 0.3
  };
  const auto found = refine_maximum_by_derivative(derivative, 0.1, 0.7, 1e-11);
  ASSERT_TRUE(found.has_value());
  EXPECT_LE(found->error, 1e-11);
  // The bracket holds the maximum: the position is within its width.
  EXPECT_LE(std::abs(found->position - 0.3), found->error);
  EXPECT_LE(calls, 30);
}

TEST(RefineMaximumByDerivative, NothingWithoutASignChange) {
  const auto rising = [](double) { return 1.0; };
  EXPECT_FALSE(refine_maximum_by_derivative(rising, 0.0, 1.0, 1e-11).has_value());
  const auto minimum = [](double x) { return x - 0.5; };  // a minimum, not a maximum
  EXPECT_FALSE(refine_maximum_by_derivative(minimum, 0.0, 1.0, 1e-11).has_value());
}

}  // namespace
}  // namespace mivo
