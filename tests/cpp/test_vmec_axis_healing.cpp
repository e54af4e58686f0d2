#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "utils/error_handling.h"
#include "vmec/vmec_spline_builder.h"

namespace mivo {
namespace {

constexpr std::int32_t n = 17;  // s nodes k/16: rho node 4j lies on s node j^2

double rho_of_s_node(std::int32_t k) { return std::sqrt(static_cast<double>(k - 1) / (n - 1)); }
double rho_node(std::int32_t r) { return static_cast<double>(r) / (n - 1); }

// A profile that is no power law: the healing has to change it.
std::vector<double> bumpy_profile() {
  std::vector<double> y;
  for (std::int32_t k = 1; k <= n; ++k) y.push_back(1.0 + 0.3 * k - 0.02 * k * k + 0.4 * std::sin(1.7 * k));
  return y;
}

std::vector<double> healed(std::int32_t m, std::int32_t nheal, const std::vector<double>& y,
                           const vmec_settings& settings = {}) {
  std::vector<double> out(n);
  s_to_rho_healaxis(m, n, n, nheal, y, out, settings);
  return out;
}

TEST(AxisHealing, ModeZeroReplacesOnlyTheAxisValue) {
  const std::vector<double> y = bumpy_profile();
  const std::vector<double> out = healed(0, 0, y);
  EXPECT_NEAR(out[0], 3 * y[1] - 3 * y[2] + y[3], 1e-13);
  // Rho nodes on s nodes keep the data: node 4 is s node 2, node 8 is 5.
  EXPECT_NEAR(out[4], y[1], 1e-13);
  EXPECT_NEAR(out[8], y[4], 1e-13);
  EXPECT_NEAR(out[16], y[16], 1e-13);
}

TEST(AxisHealing, HighModesReplaceFourSurfacesByTheParabolaThroughTheNextThree) {
  const std::int32_t m = 5;
  const std::vector<double> y = bumpy_profile();
  auto g = [&](std::int32_t k) { return y[static_cast<std::size_t>(k - 1)] / std::pow(rho_of_s_node(k), m); };
  const double e = g(5), d = g(6), f = g(7);
  for (bool quadratic : {true, false}) {
    vmec_settings settings;
    settings.old_axis_healing = quadratic;
    const std::vector<double> out = healed(m, 4, y, settings);
    // s node 2 (healed, t = -3) lies on rho node 4.
    const double t = -3.0;
    const double g2 = quadratic ? (4 * d - 3 * e - f) / 2 * t + e + t * t * (f + e - 2 * d) / 2 : e + t * (d - e);
    EXPECT_NEAR(out[4], g2 * std::pow(rho_node(4), m), 1e-13) << quadratic;
    EXPECT_EQ(out[0], 0.0);
    EXPECT_NEAR(out[8], y[4], 1e-13);   // s node 5, the first one kept
    EXPECT_NEAR(out[12], y[9], 1e-13);  // s node 10
  }
}

// y = c rho^m comes out as c rho^m on the rho grid, whatever is healed.
TEST(AxisHealing, PurePowerLawsAreReproduced) {
  vmec_settings settings;
  for (std::int32_t m = 0; m <= 7; ++m) {
    std::vector<double> y;
    for (std::int32_t k = 1; k <= n; ++k) y.push_back(-2.5 * std::pow(rho_of_s_node(k), m));
    std::vector<double> power_law(n);
    s_to_rho_power_law(m, n, n, axis_anchor_index(n, settings), y, power_law, settings);
    for (bool quadratic : {true, false}) {
      settings.old_axis_healing = quadratic;
      const std::vector<double> out = healed(m, std::min(m, 4), y, settings);
      for (std::int32_t r = 0; r < n; ++r) {
        const double expected = -2.5 * std::pow(rho_node(r), m);
        EXPECT_NEAR(out[static_cast<std::size_t>(r)], expected, 1e-13) << "m " << m << " r " << r;
        EXPECT_NEAR(power_law[static_cast<std::size_t>(r)], expected, 1e-13) << "m " << m << " r " << r;
      }
    }
  }
}

TEST(AxisHealing, PowerLawContinuesBelowTheAnchor) {
  vmec_settings settings;
  settings.rho_axis_heal = 0.5;
  const std::int32_t ia = axis_anchor_index(n, settings);  // nint(16/4) + 1 = 5
  ASSERT_EQ(ia, 5);
  const std::vector<double> y = bumpy_profile();
  std::vector<double> out(n);
  s_to_rho_power_law(2, n, n, ia, y, out, settings);
  // Below rho_a = 0.5: rho^2 times the scaled value at the anchor.
  const double f1 = y[4] / std::pow(rho_of_s_node(5), 2);
  for (std::int32_t r = 0; r < 8; ++r) EXPECT_NEAR(out[static_cast<std::size_t>(r)], f1 * std::pow(rho_node(r), 2), 1e-13);
  EXPECT_NEAR(out[8], y[4], 1e-13);
  EXPECT_NEAR(out[16], y[16], 1e-13);
}

TEST(AxisHealing, AnchorIndexStaysInsideTheGrid) {
  vmec_settings settings;
  EXPECT_EQ(axis_anchor_index(51, settings), 2);
  settings.rho_axis_heal = 0.5;
  EXPECT_EQ(axis_anchor_index(51, settings), 14);  // nint(12.5) rounds away from zero
  settings.rho_axis_heal = 1.0;
  EXPECT_EQ(axis_anchor_index(20, settings), 20 - settings.ns_s - 1);
  settings.rho_axis_heal = 0.0;
  EXPECT_EQ(axis_anchor_index(8, settings), 2);
}

// Scaled profile b_k = y_k / rho_k^m: smooth, or with a spike at surface 5.
std::vector<double> scaled_profile(std::int32_t m, std::int32_t size, double spike) {
  std::vector<double> y;
  for (std::int32_t k = 1; k <= size; ++k) {
    const double rho = std::sqrt(static_cast<double>(k - 1) / (size - 1));
    const double b = 2.0 + 0.1 * k - 0.003 * k * k + 1e-4 * k * k * k + (k == 5 ? spike : 0.0);
    y.push_back(b * std::pow(rho, m));
  }
  return y;
}

TEST(AxisHealing, HealedPointsFollowTheFirstRoughWindow) {
  EXPECT_EQ(determine_nheal_for_axis(3, 13, scaled_profile(3, 13, 50.0)), 1);  // too few surfaces
  for (std::int32_t m : {0, 1, 3}) {
    EXPECT_EQ(determine_nheal_for_axis(m, 30, scaled_profile(m, 30, 0.0)), 2) << m;  // cubic: smooth
    // Windows i .. i+4 that hold surface 5 start at 5 at the most.
    EXPECT_EQ(determine_nheal_for_axis(m, 30, scaled_profile(m, 30, 5.0)), 5) << m;
  }
}

TEST(AxisHealing, TooFewSurfacesForTheHealingAreRejected) {
  scoped_throwing_mode throwing;
  const std::vector<double> y(6, 1.0);
  std::vector<double> out(6);
  EXPECT_THROW(s_to_rho_healaxis(4, 6, 6, 4, y, out, vmec_settings{}), fatal_error);
}

}  // namespace
}  // namespace mivo
