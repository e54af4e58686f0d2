#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "field/fourier_field.h"
#include "fieldline/field_along_fieldline.h"
#include "fieldline/make_fieldline.h"
#include "fieldline_test_fields.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;
using testing_support::field_settings;
using testing_support::function_field;
using testing_support::mode;
using testing_support::mode_field;
using testing_support::scoped_unsafe_mode;
using testing_support::split_lines;
using testing_support::starts_with;
using testing_support::value_after;
using testing_support::well_field;

constexpr double pi = std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string rule = " ---------------------------------------------------------";

// All numbers on a line after its label.
std::vector<double> values_after(const std::string& line, const std::string& label) {
  std::vector<double> values;
  const std::size_t at = line.find(label);
  EXPECT_NE(at, std::string::npos) << line;
  if (at == std::string::npos) return values;
  std::istringstream stream(line.substr(at + label.size()));
  for (double value = 0; stream >> value;) values.push_back(value);
  return values;
}

fieldline_t line_through(double theta_0, double phi_0, double iota) {
  fieldline_t line;
  line.theta_0 = theta_0;
  line.phi_0 = phi_0;
  line.iota = iota;
  return line;
}

// ---------------------------------------------------------------------------
// B along a field line

// B = 1 + 0.1 cos(theta - 5 phi) on a line with iota = 0.4: the derivative
// along the line is -0.1 sin(theta - 5 phi)*(0.4 - 5).
TEST(FieldAlongFieldline, ValueAndDerivativeAlongTheLine) {
  const mode_field field({{0, 0, 1.0}, {1, 5, 0.1}});
  const fieldline_t line = line_through(0.3, 0.1, 0.4);
  const std::vector<double> phi{-1.0, 0.0, 0.1, 0.77, 2.5};
  std::vector<double> b(phi.size());
  std::vector<double> db(phi.size());
  std::vector<double> b_explicit(phi.size());
  std::vector<double> db_explicit(phi.size());
  {
    const current_field_and_fieldline current(field, line);
    b_mod_along_fieldline(phi, b);
    db_dphi_along_fieldline(phi, db);
  }
  b_mod_along_fieldline(field, line, phi, b_explicit);
  db_dphi_along_fieldline(field, line, phi, db_explicit);
  for (std::size_t i = 0; i < phi.size(); ++i) {
    const double theta = 0.3 + 0.4 * (phi[i] - 0.1);
    EXPECT_NEAR(b[i], 1.0 + 0.1 * std::cos(theta - 5 * phi[i]), 1e-15);
    EXPECT_NEAR(db[i], -0.1 * std::sin(theta - 5 * phi[i]) * (0.4 - 5.0), 1e-14);
    EXPECT_EQ(b_explicit[i], b[i]);
    EXPECT_EQ(db_explicit[i], db[i]);
  }
}

TEST(FieldAlongFieldline, CurrentPairIsSetUnsetAndRestored) {
  const std::vector<double> phi{0.5};
  std::vector<double> b(1);
  const auto expect_unset = [&] {
    EXPECT_EQ(fatal_lines([&] { b_mod_along_fieldline(phi, b); }),
              std::vector<std::string>{" Error in b_mod_along_fieldline: no field and field line set"});
    EXPECT_EQ(fatal_lines([&] { db_dphi_along_fieldline(phi, b); }).size(), 1u);
  };
  expect_unset();

  const mode_field first({{0, 0, 1.0}});
  const mode_field second({{0, 0, 2.0}});
  const fieldline_t line = line_through(0, 0, 1);
  set_field_and_fieldline(first, line);
  b_mod_along_fieldline(phi, b);
  EXPECT_EQ(b[0], 1.0);

  // A scope that ends by a fatal error puts the previous pair back.
  {
    scoped_throwing_mode throwing;
    try {
      const current_field_and_fieldline current(second, line);
      b_mod_along_fieldline(phi, b);
      EXPECT_EQ(b[0], 2.0);
      fatal({" failure inside the scope"});
    } catch (const fatal_error&) {
    }
  }
  b_mod_along_fieldline(phi, b);
  EXPECT_EQ(b[0], 1.0);

  unset_field_and_fieldline();
  expect_unset();

  // The maxima search leaves nothing current, also when the field fails.
  const function_field failing([](double, double phi_value, double&, double&) {
    if (phi_value > 0.5) fatal({" field cannot answer"});
    return 1.0 - std::cos(phi_value);
  });
  maxima_t maxima;
  EXPECT_EQ(fatal_lines([&] { find_maxima_along_fieldline(failing, line, {-1.0, 1.0}, maxima); }),
            std::vector<std::string>{" field cannot answer"});
  expect_unset();
  find_maxima_along_fieldline(well_field(1.0, 0.1, 5), line, {-0.9, 0.9}, maxima);
  expect_unset();
}

// ---------------------------------------------------------------------------
// Maxima along a line

// B = 1 - 0.1 cos(theta - 5 phi) on theta = 0.3 + 0.4 (phi - 0.1): the phase
// 0.26 - 4.6 phi reaches -+pi at phi = (0.26 +- pi)/4.6.
TEST(MaximaAlongFieldline, FindsEveryMaximumWithValuesAndErrors) {
  const mode_field field({{0, 0, 1.0}, {1, 5, -0.1}});
  const fieldline_t line = line_through(0.3, 0.1, 0.4);
  maxima_t maxima;
  maxima.n = 5;
  maxima.phi.assign(5, 9.0);
  maxima.b.assign(5, 9.0);
  maxima.b_error.assign(5, 9.0);
  maxima.phi_error.assign(5, 9.0);
  find_maxima_along_fieldline(field, line, {-1.0, 1.0}, maxima);

  ASSERT_EQ(maxima.n, 2);
  ASSERT_EQ(maxima.phi.size(), 2u);
  ASSERT_EQ(maxima.b.size(), 2u);
  ASSERT_EQ(maxima.b_error.size(), 2u);
  ASSERT_EQ(maxima.phi_error.size(), 2u);
  const double expected[] = {(0.26 - pi) / 4.6, (0.26 + pi) / 4.6};
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(maxima.phi_error[i], 0.0);
    EXPECT_LT(maxima.phi_error[i], 1e-6);
    EXPECT_LE(std::abs(maxima.phi[i] - expected[i]), maxima.phi_error[i] + 1e-15) << i;
    EXPECT_NEAR(maxima.b[i], 1.1, 1e-12);
    const double slope = -0.1 * std::sin(0.26 - 4.6 * maxima.phi[i]) * 4.6;
    EXPECT_NEAR(maxima.b_error[i], std::abs(slope) * maxima.phi_error[i], 1e-6 * maxima.b_error[i]);
  }

  // A line without maxima in the interval empties the record.
  find_maxima_along_fieldline(field, line, {0.0, 0.5}, maxima);
  EXPECT_EQ(maxima.n, 0);
  EXPECT_TRUE(maxima.phi.empty() && maxima.b.empty() && maxima.b_error.empty() && maxima.phi_error.empty());
}

TEST(PickMaximum, Cases) {
  struct Case {
    const char* what;
    std::vector<double> phi, b;
    double phi_0;
    std::vector<double> b_error;
    double tol;
    std::vector<bool> mask;
    std::size_t expected;
  };
  const Case cases[] = {
      {"tol 0: the larger", {-1, 0.5}, {1, 1 + 1e-9}, 1.0, {0, 0}, 0.0, {true, true}, 1},
      {"tol 1e-6, phi_0 = 1: both candidates, nearer", {-1, 0.5}, {1, 1 + 1e-9}, 1.0, {0, 0}, 1e-6, {true, true}, 1},
      {"tol 1e-6, phi_0 = -2: both candidates, nearer", {-1, 0.5}, {1, 1 + 1e-9}, -2.0, {0, 0}, 1e-6, {true, true}, 0},
      {"errors make the smaller one a candidate", {-1, 0.5}, {1.001, 1}, 1.0, {6e-4, 5e-4}, 0.0, {true, true}, 1},
      {"errors just too small", {-1, 0.5}, {1.001, 1}, 1.0, {4e-4, 5e-4}, 0.0, {true, true}, 0},
      {"the mask hides the largest", {-3, -1, 0.5}, {2, 1, 1.5}, 0.0, {0, 0, 0}, 0.0, {false, true, true}, 2},
      {"equal distances: the first", {-1, 1}, {1, 1}, 0.0, {0, 0}, 0.0, {true, true}, 0},
      {"equal values: nearer wins", {-3, -1}, {1, 1}, 0.0, {0, 0}, 0.0, {true, true}, 1},
      {"NaN values are skipped", {-3, -2, -1}, {nan, 1.5, 1}, 0.0, {0, 0, 0}, 0.0, {true, true, true}, 1},
      {"all masked values NaN: the first masked", {-3, -2, -1}, {2, nan, nan}, 0.0, {0, 0, 0}, 0.0,
       {false, true, true}, 1},
      {"nothing masked", {-1, 1}, {1, 2}, 0.0, {0, 0}, 0.0, {false, false}, 2},
      {"empty", {}, {}, 0.0, {}, 0.0, {}, 0},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<bool[]> mask(new bool[c.mask.size() + 1]);
    std::copy(c.mask.begin(), c.mask.end(), mask.get());
    EXPECT_EQ(pick_maximum(c.phi, c.b, c.phi_0, c.b_error, c.tol, std::span<const bool>(mask.get(), c.mask.size())),
              c.expected)
        << c.what;
  }
}

maxima_t make_maxima(std::vector<double> phi, std::vector<double> b) {
  maxima_t maxima;
  maxima.n = static_cast<std::int32_t>(phi.size());
  maxima.phi_error.resize(phi.size());
  for (std::size_t i = 0; i < phi.size(); ++i) maxima.phi_error[i] = 0.001 * static_cast<double>(i + 1);
  maxima.b_error.assign(phi.size(), 0.0);
  maxima.phi = std::move(phi);
  maxima.b = std::move(b);
  return maxima;
}

TEST(PickMaximumOnEachSide, ChoosesOnePerSideWithItsError) {
  const maxima_t maxima = make_maxima({-2, -1, 1, 2, 3}, {1.2, 1.0, 1.0, 1.2, 1.1});
  std::array<double, 2> phi_max{};
  std::array<double, 2> phi_max_error{};
  pick_maximum_on_each_side(maxima, 0.0, 0.0, phi_max, phi_max_error);
  EXPECT_EQ(phi_max, (std::array<double, 2>{-2, 2}));
  EXPECT_EQ(phi_max_error, (std::array<double, 2>{0.001, 0.004}));

  // With a tolerance that covers the differences the nearest ones win.
  pick_maximum_on_each_side(maxima, 0.0, 0.1, phi_max, phi_max_error);
  EXPECT_EQ(phi_max, (std::array<double, 2>{-1, 1}));
  EXPECT_EQ(phi_max_error, (std::array<double, 2>{0.002, 0.003}));

  // A maximum at phi_0 itself belongs to neither side.
  pick_maximum_on_each_side(make_maxima({-1, 0, 1}, {1, 2, 1}), 0.0, 0.0, phi_max, phi_max_error);
  EXPECT_EQ(phi_max, (std::array<double, 2>{-1, 1}));
}

TEST(PickMaximumOnEachSide, MissingSideStops) {
  std::array<double, 2> phi_max{};
  std::array<double, 2> phi_max_error{};
  const auto lines = fatal_lines(
      [&] { pick_maximum_on_each_side(make_maxima({0.5, 1, 2}, {1, 2, 3}), 0.0, 0.0, phi_max, phi_max_error); });
  ASSERT_EQ(lines.size(), 10u);
  for (int i : {0, 1, 2, 7, 8, 9}) EXPECT_EQ(lines[i], rule);
  EXPECT_EQ(lines[3], " Found no maximum below phi_0!");
  EXPECT_EQ(value_after(lines[4], "phi_0: "), 0.0);
  EXPECT_EQ(values_after(lines[5], "phi_max: "), (std::vector<double>{0.5, 1, 2}));
  EXPECT_EQ(values_after(lines[6], "B_max: "), (std::vector<double>{1, 2, 3}));

  const auto above = fatal_lines(
      [&] { pick_maximum_on_each_side(make_maxima({-3, -2, -1}, {1, 2, 3}), 0.0, 0.0, phi_max, phi_max_error); });
  ASSERT_EQ(above.size(), 10u);
  EXPECT_EQ(above[3], " Found no maximum above phi_0!");
}

TEST(NudgeMaximaInward, MovesBothEndsAndEvaluatesB) {
  const mode_field field({{0, 0, 1.0}, {1, 5, 0.1}});
  fieldline_t line = line_through(0.3, 0.1, 0.4);
  line.phi_max = {-1.0, 1.0};
  line.phi_max_error = {0.01, 0.02};
  nudge_maxima_inward(field, line);
  EXPECT_DOUBLE_EQ(line.phi_max[0], -0.99);
  EXPECT_DOUBLE_EQ(line.phi_max[1], 0.98);
  for (int i = 0; i < 2; ++i) {
    const double theta = 0.3 + 0.4 * (line.phi_max[i] - 0.1);
    EXPECT_NEAR(line.b_max[i], 1.0 + 0.1 * std::cos(theta - 5 * line.phi_max[i]), 1e-15);
  }
}

TEST(GlobalBMax, Cases) {
  const auto flock_with = [](std::vector<std::array<double, 2>> b_max) {
    flock_of_fieldlines_t flock;
    for (const auto& pair : b_max) {
      fieldline_t line;
      line.b_max = pair;
      flock.fieldlines.push_back(line);
    }
    return flock;
  };
  EXPECT_EQ(get_global_b_max(flock_with({{1, 2}, {3, nan}, {nan, 2.5}})), 3.0);
  EXPECT_EQ(get_global_b_max(flock_with({{1, 2}, {0.5, 4}})), 4.0);
  EXPECT_EQ(get_global_b_max(flock_with({{-2, -1}})), -1.0);
  EXPECT_EQ(get_global_b_max(flock_with({})), std::numeric_limits<double>::lowest());
  EXPECT_TRUE(std::isnan(get_global_b_max(flock_with({{nan, nan}}))));
}

// ---------------------------------------------------------------------------
// Flock construction

// Fields whose every line crosses one well: maxima at phi_0 -+ half_width,
// and the integral of 1/B^2 between them is 2*half_width*a/(a^2 - b^2)^(3/2)
// for B = a - b cos(pi*(phi - phi_0)/half_width) along the line.
struct WellCase {
  const char* what;
  mode_field field;
  double m_pol, n_tor, nfp, iota;
  std::int32_t max_n_fieldlines;
  std::size_t n_lines;
  double iota_out;
  double half_width;
  double a, b;
  bool phi_0_zero;  // all lines start at phi = 0 (else at theta = 0)
};

TEST(MakeFlock, SymmetricWellsGiveIdenticalLines) {
  const field_settings settings{1e-12, {0.2, 1.0}, 2.0};
  const WellCase cases[] = {
      {"M=0, N=nfp=5: B = 1.5 (1 + 0.1 (1 - cos 5 phi))", well_field(1.5, 0.1, 5, settings), 0, 5, 5, 0.9, 20, 11,
       10.0 / 11.0, pi / 5, 1.65, 0.15, true},
      {"M=1, N=0, nfp=3: B = 1.1 - 0.1 cos theta", mode_field({{0, 0, 1.1}, {1, 0, -0.1}}, settings), 1, 0, 3, 0.4, 16,
       16, 0.4, pi / 0.4, 1.1, 0.1, false},
  };
  for (const WellCase& c : cases) {
    flock_of_fieldlines_t flock;
    bool split = true;
    ::testing::internal::CaptureStdout();
    make_flock_of_fieldlines(flock, c.max_n_fieldlines, c.iota, c.field, c.m_pol, c.n_tor, c.nfp, &split);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_FALSE(split) << c.what;

    ASSERT_EQ(flock.fieldlines.size(), c.n_lines) << c.what;
    EXPECT_NEAR(flock.iota, c.iota_out, 1e-14) << c.what;
    EXPECT_EQ(flock.m_pol, c.m_pol);
    EXPECT_EQ(flock.n_tor, c.n_tor);
    EXPECT_EQ(flock.nfp, c.nfp);

    double largest_b_max = 0;
    for (const fieldline_t& line : flock.fieldlines) largest_b_max = std::max({largest_b_max, line.b_max[0], line.b_max[1]});
    EXPECT_EQ(flock.eta_b, 0.9999999999999996 / largest_b_max) << c.what;
    EXPECT_NEAR(largest_b_max, c.a + c.b, 1e-12) << c.what;

    const double covariant_factor = 1.0 + flock.iota * 0.2;
    const double expected_integral = 2 * c.half_width * c.a / std::pow(c.a * c.a - c.b * c.b, 1.5);
    const fieldline_t& first = flock.fieldlines.front();
    for (std::size_t k = 0; k < flock.fieldlines.size(); ++k) {
      const fieldline_t& line = flock.fieldlines[k];
      const double xi_0 = 2 * pi * static_cast<double>(k) / static_cast<double>(c.n_lines);
      EXPECT_NEAR(line.xi_0, xi_0, 1e-14);
      EXPECT_EQ(line.iota, flock.iota);
      EXPECT_NEAR(line.theta_0, c.phi_0_zero ? xi_0 : 0.0, 1e-14);
      EXPECT_NEAR(line.phi_0, c.phi_0_zero ? 0.0 : xi_0 / c.nfp, 1e-14);

      // Found within its error of the true maximum, then moved inward by it.
      const double found[] = {line.phi_max[0] - line.phi_max_error[0], line.phi_max[1] + line.phi_max_error[1]};
      const double exact[] = {line.phi_0 - c.half_width, line.phi_0 + c.half_width};
      for (int i = 0; i < 2; ++i) {
        EXPECT_GT(line.phi_max_error[i], 0.0) << c.what;
        EXPECT_LE(std::abs(found[i] - exact[i]), line.phi_max_error[i] + 1e-14) << c.what << " line " << k;
      }

      EXPECT_EQ(line.eta_b, flock.eta_b);
      EXPECT_EQ(line.delta_eta, 1.0 / line.b_max[0] - flock.eta_b);
      EXPECT_NEAR(line.delta_eta, first.delta_eta, 1e-12) << c.what;
      EXPECT_NEAR(flock.i_ref, covariant_factor * line.integral_lambda_b_over_b_squared, 1e-12 * flock.i_ref);
      EXPECT_NEAR(line.delta_aspect_ratio, 0.0, 1e-12) << c.what;
      EXPECT_NEAR(line.integral_one_over_b_squared, expected_integral, 1e-6 * expected_integral) << c.what;
      EXPECT_NEAR(line.integral_nabla_s_over_b_squared, 2.0 * line.integral_one_over_b_squared, 1e-12);
      // B varies along phi only, or dB/dtheta is odd about the line's middle.
      EXPECT_NEAR(line.radial_drift, 0.0, 1e-9) << c.what;
    }
  }
}

TEST(MakeFlock, LabelsOfTheWorkedCase) {
  flock_of_fieldlines_t flock;
  make_flock_of_fieldlines(flock, 20, 0.9, well_field(1.0, 0.1, 5), 0, 5, 5);
  ASSERT_EQ(flock.fieldlines.size(), 11u);
  EXPECT_NEAR(flock.iota, 10.0 / 11.0, 1e-15);
  EXPECT_NEAR(flock.iota_p, 2 * pi / 11.0, 1e-14);

  // Building into a used flock replaces all its lines.
  make_flock_of_fieldlines(flock, 30, 0.9, well_field(1.0, 0.1, 5), 0, 5, 5);
  EXPECT_EQ(flock.fieldlines.size(), 22u);
  make_flock_of_fieldlines(flock, 20, 0.9, well_field(1.0, 0.1, 5), 0, 5, 5);
  ASSERT_EQ(flock.fieldlines.size(), 11u);
  EXPECT_NEAR(flock.fieldlines[1].xi_0, 2 * pi / 11.0, 1e-15);
}

// B = 1.5 + 0.1 (1 - cos 5 phi) - 0.3 (1 - cos theta): stellarator symmetric,
// a minimum along every field line through the origin (iota = 10/11) but a
// maximum along the line theta = pi phi of the origin check, whose window
// holds no interior minimum. Lines with other labels differ from each other.
mode_field saddle_field() {
  return mode_field({{0, 0, 1.5 + 0.1 - 0.3}, {0, 5, -0.1}, {1, 0, 0.3}}, field_settings{1e-12, {0.1, 1.0}, 1.0});
}

TEST(MakeFlock, OriginSanityCheckStopsWithItsLines) {
  flock_of_fieldlines_t flock;
  const auto lines = fatal_lines([&] { make_flock_of_fieldlines(flock, 20, 0.9, saddle_field(), 0, 5, 5); });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " Warning in suspect_omnigenous_origin_not_minimum: No local dB_dphifound in well around origin! ",
                       " error: The origin of the IDEAL omnigenous configuration",
                       " (theta=phi=0) must be a global and local minimum!",
                       " Origin of provided field suggests that this is not the case!"}));
}

TEST(MakeFlock, UnsafeModeBuildsTheFlockAndCountsTheFailure) {
  const scoped_unsafe_mode unsafe;
  flock_of_fieldlines_t flock;
  ::testing::internal::CaptureStdout();
  make_flock_of_fieldlines(flock, 20, 0.9, saddle_field(), 0, 5, 5);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(did_fail_any_sanity_check());
  EXPECT_NE(printed.find("error: The origin of the IDEAL omnigenous configuration"), std::string::npos);

  ASSERT_EQ(flock.fieldlines.size(), 11u);
  double largest_b_max = 0;
  double sum_of_ratios = 0;
  double smallest_delta_eta = 1;
  double largest_delta_eta = -1;
  for (const fieldline_t& line : flock.fieldlines) {
    EXPECT_LT(line.phi_max[0], line.phi_0);
    EXPECT_GT(line.phi_max[1], line.phi_0);
    largest_b_max = std::max({largest_b_max, line.b_max[0], line.b_max[1]});
    EXPECT_EQ(line.delta_eta, 1.0 / line.b_max[0] - flock.eta_b);
    smallest_delta_eta = std::min(smallest_delta_eta, line.delta_eta);
    largest_delta_eta = std::max(largest_delta_eta, line.delta_eta);
    sum_of_ratios += 1.0 + line.delta_aspect_ratio;
  }
  EXPECT_EQ(flock.eta_b, 0.9999999999999996 / largest_b_max);
  EXPECT_GE(smallest_delta_eta, 0.0);
  EXPECT_GT(largest_delta_eta - smallest_delta_eta, 1e-3);  // the lines differ
  // i_ref is the squared harmonic mean of sqrt(I_k): the ratios sqrt(i_ref/I_k)
  // average to one.
  EXPECT_NEAR(sum_of_ratios, 11.0, 1e-12);
}

// B = 1 + eps u - kappa u^2 + alpha sin(5 phi) with u = 1 - cos(5 phi): the
// maximum at +-pi/5 splits into two, at +-pi/5 -+ w with cos(5 w) = u* - 1,
// u* = eps/(2 kappa). The small sine term breaks the tie of each pair (on the
// lower side the outer one is higher) and stellarator symmetry by less than
// the field's accuracy, so the symmetry violation makes both of a pair
// candidates and the nearer one bounds the line.
TEST(MakeFlock, SplitMaximaWarnOnceAndTakeTheNearerWithinTheTolerance) {
  const double eps = 0.1;
  const double kappa = 0.03;
  const double alpha = 1e-4;
  const mode_field field({{0, 0, 1 + eps - 1.5 * kappa}, {0, 5, -eps + 2 * kappa}, {0, 10, -0.5 * kappa}, {0, 5, 0, -alpha}},
                         field_settings{1e-2, {0.0, 1.0}, 1.0});
  const double w = std::acos(eps / (2 * kappa) - 1) / 5;
  const double inner = pi / 5 - w;

  flock_of_fieldlines_t flock;
  bool split = false;
  ::testing::internal::CaptureStdout();
  make_flock_of_fieldlines(flock, 20, 0.9, field, 0, 5, 5, &split);
  const std::vector<std::string> printed = split_lines(::testing::internal::GetCapturedStdout());
  EXPECT_TRUE(split);
  EXPECT_EQ(printed, (std::vector<std::string>{rule, rule, rule, " warning in make_flock_from_labels: ",
                                               " The provided field violates omnigeneity too strongly!",
                                               " -> Found more than two local maxima per period for at least one fieldline!",
                                               " Calculation done with biggest maximum in each half period!",
                                               " Final result for bootstrap deviation can not be trusted!", rule, rule,
                                               rule}));
  ASSERT_EQ(flock.fieldlines.size(), 11u);
  for (const fieldline_t& line : flock.fieldlines) {
    EXPECT_NEAR(line.phi_max[0], -inner, 1e-3);
    EXPECT_NEAR(line.phi_max[1], inner, 1e-3);
  }

  // Without the tolerance the lower side would have taken the outer maximum.
  maxima_t maxima;
  find_maxima_along_fieldline(field, flock.fieldlines[0], {-0.3 * pi, 0.3 * pi}, maxima);
  ASSERT_EQ(maxima.n, 4);
  const bool below[] = {true, true, false, false};
  EXPECT_NEAR(maxima.phi[pick_maximum(maxima.phi, maxima.b, 0.0, maxima.b_error, 0.0, below)], -pi / 5 - w, 1e-3);
}

// The split field above: maxima given from an earlier flock decide which of
// each pair bounds the lines, whatever their heights; with two maxima only
// there is nothing to decide, and a list of the wrong length stops.
TEST(MakeFlock, MaximaNearAnEarlierChoiceBoundTheLines) {
  const double eps = 0.1;
  const double kappa = 0.03;
  const mode_field field({{0, 0, 1 + eps - 1.5 * kappa}, {0, 5, -eps + 2 * kappa}, {0, 10, -0.5 * kappa}, {0, 5, 0, -1e-4}},
                         field_settings{1e-2, {0.0, 1.0}, 1.0});
  const double w = std::acos(eps / (2 * kappa) - 1) / 5;
  const double inner = pi / 5 - w;
  const double outer = pi / 5 + w;
  const std::size_t lines = 11;
  // (on the upper side the inner maximum is the higher: the outer one there
  // would leave it above B_max on the way, no flock the library integrates)
  for (const auto& [below, above] : {std::pair{-outer, inner}, std::pair{-inner, inner}}) {
    std::vector<double> near;
    for (std::size_t k = 0; k < lines; ++k) near.insert(near.end(), {below + 0.01, above - 0.01});
    flock_of_fieldlines_t flock;
    ::testing::internal::CaptureStdout();
    make_flock_of_fieldlines(flock, 20, 0.9, field, 0, 5, 5, nullptr, 1, near);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(flock.fieldlines.size(), lines);
    for (const fieldline_t& line : flock.fieldlines) {
      EXPECT_NEAR(line.phi_max[0], below, 1e-3);
      EXPECT_NEAR(line.phi_max[1], above, 1e-3);
    }
  }

  flock_of_fieldlines_t plain, with_near;
  make_flock_of_fieldlines(plain, 20, 0.9, well_field(1.0, 0.1, 5), 0, 5, 5);
  make_flock_of_fieldlines(with_near, 20, 0.9, well_field(1.0, 0.1, 5), 0, 5, 5, nullptr, 1,
                           std::vector<double>(2 * plain.fieldlines.size(), 0.5));
  for (std::size_t k = 0; k < plain.fieldlines.size(); ++k) {
    EXPECT_EQ(with_near.fieldlines[k].phi_max, plain.fieldlines[k].phi_max);
  }

  const auto printed = fatal_lines([&] {
    flock_of_fieldlines_t flock;
    make_flock_of_fieldlines(flock, 20, 0.9, field, 0, 5, 5, nullptr, 1, std::vector<double>(3, 0.0));
  });
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed[0], " maxima_near must hold two values per field line");
}

// Fields that break stellarator symmetry need unsafe mode to get as far as the
// maxima search.
struct MaximaFailureCase {
  const char* what;
  function_field::function b;
  bool unsafe;
  const char* headline;
  std::vector<double> phi_max;  // expected positions, to 1e-6
};

double well_piece(double phi, double& db_dphi) {  // 1 + 0.1 (1 - cos 5 phi)
  db_dphi = 0.5 * std::sin(5 * phi);
  return 1 + 0.1 * (1 - std::cos(5 * phi));
}
double parabola(double phi, double& db_dphi) {  // 1 + phi^2, no maximum
  db_dphi = 2 * phi;
  return 1 + phi * phi;
}
double ripple(double phi, double& db_dphi) {  // maxima at pi/20, 3 pi/20, 5 pi/20
  db_dphi = std::sin(20 * phi);
  return 1 + 0.05 * (1 - std::cos(20 * phi));
}

TEST(MakeFlock, MaximaFailureBlocks) {
  const MaximaFailureCase cases[] = {
      {"no maximum",
       [](double, double phi, double&, double& d) {
         d = 0.2 * phi;
         return 1 + 0.1 * phi * phi;
       },
       false, " Found less than two maxima in provided interval!", {}},
      {"one maximum", [](double, double phi, double&, double& d) { return phi < 0 ? parabola(phi, d) : well_piece(phi, d); },
       true, " Found less than two maxima in provided interval!", {pi / 5}},
      {"three maxima above phi_0", [](double, double phi, double&, double& d) { return phi < 0 ? parabola(phi, d) : ripple(phi, d); },
       true, " Found more than two maxima but none below phi_0!", {pi / 20, 3 * pi / 20, 5 * pi / 20}},
      {"three maxima below phi_0", [](double, double phi, double&, double& d) {
         const double b = phi > 0 ? parabola(-phi, d) : ripple(-phi, d);
         d = -d;
         return b;
       },
       true, " Found more than two maxima but none above phi_0!", {-5 * pi / 20, -3 * pi / 20, -pi / 20}},
  };
  for (const MaximaFailureCase& c : cases) {
    const function_field field(c.b);
    const scoped_unsafe_mode unsafe;
    set_unsafe_mode(c.unsafe);
    flock_of_fieldlines_t flock;
    ::testing::internal::CaptureStdout();
    const auto lines = fatal_lines([&] { make_flock_of_fieldlines(flock, 20, 0.9, field, 0, 5, 5); });
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_EQ(lines.size(), 12u) << c.what << "\n" << ::testing::PrintToString(lines);
    for (int i : {0, 1, 2, 9, 10, 11}) EXPECT_EQ(lines[i], rule) << c.what;
    EXPECT_EQ(lines[3], c.headline) << c.what;
    // The first line: label 0, so theta_0 = phi_0 = 0; half width 3 pi/10.
    EXPECT_EQ(value_after(lines[4], "theta_0: "), 0.0);
    EXPECT_EQ(value_after(lines[5], "phi_0: "), 0.0);
    const std::vector<double> interval = values_after(lines[6], "interval: ");
    ASSERT_EQ(interval.size(), 2u);
    EXPECT_NEAR(interval[0], -0.3 * pi, 1e-15);
    EXPECT_NEAR(interval[1], 0.3 * pi, 1e-15);
    const std::vector<double> phi_max = values_after(lines[7], "phi_max: ");
    const std::vector<double> b_max = values_after(lines[8], "B_max: ");
    ASSERT_EQ(phi_max.size(), c.phi_max.size()) << c.what;
    ASSERT_EQ(b_max.size(), c.phi_max.size()) << c.what;
    for (std::size_t i = 0; i < phi_max.size(); ++i) {
      EXPECT_NEAR(phi_max[i], c.phi_max[i], 1e-6) << c.what;
      double unused = 0;
      double d = 0;
      EXPECT_NEAR(b_max[i], c.b(0, c.phi_max[i], unused, d), 1e-9) << c.what;
    }
  }
}

TEST(MakeFlock, StellaratorSymmetrySanityCheck) {
  flock_of_fieldlines_t flock;
  // A sine term of 1e-3 against an accuracy of 1e-6.
  const mode_field broken({{0, 0, 1.1}, {0, 5, -0.1, 1e-3}}, field_settings{1e-6, {0.0, 1.0}, 1.0});
  auto lines = fatal_lines([&] { make_flock_of_fieldlines(flock, 20, 0.9, broken, 0, 5, 5); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " error: provided field violates stellarator symmetry too strongly!");
  const double violation = value_after(lines[1], "symmetry violation (max|B(theta, phi) - B(-theta, -phi)|/B): ");
  EXPECT_GT(violation, 1e-3);
  EXPECT_LT(violation, 3e-3);

  // A field that is NaN everywhere has no measurable symmetry: it fails.
  const function_field undefined([](double, double, double&, double&) { return nan; });
  lines = fatal_lines([&] { make_flock_of_fieldlines(flock, 20, 0.9, undefined, 0, 5, 5); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " error: provided field violates stellarator symmetry too strongly!");
  EXPECT_NE(lines[1].find("NaN"), std::string::npos) << lines[1];
}

// The symmetry and origin tests of the field run side by side with threads,
// yet their failures come in the order of a one-thread run: the symmetry
// verdict first. The fields stop the process where the origin test samples
// them (|theta| > 1.5 along theta = pi phi, beyond the symmetry samples at
// theta = 0.9 phi, |phi| <= 2 pi/5); the sine term breaks symmetry.
TEST(MakeFlock, FieldTestsFailInTheirOrderForAnyThreadCount) {
  const auto stopping_field = [](double sine) {
    return function_field([sine](double theta, double phi, double&, double& db_dphi) {
      if (std::abs(theta) > 1.5) fatal({message_line("field evaluated off its range")});
      db_dphi = 0.5 * std::sin(5 * phi) + 5 * sine * std::cos(5 * phi);
      return 1 + 0.1 * (1 - std::cos(5 * phi)) + sine * std::sin(5 * phi);
    });
  };
  const std::vector<std::string> off_range{" field evaluated off its range"};
  const std::string symmetry_error = " error: provided field violates stellarator symmetry too strongly!";
  for (const std::int32_t threads : {1, 2}) {
    flock_of_fieldlines_t flock;
    const auto build = [&](const field_t& field) {
      return fatal_lines([&] { make_flock_of_fieldlines(flock, 20, 0.9, field, 0, 5, 5, nullptr, threads); });
    };
    EXPECT_EQ(build(stopping_field(0.0)), off_range) << threads;

    const function_field asymmetric = stopping_field(1e-3);
    const std::vector<std::string> lines = build(asymmetric);
    ASSERT_EQ(lines.size(), 2u) << threads;
    EXPECT_EQ(lines[0], symmetry_error);

    const scoped_unsafe_mode unsafe;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(build(asymmetric), off_range) << threads;
    const std::vector<std::string> printed = split_lines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(printed.size(), 2u) << threads;
    EXPECT_EQ(printed[0], symmetry_error);
  }
}

TEST(MakeFlock, InvalidInputStopsBeforeTheField) {
  flock_of_fieldlines_t flock;
  const auto lines = fatal_lines([&] { make_flock_of_fieldlines(flock, 20, 0.9, well_field(1.0, 0.1, 5), 0, 3, 5); });
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], " nonzero N_tor must be equal nfp");
  EXPECT_EQ(lines[1], " Error: not valid input:");
  EXPECT_TRUE(flock.fieldlines.empty());
}

// The covariant factor is tested after the integrals: the lines carry them
// when the construction stops.
TEST(MakeFlock, CovariantFactorStopsAfterTheIntegrals) {
  struct Case {
    double b_theta, b_phi;
  };
  // iota = 10/11; the last case sits on the threshold 2^-52.
  const Case cases[] = {{0.0, 0.0}, {1.0, -1.0}, {nan, 1.0}, {0.0, 2.220446049250313e-16}};
  for (const Case& c : cases) {
    flock_of_fieldlines_t flock;
    const auto field = well_field(1.0, 0.1, 5, field_settings{1e-12, {c.b_theta, c.b_phi}, 1.0});
    const auto lines = fatal_lines([&] { make_flock_of_fieldlines(flock, 20, 0.9, field, 0, 5, 5); });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], " error: covariant factor B_phi + iota*B_theta must be positive.");
    EXPECT_TRUE(starts_with(lines[1], " B_phi_covariant = "));
    EXPECT_TRUE(starts_with(lines[2], " B_theta_covariant = "));
    EXPECT_NEAR(value_after(lines[3], "iota = "), 10.0 / 11.0, 1e-15);
    if (!std::isnan(c.b_theta)) {
      EXPECT_EQ(value_after(lines[1], "B_phi_covariant = "), c.b_phi);
      EXPECT_EQ(value_after(lines[2], "B_theta_covariant = "), c.b_theta);
    }
    ASSERT_EQ(flock.fieldlines.size(), 11u);
    for (const fieldline_t& line : flock.fieldlines) {
      EXPECT_GT(line.integral_lambda_b_over_b_squared, 0.0);
      EXPECT_GT(line.integral_nabla_s_over_b_squared, 0.0);
      EXPECT_GT(line.delta_eta, 0.0);
      EXPECT_EQ(line.delta_aspect_ratio, 0.0);  // not reached
    }
  }
}

// The spline field of the library and the same modes evaluated exactly give
// the same flock to within the spline's accuracy.
TEST(MakeFlock, FourierFieldAgreesWithTheExactModes) {
  // B = 1.1 - 0.1 cos(5 phi) + 0.02 cos(theta - 5 phi) + 0.01 cos(theta) - 0.005 cos(2 theta - 5 phi)
  const std::vector<std::int32_t> m{0, 0, 1, 1, 2};
  const std::vector<std::int32_t> n{0, 1, 1, 0, 1};
  const std::vector<double> b_mn{1.1, -0.1, 0.02, 0.01, -0.005};
  fourier_field_t spline;
  fourier_field_init(spline, m, n, b_mn, 0.1, 1.0, 5);
  std::vector<mode> modes;
  for (std::size_t k = 0; k < m.size(); ++k) modes.push_back({double(m[k]), 5.0 * n[k], b_mn[k]});
  const mode_field exact(modes, field_settings{1e-12, {0.1, 1.0}, 1.0});

  flock_of_fieldlines_t from_spline;
  flock_of_fieldlines_t from_modes;
  bool split = true;
  make_flock_of_fieldlines(from_spline, 20, 0.9, spline, 0, 5, 5, &split);
  EXPECT_FALSE(split);
  make_flock_of_fieldlines(from_modes, 20, 0.9, exact, 0, 5, 5);
  ASSERT_EQ(from_spline.fieldlines.size(), 11u);
  ASSERT_EQ(from_modes.fieldlines.size(), 11u);
  EXPECT_NEAR(from_spline.i_ref, from_modes.i_ref, 1e-7 * from_modes.i_ref);
  EXPECT_NEAR(from_spline.eta_b, from_modes.eta_b, 1e-9);
  for (std::size_t k = 0; k < 11; ++k) {
    const fieldline_t& s = from_spline.fieldlines[k];
    const fieldline_t& e = from_modes.fieldlines[k];
    EXPECT_NEAR(s.phi_max[0], e.phi_max[0], 1e-5) << k;
    EXPECT_NEAR(s.phi_max[1], e.phi_max[1], 1e-5) << k;
    EXPECT_NEAR(s.b_max[0], e.b_max[0], 1e-9) << k;
    EXPECT_NEAR(s.delta_eta, e.delta_eta, 1e-8) << k;
    EXPECT_NEAR(s.integral_lambda_b_over_b_squared, e.integral_lambda_b_over_b_squared, 1e-6) << k;
    EXPECT_NEAR(s.radial_drift, e.radial_drift, 1e-6) << k;
    EXPECT_NEAR(s.delta_aspect_ratio, e.delta_aspect_ratio, 1e-6) << k;
  }
}

// A spline of a field without theta dependence has a dB/dtheta of rounding
// noise, so the radial drift of every line cancels to nothing; the flock is
// still built, with drifts that vanish on the scale of the field's gradient.
TEST(MakeFlock, SplineWellWithoutThetaDependenceHasNoRadialDrift) {
  const std::vector<std::int32_t> m{0, 0}, n{0, 1};
  const std::vector<double> b_mn{1.1, -0.1};
  fourier_field_t well;
  fourier_field_init(well, m, n, b_mn, 0.0, 1.0, 5);
  flock_of_fieldlines_t flock;
  make_flock_of_fieldlines(flock, 20, 0.9, well, 0, 5, 5);
  ASSERT_EQ(flock.fieldlines.size(), 11u);
  for (const fieldline_t& line : flock.fieldlines) {
    EXPECT_LT(std::abs(line.radial_drift), 1e-12);
    EXPECT_NEAR(line.delta_aspect_ratio, 0.0, 1e-9);
  }
}

}  // namespace
}  // namespace mivo
