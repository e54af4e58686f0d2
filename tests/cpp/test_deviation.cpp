#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "coefficients_test_support.h"
#include "fieldline/fieldline_labels.h"
#include "offset/deviation.h"
#include "offset/fit_functions.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;
using testing_support::per_line_quantities;
using testing_support::scoped_unsafe_mode;
using testing_support::starts_with;
using testing_support::unit_flock;

constexpr double pi = std::numbers::pi;

// The number after the text of a message line.
double value_after(const std::string& line, const std::string& text) {
  EXPECT_TRUE(starts_with(line, " " + text)) << line;
  return std::strtod(line.c_str() + 1 + text.size(), nullptr);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(FitFunctions, ValuesAtMarkedPoints) {
  struct Case {
    double x, s_a, s_b;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0},
      {pi, 0.0, 0.0},
      {-pi, 0.0, 0.0},
      {2.0 * pi, 0.0, 0.0},
      {1.0, 0.3 * (1.0 - pi / 2.0), 2.0},
      {-1.0, 0.3 * (-1.0 + pi / 2.0), -2.0},
      {pi / 2.0, 0.0, 2.0},
      {-pi / 2.0, 0.0, -2.0},
      // 4 wraps to 4 - 2pi in (-pi, 0).
      {4.0, 0.3 * (4.0 - 2.0 * pi + pi / 2.0), -2.0},
      // 8 wraps to 8 - 2pi in (0, pi).
      {8.0, 0.3 * (8.0 - 2.0 * pi - pi / 2.0), 2.0},
      // Just off a multiple of pi: the jump, not zero.
      {pi + 1e-13, 0.3 * (-pi / 2.0), -2.0},
      {pi - 1e-13, 0.3 * (pi / 2.0), 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(s_a(c.x), c.s_a, 1e-12) << "s_a(" << c.x << ")";
    EXPECT_EQ(s_b(c.x), c.s_b) << "s_b(" << c.x << ")";
  }
}

TEST(HasSinModes, AbsoluteAndRelativeThresholds) {
  struct Case {
    const char* what;
    std::vector<double> cos_coeffs, sin_coeffs;
    bool expected;
  };
  const Case cases[] = {
      {"no cosine, sine sum 5e-9", {0.0, 0.0, 0.0}, {2e-9, -3e-9, 0.0}, false},
      {"no cosine, sine sum 2e-8", {0.0, 0.0, 0.0}, {1e-8, 0.0, -1e-8}, true},
      // The threshold is 1e-8 in single precision, 9.99999993922529e-9.
      {"no cosine, sine sum just above the single-precision 1e-8", {0.0, 0.0}, {9.999999995e-9, 0.0}, true},
      {"cosine sum 1, sine sum 0.002", {0.5, -0.5, 0.0}, {0.0, 0.001, -0.001}, true},
      {"cosine sum 1, sine sum 0.0005", {0.5, 0.0, -0.5}, {0.0, -0.0005, 0.0}, false},
      // A cosine sum below 1e-8 falls back to the absolute test.
      {"cosine sum 5e-9, sine sum 5e-9", {5e-9, 0.0}, {0.0, 5e-9}, false},
      {"no modes at all", {}, {}, false},
  };
  for (const Case& c : cases) {
    modes_t modes;
    modes.cos_coeffs = c.cos_coeffs;
    modes.sin_coeffs = c.sin_coeffs;
    for (std::size_t j = 0; j < c.cos_coeffs.size(); ++j) modes.mode_numbers.push_back(static_cast<double>(j));
    EXPECT_EQ(has_sin_modes(modes), c.expected) << c.what;
  }
}

// Two modes in each quantity on 8 lines with iota_p = 2.5: mode 1 has phase
// 2.5 (in (0, pi)), mode 2 has phase 5, which wraps to 5 - 2pi in (-pi, 0).
// The unit flock has normalization pi, <B^2> = 4, <lambda_b> = 0.5 and
// eta_b*i_ref = 1, so
//   deviation A = 8 * sum_k s_a(2.5 k) * r_k * d_k,
//   deviation B = 4 * sum_k s_b(2.5 k) * r_k * e_k.
TEST(Deviation, TwoModesByHand) {
  const double iota_p = 2.5;
  const double r1 = 0.3, r2 = -0.1, d1 = 0.02, d2 = 0.01, e1 = 0.05, e2 = 0.03;
  per_line_quantities q;
  q.radial_drift = [=](double x) { return r1 * std::sin(x) + r2 * std::sin(2.0 * x); };
  // Constant parts have mode number 0, whose weight vanishes.
  q.delta_aspect_ratio = [=](double x) { return 0.1 + d1 * std::cos(x) + d2 * std::cos(2.0 * x); };
  q.delta_eta = [=](double x) { return 0.2 + e1 * std::cos(x) + e2 * std::cos(2.0 * x); };
  const flock_of_fieldlines_t flock = unit_flock(8, iota_p, q);

  const double expected_a = 8.0 * (0.3 * (2.5 - pi / 2.0) * r1 * d1 + 0.3 * (5.0 - 2.0 * pi + pi / 2.0) * r2 * d2);
  const double expected_b = 4.0 * (2.0 * r1 * e1 - 2.0 * r2 * e2);

  double deviation_a = 0.0, deviation_b = 0.0;
  testing::internal::CaptureStdout();
  calc_deviation(flock, deviation_a, deviation_b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NEAR(deviation_a, expected_a, 1e-14);
  EXPECT_NEAR(deviation_b, expected_b, 1e-14);
}

// A drift concentrated on the line at label 0 is even in the label and
// transforms into exact cosines with exactly zero sines, so the
// antisymmetric sums are exactly 0; a partner with a little sine content
// (too little for the sine check) then makes the symmetric sum non-zero.
TEST(Deviation, SymmetricPartWarnings) {
  const double iota_p = 2.5;
  const auto spike = [](double x) { return x == 0.0 ? 0.4 : 0.0; };
  const auto almost_even = [](double x) { return 0.02 * std::cos(x) + 2e-6 * std::sin(x); };
  const auto zero = [](double) { return 0.0; };
  struct Case {
    const char* what;
    per_line_quantities q;
    bool warns_a, warns_b;
  };
  const Case cases[] = {
      {"x/0 in A, 0/0 in B", {spike, almost_even, zero}, true, false},
      {"0/0 in A, x/0 in B", {spike, zero, almost_even}, false, true},
      {"x/0 in both", {spike, almost_even, almost_even}, true, true},
      {"no drift: 0/0 in both", {zero, almost_even, almost_even}, false, false},
  };
  for (const Case& c : cases) {
    const flock_of_fieldlines_t flock = unit_flock(8, iota_p, c.q);
    double deviation_a = 0.0, deviation_b = 0.0;
    testing::internal::CaptureStdout();
    calc_deviation(flock, deviation_a, deviation_b);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "warning: non-vanishing symmetric part of deviation A: "), c.warns_a ? 1u : 0u) << c.what;
    EXPECT_EQ(count_of(out, "warning: non-vanishing symmetric part of deviation B: "), c.warns_b ? 1u : 0u) << c.what;
    EXPECT_EQ(deviation_a, 0.0) << c.what;
    EXPECT_EQ(deviation_b, 0.0) << c.what;
  }
}

// Near omnigenity the antisymmetric sum vanishes (drift and partner in
// different modes) and rounding-level cosines of the drift meet
// rounding-level sines of the partner: the ratio is infinite, but the
// symmetric sum is 1e-21 of the products the deviation is made of, which is
// no finding.
TEST(Deviation, RoundingLevelSymmetricPartDoesNotWarn) {
  per_line_quantities q;
  q.radial_drift = [](double x) { return 1e-3 * std::sin(2.0 * x) + 1e-13 * std::cos(x); };
  q.delta_aspect_ratio = [](double x) { return 0.02 * std::cos(x) + 1e-13 * std::sin(x); };
  q.delta_eta = q.delta_aspect_ratio;
  const flock_of_fieldlines_t flock = unit_flock(8, 2.5, q);
  double deviation_a = 0.0, deviation_b = 0.0;
  testing::internal::CaptureStdout();
  calc_deviation(flock, deviation_a, deviation_b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NEAR(deviation_a, 0.0, 1e-15);
}

// The printed sums are the raw ones: symmetric = pi * s_a(iota_p) * R.c_1 * D.s_1
// with R.c_1 = 2*0.4/8 from the spike and D.s_1 = 2e-6.
TEST(Deviation, SymmetricPartWarningLines) {
  per_line_quantities q;
  q.radial_drift = [](double x) { return x == 0.0 ? 0.4 : 0.0; };
  q.delta_aspect_ratio = [](double x) { return 0.02 * std::cos(x) + 2e-6 * std::sin(x); };
  const flock_of_fieldlines_t flock = unit_flock(8, 2.5, q);
  double deviation_a = 0.0, deviation_b = 0.0;
  testing::internal::CaptureStdout();
  calc_deviation(flock, deviation_a, deviation_b);
  const std::string out = testing::internal::GetCapturedStdout();

  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], " warning: non-vanishing symmetric part of deviation A: ");
  const double symmetric = pi * 0.3 * (2.5 - pi / 2.0) * (2.0 * 0.4 / 8.0) * 2e-6;
  EXPECT_NEAR(value_after(lines[1], "symmetric: "), symmetric, 1e-9 * std::abs(symmetric));
  EXPECT_EQ(value_after(lines[2], "antisymmetric: "), 0.0);
  EXPECT_TRUE(starts_with(lines[3], " ratio: ")) << lines[3];
  EXPECT_NE(lines[3].find("Infinity"), std::string::npos) << lines[3];
}

// Sine content of delta_aspect_ratio and of delta_eta, each large enough for
// the relative test (ratio 0.1 > 1e-3).
per_line_quantities with_sine_content(bool in_aspect_ratio, bool in_eta) {
  const auto even = [](double x) { return 0.02 * std::cos(x); };
  const auto odd_part = [](double x) { return 0.02 * std::cos(x) + 0.002 * std::sin(x); };
  per_line_quantities q;
  q.radial_drift = [](double x) { return 0.3 * std::sin(x); };
  q.delta_aspect_ratio = in_aspect_ratio ? std::function<double(double)>(odd_part) : even;
  q.delta_eta = in_eta ? std::function<double(double)>(odd_part) : even;
  return q;
}

TEST(Deviation, SineContentIsOneFailedSanityCheck) {
  const std::string aspect_heading = " error: non-vanishing sin part of delta aspect ratio: ";
  const std::string eta_heading = " error: non-vanishing sin part of delta eta: ";
  struct Case {
    bool aspect_ratio, eta;
    std::vector<std::string> headings;
  };
  const Case cases[] = {
      {true, false, {aspect_heading}},
      {false, true, {eta_heading}},
      {true, true, {aspect_heading, eta_heading}},
  };
  for (const Case& c : cases) {
    const flock_of_fieldlines_t flock = unit_flock(8, 2.5, with_sine_content(c.aspect_ratio, c.eta));
    double deviation_a = 0.0, deviation_b = 0.0;
    const std::vector<std::string> lines = fatal_lines([&] { calc_deviation(flock, deviation_a, deviation_b); });
    ASSERT_EQ(lines.size(), 3 * c.headings.size());
    for (std::size_t block = 0; block < c.headings.size(); ++block) {
      EXPECT_EQ(lines[3 * block], c.headings[block]);
      EXPECT_NEAR(value_after(lines[3 * block + 1], "sin part: "), 0.002, 1e-15);
      EXPECT_NEAR(value_after(lines[3 * block + 2], "cos part: "), 0.02, 1e-15);
    }
  }
}

TEST(Deviation, UnsafeModeCountsBothBlocksOnceAndContinues) {
  const flock_of_fieldlines_t flock = unit_flock(8, 2.5, with_sine_content(true, true));
  double deviation_a = 0.0, deviation_b = 0.0;
  std::string out;
  {
    scoped_unsafe_mode unsafe;
    ASSERT_FALSE(did_fail_any_sanity_check());
    testing::internal::CaptureStdout();
    calc_deviation(flock, deviation_a, deviation_b);
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(did_fail_any_sanity_check());
  }
  EXPECT_FALSE(did_fail_any_sanity_check());
  EXPECT_EQ(count_of(out, "error: non-vanishing sin part of delta aspect ratio: "), 1u);
  EXPECT_EQ(count_of(out, "error: non-vanishing sin part of delta eta: "), 1u);
  // The aspect-ratio block comes first.
  EXPECT_LT(out.find("delta aspect ratio"), out.find("delta eta"));
  // The computation went on: deviation A = 8 * s_a(2.5) * 0.3 * 0.02.
  EXPECT_NEAR(deviation_a, 8.0 * 0.3 * (2.5 - pi / 2.0) * 0.3 * 0.02, 1e-14);
}

TEST(Deviation, SurfaceAverageFailuresComeAfterTheSineCheck) {
  flock_of_fieldlines_t flock = unit_flock(8, 2.5, with_sine_content(false, false));
  for (fieldline_t& line : flock.fieldlines) line.integral_lambda_b_over_b_squared = 0.0;
  double deviation_a = 0.0, deviation_b = 0.0;
  EXPECT_EQ(fatal_lines([&] { calc_deviation(flock, deviation_a, deviation_b); }),
            std::vector<std::string>{" error: average lambda_b <= 0."});
}

}  // namespace
}  // namespace mivo
