/*
 * Tests the checks run on a field and its input. is_not_integer compares against a tolerance.
 * check_if_valid_input prints every problem found, then the four inputs, then stops.
 * estimate_symmetry_violation samples a line over one field period.
 * suspect_omnigenous_origin_not_minimum compares B at the origin with the minimum in a window and
 * prints, or hands over, a report. Fields are built from Fourier terms {m, n, cosine, sine} with
 * mode_field or from a lambda with function_field. fatal_lines captures the lines of a failure
 * that stops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "fieldline/field_checks.h"
#include "fieldline/make_fieldline.h"
#include "fieldline_test_fields.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;
using testing_support::field_settings;
using testing_support::function_field;
using testing_support::mode_field;
using testing_support::split_lines;
using testing_support::starts_with;
using testing_support::value_after;
using testing_support::well_field;

constexpr double pi = std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Input validation

TEST(IsNotInteger, Cases) {
  struct Case {
    double x;
    bool expected;
  };
  // 3 + 1e-14 is off by more than this tolerance and counts as not an integer, while
  // 2.9999999999999996 is within it.
  const double tol = 1e-15;
  const Case cases[] = {
      {3.0, false},     {-7.0, false},           {0.0, false},
      {3.0 + 1e-14, true}, {2.9999999999999996, false}, {-2.5, true},
      // Not a 32-bit integer.
      {1e10, true},     {nan, true},             {std::numeric_limits<double>::infinity(), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_not_integer(c.x, tol), c.expected) << c.x;
}

// N_tor must be 0, in which case M_pol must be 1, or equal to nfp. M_pol may be any integer,
// including 0 and negatives, as long as M_pol*iota - N_tor stays away from zero.
TEST(CheckIfValidInput, AcceptedKinds) {
  struct Case {
    double m_pol, n_tor, nfp, iota;
  };
  const Case cases[] = {
      {0, 5, 5, 0.9}, {1, 0, 3, 0.4}, {1, 4, 4, 1.2}, {-2, 5, 5, 0.3}, {3, 5, 5, 1.0},
      // N_tor equal to nfp to within |N_tor|*1e-15.
      {0, 5.000000000000001, 5, 0.9},
  };
  for (const Case& c : cases) {
    // A rejection then surfaces as a fatal_error, which EXPECT_NO_THROW reports with the case.
    scoped_throwing_mode throwing;
    EXPECT_NO_THROW(check_if_valid_input(c.m_pol, c.n_tor, c.nfp, c.iota))
        << c.m_pol << " " << c.n_tor << " " << c.nfp << " " << c.iota;
  }
}

// Every failing test prints its line; the input follows in five lines and
// then the process stops.
TEST(CheckIfValidInput, RejectedInputListsEveryProblemThenTheInput) {
  // problems holds the expected leading lines in order. An entry starting with "abs(" is only a
  // prefix, and the number after it is checked separately.
  struct Case {
    double m_pol, n_tor, nfp, iota;
    std::vector<std::string> problems;
  };
  const std::string resonance = " Error: (M_pol*iota - N_tor) must not be (close) zero.";
  const Case cases[] = {
      {0, 3, 5, 0.9, {" nonzero N_tor must be equal nfp"}},
      {2, 0, 3, 0.4, {" M_pol must be 1 if N_tor=0"}},
      {0.5, 5, 5, 0.9, {" M_pol must be integer"}},
      {1, 0, 0, 0.4, {" nfp must be positiv"}},
      {1, 4, 4, 4.0, {resonance, "abs(M_pol*iota - N_tor) = "}},
      {0.5, 0, 0, 0.4, {" M_pol must be integer", " nfp must be positiv"}},
      {2, 3.2, 4.7, 0.4, {" N_tor must be integer", " nfp must be integer", " nonzero N_tor must be equal nfp"}},
      {0, 0, 1, 0.4, {" M_pol must be 1 if N_tor=0", resonance, "abs(M_pol*iota - N_tor) = "}},
      // A NaN is neither an integer nor away from resonance.
      {nan, 5, 5, 0.9, {" M_pol must be integer", resonance, "abs(M_pol*iota - N_tor) = "}},
  };
  for (const Case& c : cases) {
    const auto lines = fatal_lines([&] { check_if_valid_input(c.m_pol, c.n_tor, c.nfp, c.iota); });
    // Five lines follow the problems: one header and one labelled line for each of the four
    // inputs.
    ASSERT_EQ(lines.size(), c.problems.size() + 5) << c.m_pol << " " << c.n_tor << " " << c.nfp;
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
      if (starts_with(c.problems[i], "abs(")) {
        EXPECT_TRUE(starts_with(lines[i], " " + c.problems[i])) << lines[i];
        // The printed value must equal |M_pol*iota - N_tor| recomputed here, e.g. 0 for {0, 0, 1,
        // 0.4}. A NaN input can only be checked by its text.
        const double expected = std::abs(c.m_pol * c.iota - c.n_tor);
        if (std::isnan(expected)) {
          EXPECT_NE(lines[i].find("NaN"), std::string::npos) << lines[i];
        } else {
          EXPECT_EQ(value_after(lines[i], c.problems[i]), expected);
        }
      } else {
        EXPECT_EQ(lines[i], c.problems[i]);
      }
    }
    // Index of the header line, just past the problem lines.
    const std::size_t k = c.problems.size();
    EXPECT_EQ(lines[k], " Error: not valid input:");
    const char* labels[] = {"M_pol: ", "N_tor: ", "nfp: ", "iota: "};
    const double values[] = {c.m_pol, c.n_tor, c.nfp, c.iota};
    for (int j = 0; j < 4; ++j) {
      EXPECT_TRUE(starts_with(lines[k + 1 + j], std::string(" ") + labels[j])) << lines[k + 1 + j];
      // A NaN input is skipped because NaN never compares equal to the parsed value.
      if (!std::isnan(values[j])) {
        EXPECT_EQ(value_after(lines[k + 1 + j], labels[j]), values[j]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Stellarator symmetry

TEST(SymmetryViolation, Cases) {
  // With cosine terms alone B(theta, phi) = B(-theta, -phi), so the violation is rounding noise.
  // The arguments are field, iota, nfp.
  const mode_field symmetric({{0, 0, 1.0}, {1, 0, 0.1}});
  EXPECT_LE(estimate_symmetry_violation(symmetric, 1.0, 1.0), 1e-15);

  // The sine term is odd under (theta, phi) -> (-theta, -phi): the violation
  // is max |0.02 sin(theta)|/B(theta) over the line theta = phi.
  const mode_field broken({{0, 0, 1.0}, {1, 0, 0.1, 0.01}});
  // Reference maximum from 200001 samples over a full poloidal turn. With nfp = 1 and iota = 1 the
  // sampled period covers theta from 0 to 2 pi, and B(theta) - B(-theta) = 0.02 sin(theta).
  double expected = 0;
  for (int i = 0; i <= 200000; ++i) {
    const double theta = 2 * pi * i / 200000.0;
    expected = std::max(expected, 0.02 * std::abs(std::sin(theta)) /
                                      (1 + 0.1 * std::cos(theta) + 0.01 * std::sin(theta)));
  }
  // 1000 samples place the maximum to within the square of their step.
  EXPECT_NEAR(estimate_symmetry_violation(broken, 1.0, 1.0), expected, 1e-5 * expected);

  // Only one field period is sampled: with nfp = 4 and iota = 1 the line
  // reaches theta = pi/2 at most, where the violation is largest.
  EXPECT_NEAR(estimate_symmetry_violation(broken, 1.0, 4.0), 0.02 / 1.01, 1e-6);
  // Half the line: theta up to pi/4.
  EXPECT_NEAR(estimate_symmetry_violation(broken, 1.0, 8.0),
              0.02 * std::sin(pi / 4) / (1 + 0.1 * std::cos(pi / 4) + 0.01 * std::sin(pi / 4)), 1e-12);

  // NaN terms are skipped; NaN everywhere gives NaN.
  const function_field partly_nan([](double, double phi, double&, double&) { return phi > 1.0 ? nan : 1.0; });
  // Every sample with phi > 1 is NaN and skipped; the rest are constant, so the violation is
  // exactly zero.
  EXPECT_EQ(estimate_symmetry_violation(partly_nan, 1.0, 1.0), 0.0);
  const function_field all_nan([](double, double, double&, double&) { return nan; });
  // With no usable sample the result is NaN, not zero, so "no data" differs from "symmetric".
  EXPECT_TRUE(std::isnan(estimate_symmetry_violation(all_nan, 1.0, 1.0)));
}

// ---------------------------------------------------------------------------
// Origin of the field

enum class origin_output { none, eight_lines, no_minimum_warning };

// symmetry_violation is passed on to the check, where nullopt gives none; output is the kind of
// printing expected.
struct OriginCase {
  const char* what;
  mode_field field;
  double m_pol, n_tor;
  std::optional<double> symmetry_violation;
  bool suspect;
  origin_output output;
};

const std::string no_minimum_line =
    " Warning in suspect_omnigenous_origin_not_minimum: No local dB_dphifound in well around origin! ";

TEST(OriginCheck, Cases) {
  // 1 + 0.1 cos(5 phi) has its minima only at the window ends, so no interior minimum is found.
  // That case prints the single warning and is still suspect.
  const OriginCase cases[] = {
      {"minimum at the origin (M=0, N=5)", well_field(1.0, 0.1, 5), 0, 5, std::nullopt, false, origin_output::none},
      {"maximum at the origin, minima at +-pi/10", mode_field({{0, 0, 1.0}, {0, 10, 0.1}}), 0, 5, std::nullopt, true,
       origin_output::eight_lines},
      {"no interior minimum in the window", mode_field({{0, 0, 1.0}, {0, 5, 0.1}}), 0, 5, std::nullopt, true,
       origin_output::no_minimum_warning},
      // The same maximum at the origin, but a symmetry violation of 0.5 makes
      // B at the origin uncertain by half its value.
      {"maximum at the origin within a large violation", mode_field({{0, 0, 1.0}, {0, 10, 0.1}}), 0, 5, 0.5, false,
       origin_output::none},
      {"minimum at the origin (M=1, N=0)", mode_field({{0, 0, 1.1}, {1, 0, -0.1}}), 1, 0, 1e-12, false,
       origin_output::none},
      {"maximum at the origin (M=1, N=0)", mode_field({{0, 0, 1.0}, {2, 0, 0.1}}), 1, 0, std::nullopt, true,
       origin_output::eight_lines},
  };
  for (const OriginCase& c : cases) {
    ::testing::internal::CaptureStdout();
    // Stdout is captured so each case can be matched by how many lines it printed.
    const bool suspect = suspect_omnigenous_origin_not_minimum(c.field, c.m_pol, c.n_tor, c.symmetry_violation);
    const std::vector<std::string> printed = split_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(suspect, c.suspect) << c.what;
    switch (c.output) {
      case origin_output::none:
        EXPECT_TRUE(printed.empty()) << c.what;
        break;
      case origin_output::no_minimum_warning:
        EXPECT_EQ(printed, std::vector<std::string>{no_minimum_line}) << c.what;
        break;
      case origin_output::eight_lines:
        EXPECT_EQ(printed.size(), 8u) << c.what;
        break;
    }
  }
}

// B = 1 + 0.1 cos(10 phi): B = 1.1 at the origin and at the window ends, 0.9
// at the minima.
TEST(OriginCheck, EightLinesReportTheFigures) {
  const mode_field field({{0, 0, 1.0}, {0, 10, 0.1}});
  std::vector<std::string> lines{"kept"};
  ::testing::internal::CaptureStdout();
  // With a list given, the report lines are appended after its contents and nothing is printed.
  EXPECT_TRUE(suspect_omnigenous_origin_not_minimum(field, 0, 5, std::nullopt, &lines));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // handed over, not printed

  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "kept");
  EXPECT_EQ(lines[1], " Detected that B at origin of provided field is");
  EXPECT_EQ(lines[2], " significantly above the minimum B i.e. difference > ");
  // 30 is the percentage threshold. Here (B at origin - B_min)/(B_max - B_min) = 0.2/0.2 is 100 %,
  // far above it.
  EXPECT_EQ(value_after(lines[3], ""), 30.0);
  EXPECT_NE(lines[3].find(" % of the total B range!"), std::string::npos) << lines[3];
  EXPECT_NEAR(value_after(lines[4], "(B_at_origin - B_min) = "), 0.2, 1e-12);
  const double difference_error = value_after(lines[5], "with estimated error = ");
  // An error estimate is a magnitude, also on the downward window of M = 0.
  EXPECT_GE(difference_error, 0.0);
  EXPECT_LT(difference_error, 1e-6);
  // B_max is 1.1, reached at the origin and at both window ends; B_min is 0.9, reached at the
  // minima.
  EXPECT_NEAR(value_after(lines[6], "B_max = "), 1.1, 1e-12);
  EXPECT_NEAR(value_after(lines[6], "B_min = "), 0.9, 1e-12);
  EXPECT_NEAR(value_after(lines[7], "(B_max-B_min) = "), 0.2, 1e-12);
  const double range_error = value_after(lines[8], "with estimated error = ");
  EXPECT_GE(range_error, 0.0);
  EXPECT_LT(range_error, 1e-3);
}

// The single warning line is handed over through the list in the same way as the eight report
// lines.
TEST(OriginCheck, NoMinimumWarningIsHandedOverWhenCollected) {
  const mode_field field({{0, 0, 1.0}, {0, 5, 0.1}});
  std::vector<std::string> lines;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(suspect_omnigenous_origin_not_minimum(field, 0, 5, std::nullopt, &lines));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(lines, std::vector<std::string>{no_minimum_line});
}

TEST(OriginCheck, VanishingPhaseRateStops) {
  const mode_field field({{0, 0, 1.0}});
  // M_pol*pi - N_tor is 0 for M = 0, N = 0, so the check stops with two lines before looking at
  // the field.
  const auto lines = fatal_lines([&] { (void)suspect_omnigenous_origin_not_minimum(field, 0, 0); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " Error: (M_pol*pi - N_tor) must not be (close) zero.");
  EXPECT_EQ(value_after(lines[1], "abs(M_pol*pi - N_tor) = "), 0.0);
  // The threshold is 1e-8 (in single precision): M = 1, N = pi - a.
  EXPECT_EQ(fatal_lines([&] { (void)suspect_omnigenous_origin_not_minimum(field, 1, pi - 5e-9); }).size(), 2u);
  // Throwing mode turns a stop into an exception that EXPECT_NO_THROW would report. Capturing
  // stdout discards whatever the check prints for this constant field.
  scoped_throwing_mode throwing;
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW((void)suspect_omnigenous_origin_not_minimum(field, 1, pi - 2e-8));
  (void)::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace mivo
