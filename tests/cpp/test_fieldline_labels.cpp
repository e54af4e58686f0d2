#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fieldline/fieldline_labels.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::failure_of;
using testing_support::fatal_lines;

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * pi;

// ---------------------------------------------------------------------------
// Label rotation iota_p and its inverse

struct LabelCase {
  const char* what;
  double iota, m_pol, n_tor, nfp;
  std::int32_t max_n_fieldlines;
  double rotation;       // iota_p/2pi of the given iota
  int numerator;         // iota_p/2pi rationalised to numerator/denominator
  int denominator;
  double iota_out;       // the iota that makes iota_p exactly 2pi*p/q
  std::size_t n_labels;
};

const LabelCase label_cases[] = {
    {"M=0, N=nfp=5", 0.9, 0, 5, 5, 20, 0.09, 1, 11, 10.0 / 11.0, 11},
    {"M=1, N=0, nfp=3", 0.4, 1, 0, 3, 16, 4.25, 17, 4, 0.4, 16},
    {"M=1, N=nfp=4", 1.2, 1, 4, 4, 30, 3.0 / 14.0, 3, 14, 1.2, 28},
};

TEST(FieldlineLabels, WorkedCases) {
  for (const LabelCase& c : label_cases) {
    EXPECT_NEAR(calc_iota_p(c.iota, c.m_pol, c.n_tor, c.nfp) / two_pi, c.rotation, 1e-14) << c.what;

    std::vector<double> xi_0;
    double iota_out = 0;
    get_labels(c.max_n_fieldlines, c.iota, c.m_pol, c.n_tor, c.nfp, xi_0, iota_out);
    EXPECT_NEAR(iota_out, c.iota_out, 1e-14) << c.what;
    // The rationalised transform gives the fraction itself.
    EXPECT_NEAR(calc_iota_p(iota_out, c.m_pol, c.n_tor, c.nfp) / two_pi,
                static_cast<double>(c.numerator) / c.denominator, 1e-14)
        << c.what;

    ASSERT_EQ(xi_0.size(), c.n_labels) << c.what;
    const double n = static_cast<double>(c.n_labels);
    for (std::size_t k = 0; k < xi_0.size(); ++k) {
      EXPECT_NEAR(xi_0[k], two_pi * static_cast<double>(k) / n, 1e-14) << c.what << " label " << k;
    }
  }
}

// The point of the labels: advancing every label by iota_p (mod 2pi) maps the
// set onto itself.
TEST(FieldlineLabels, LabelSetIsInvariantUnderTheLabelAdvance) {
  for (const LabelCase& c : label_cases) {
    std::vector<double> xi_0;
    double iota_out = 0;
    get_labels(c.max_n_fieldlines, c.iota, c.m_pol, c.n_tor, c.nfp, xi_0, iota_out);
    const double iota_p = calc_iota_p(iota_out, c.m_pol, c.n_tor, c.nfp);
    for (const double xi : xi_0) {
      const double advanced = std::fmod(std::fmod(xi + iota_p, two_pi) + two_pi, two_pi);
      double nearest = two_pi;
      for (const double other : xi_0) {
        nearest = std::min({nearest, std::abs(advanced - other), std::abs(advanced - other - two_pi),
                            std::abs(advanced - other + two_pi)});
      }
      EXPECT_LT(nearest, 1e-12) << c.what << " xi_0 = " << xi;
    }
  }
}

TEST(FieldlineLabels, IotaPOfTheSimpleContourKinds) {
  for (const double iota : {0.3, 0.9, 1.7}) {
    EXPECT_NEAR(calc_iota_p(iota, 0, 5, 5), pi * iota / 5.0, 1e-14);
    EXPECT_NEAR(calc_iota_p(iota, 1, 0, 3), pi * (1.0 + 3.0 / iota), 1e-13);
  }
}

// calc_iota undoes calc_iota_p on both sides of the resonance iota*M = N.
TEST(FieldlineLabels, CalcIotaInvertsCalcIotaPOnBothBranches) {
  struct Case {
    double iota, m_pol, n_tor, nfp;
  };
  const Case cases[] = {
      {0.9, 0, 5, 5},   {0.4, 1, 0, 3},  {1.2, 1, 4, 4},  {5.5, 1, 4, 4},
      {-0.3, 2, 5, 5}, {3.1, 2, 5, 5},  {0.45, -1, 4, 4},
  };
  int below = 0;
  int above = 0;
  for (const Case& c : cases) {
    (c.iota * c.m_pol - c.n_tor < 0 ? below : above) += 1;
    const double iota_p = calc_iota_p(c.iota, c.m_pol, c.n_tor, c.nfp);
    EXPECT_NEAR(calc_iota(iota_p, c.m_pol, c.n_tor, c.nfp), c.iota, 1e-13 * (1 + std::abs(c.iota)))
        << "iota " << c.iota << " M " << c.m_pol << " N " << c.n_tor;
  }
  EXPECT_GT(below, 1);
  EXPECT_GT(above, 1);

  // iota_p does not always fix iota: for M = 1, N = 0, nfp = 3 both
  // iota = -0.4 (d < 0) and iota = 6/11 (d > 0) give iota_p = 6.5 pi. The
  // branch d > 0 is taken whenever it is consistent.
  EXPECT_NEAR(calc_iota_p(-0.4, 1, 0, 3), 6.5 * pi, 1e-13);
  EXPECT_NEAR(calc_iota_p(6.0 / 11.0, 1, 0, 3), 6.5 * pi, 1e-13);
  EXPECT_NEAR(calc_iota(6.5 * pi, 1, 0, 3), 6.0 / 11.0, 1e-14);
}

// Knowing the side of the resonance, calc_iota inverts calc_iota_p for every
// sign of iota, also where iota_p alone is ambiguous (M = 1, N = 0 and
// -nfp/2 < iota < 0, the quasi-axisymmetric surface of negative transform),
// and get_labels keeps the rationalised iota on the side of the given one.
TEST(FieldlineLabels, RoundTripHoldsForEverySignOfIota) {
  struct Case {
    double m_pol, n_tor, nfp;
  };
  const Case kinds[] = {{1, 0, 2}, {1, 0, 3}, {0, 5, 5}, {1, 4, 4}, {-1, 4, 4}, {2, 5, 5}};
  const double iotas[] = {-3.7, -1.2, -0.42, -0.309, -0.05, 0.05, 0.309, 0.42, 1.2, 3.7};
  int ambiguous = 0;
  for (const Case& c : kinds) {
    for (const double iota : iotas) {
      if (std::abs(iota * c.m_pol - c.n_tor) < 1e-3) continue;
      const double side = iota * c.m_pol - c.n_tor;
      const double iota_p = calc_iota_p(iota, c.m_pol, c.n_tor, c.nfp);
      const double tolerance = 1e-12 * (1 + std::abs(iota));
      EXPECT_NEAR(calc_iota(iota_p, c.m_pol, c.n_tor, c.nfp, side), iota, tolerance)
          << "iota " << iota << " M " << c.m_pol << " N " << c.n_tor << " nfp " << c.nfp;
      if (std::abs(calc_iota(iota_p, c.m_pol, c.n_tor, c.nfp) - iota) > tolerance) ++ambiguous;

      std::vector<double> xi_0;
      double iota_out = 0;
      get_labels(64, iota, c.m_pol, c.n_tor, c.nfp, xi_0, iota_out);
      EXPECT_GT(side * (iota_out * c.m_pol - c.n_tor), 0.0)
          << "iota " << iota << " M " << c.m_pol << " N " << c.n_tor << " nfp " << c.nfp;
      EXPECT_NEAR(iota_out, iota, 0.05 * (1 + std::abs(iota))) << "iota " << iota << " M " << c.m_pol;
    }
  }
  // The table holds cases that the rule without the side gets wrong.
  EXPECT_GT(ambiguous, 3);

  // The negative-iota quasi-axisymmetric surfaces: -0.309 and -0.42 keep
  // their sign (iota_p alone points to +0.389 and +0.724).
  for (const auto& [iota, nfp, impostor] : {std::tuple{-0.309, 3.0, 0.389}, std::tuple{-0.42, 2.0, 0.724}}) {
    EXPECT_NEAR(calc_iota(calc_iota_p(iota, 1, 0, nfp), 1, 0, nfp), impostor, 2e-3);
    std::vector<double> xi_0;
    double iota_out = 0;
    get_labels(64, iota, 1, 0, nfp, xi_0, iota_out);
    EXPECT_NEAR(iota_out, iota, 5e-3);
  }
}

TEST(FieldlineLabels, DegenerateContoursStopWithTheirText) {
  struct Case {
    double iota, m_pol, n_tor;
    const char* text;
  };
  const Case cases[] = {
      {0.25, 4, 1, "iota*M_pol - N_tor must not be zero (resonant)!"},
      // M = N = 0 is resonant as well, and that test comes first.
      {0.7, 0, 0, "iota*M_pol - N_tor must not be zero (resonant)!"},
      {1e5, 1e-6, 0, "M_pol**2 + N_tor**2 must not be zero!"},
  };
  for (const Case& c : cases) {
    const auto failure = failure_of([&] { (void)calc_iota_p(c.iota, c.m_pol, c.n_tor, 5); });
    EXPECT_EQ(failure.form, failure_form::stop_text);
    EXPECT_EQ(failure.lines, std::vector<std::string>{c.text});
  }
}

TEST(FieldlineLabels, GetLabelsFailures) {
  // A single line cannot be spread: the grid routine refuses it.
  std::vector<double> xi_0;
  double iota_out = 0;
  EXPECT_EQ(fatal_lines([&] { get_labels(1, 0.9, 0, 5, 5, xi_0, iota_out); }),
            std::vector<std::string>{" Error in linspace: n must be at least 2."});

  const auto no_lines = failure_of([&] { get_labels(0, 0.9, 0, 5, 5, xi_0, iota_out); });
  EXPECT_EQ(no_lines.lines, std::vector<std::string>{"max_denom must be positive"});

  std::vector<double> filled{1.0};
  const auto lines = fatal_lines([&] { get_labels(20, 0.9, 0, 5, 5, filled, iota_out); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("xi_0"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Modes over the label

TEST(FieldlineModes, AllocateModesResizesAndNumbersTheModes) {
  modes_t modes;
  modes.cos_coeffs.assign(7, 3.0);
  modes.sin_coeffs.assign(2, 3.0);
  allocate_modes(modes, 3);
  EXPECT_EQ(modes.cos_coeffs, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(modes.sin_coeffs, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(modes.mode_numbers, (std::vector<double>{0, 1, 2}));
  allocate_modes(modes, 0);
  EXPECT_TRUE(modes.cos_coeffs.empty() && modes.sin_coeffs.empty() && modes.mode_numbers.empty());
}

// Each quantity is transformed over its own grid: radial drift and aspect
// ratio over xi_0, delta_eta over xi_0 - iota_p. A quantity that is a pure
// harmonic of its grid variable shows up as exactly that mode.
TEST(FieldlineModes, TransformOverLabelUsesTheRightGridForEachQuantity) {
  for (const std::size_t n : {std::size_t{8}, std::size_t{7}}) {
    flock_of_fieldlines_t flock;
    flock.iota_p = two_pi * 3.0 / static_cast<double>(n);
    flock.fieldlines.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      fieldline_t& line = flock.fieldlines[k];
      line.xi_0 = two_pi * static_cast<double>(k) / static_cast<double>(n);
      line.radial_drift = 0.3 + std::cos(line.xi_0);
      line.delta_aspect_ratio = std::sin(3.0 * line.xi_0);
      const double shifted = line.xi_0 - flock.iota_p;
      line.delta_eta = std::cos(2.0 * shifted) + 0.5 * std::sin(shifted);
    }
    fieldline_modes_t modes;
    modes.delta_eta.cos_coeffs.assign(20, 9.0);  // stale contents are replaced
    fourier_transform_over_label(flock, modes);

    const std::size_t m = n / 2 + 1;
    for (const modes_t* set : {&modes.radial_drift, &modes.delta_eta, &modes.delta_aspect_ratio}) {
      ASSERT_EQ(set->cos_coeffs.size(), m);
      ASSERT_EQ(set->sin_coeffs.size(), m);
      ASSERT_EQ(set->mode_numbers.size(), m);
      for (std::size_t j = 0; j < m; ++j) EXPECT_EQ(set->mode_numbers[j], static_cast<double>(j));
    }
    auto expect_modes = [&](const modes_t& set, std::vector<double> a, std::vector<double> b, const char* what) {
      a.resize(m, 0.0);
      b.resize(m, 0.0);
      for (std::size_t j = 0; j < m; ++j) {
        EXPECT_NEAR(set.cos_coeffs[j], a[j], 1e-14) << what << " n=" << n << " cos " << j;
        EXPECT_NEAR(set.sin_coeffs[j], b[j], 1e-14) << what << " n=" << n << " sin " << j;
      }
    };
    expect_modes(modes.radial_drift, {0.3, 1.0}, {}, "radial_drift");
    expect_modes(modes.delta_aspect_ratio, {}, {0, 0, 0, 1.0}, "delta_aspect_ratio");
    expect_modes(modes.delta_eta, {0, 0, 1.0}, {0, 0.5}, "delta_eta");
  }
}

TEST(FieldlineModes, IsMultipleOf2Pi) {
  struct Case {
    double x;
    std::optional<double> tol;
    bool expected;
  };
  const Case cases[] = {
      {0.0, std::nullopt, true},          {two_pi, std::nullopt, true},
      {4 * pi + 0.02, std::nullopt, true}, {-2 * pi - 0.02, std::nullopt, true},
      {two_pi - 0.02, std::nullopt, true}, {pi, std::nullopt, false},
      {0.04, std::nullopt, false},        {0.04, 0.05, true},
      // The default is 0.03 in single precision, just below 0.03.
      {0.02999999966, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_multiple_of_2pi(c.x, c.tol), c.expected) << c.x;
}

}  // namespace
}  // namespace mivo
