#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "utils/fourier.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;

constexpr double two_pi = 2.0 * std::numbers::pi;

// N points x_j = start + j*2*pi/N: one period without its end point.
std::vector<double> periodic_grid(std::size_t n, double start = 0.0) {
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = start + static_cast<double>(j) * two_pi / static_cast<double>(n);
  return x;
}

struct amplitudes {
  std::vector<double> a, b;
};

template <class F>
amplitudes transform(const std::vector<double>& x, F f) {
  std::vector<double> y(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) y[j] = f(x[j]);
  amplitudes result{std::vector<double>(x.size() / 2 + 1, -99.0), std::vector<double>(x.size() / 2 + 1, -99.0)};
  real_ft(x, y, result.a, result.b);
  return result;
}

// Expects amplitude 1 in exactly one entry of a or b and 0 everywhere else.
void expect_single_mode(const amplitudes& c, bool cosine, std::size_t k, const std::string& what) {
  for (std::size_t i = 0; i < c.a.size(); ++i) {
    EXPECT_NEAR(c.a[i], cosine && i == k ? 1.0 : 0.0, 1e-14) << what << ": a[" << i << "]";
    EXPECT_NEAR(c.b[i], !cosine && i == k ? 1.0 : 0.0, 1e-14) << what << ": b[" << i << "]";
  }
}

TEST(RealFt, SingleModes) {
  struct Case {
    const char* what;
    std::size_t n;
    double start;
    double (*f)(double);
    bool cosine;
    std::size_t k;
  };
  const Case cases[] = {
      {"constant, N=8", 8, 0.0, [](double) { return 1.0; }, true, 0},
      {"cos x, N=8", 8, 0.0, [](double x) { return std::cos(x); }, true, 1},
      {"sin 3x, N=8", 8, 0.0, [](double x) { return std::sin(3.0 * x); }, false, 3},
      // The Nyquist mode of an even grid: counted once, its sine part zero.
      {"cos 4x, N=8 (Nyquist)", 8, 0.0, [](double x) { return std::cos(4.0 * x); }, true, 4},
      // On an odd grid the last mode is an ordinary one and keeps its factor 2.
      {"cos 4x, N=9", 9, 0.0, [](double x) { return std::cos(4.0 * x); }, true, 4},
      {"sin 4x, N=9", 9, 0.0, [](double x) { return std::sin(4.0 * x); }, false, 4},
      // The amplitudes refer to x, not to the sample index.
      {"cos x, start 0.3", 8, 0.3, [](double x) { return std::cos(x); }, true, 1},
      {"sin 2x, start 0.3", 7, 0.3, [](double x) { return std::sin(2.0 * x); }, false, 2},
      {"cos 3x, start -1", 7, -1.0, [](double x) { return std::cos(3.0 * x); }, true, 3},
  };
  for (const Case& c : cases) expect_single_mode(transform(periodic_grid(c.n, c.start), c.f), c.cosine, c.k, c.what);
}

TEST(RealFt, NyquistSineVanishesOnTheGrid) {
  // sin(4x + 1) on 8 points samples as sin(1)*cos(4x): the sine amplitude of
  // the Nyquist mode is set to 0 and the cosine one carries sin(1).
  const amplitudes c = transform(periodic_grid(8), [](double x) { return std::sin(4.0 * x + 1.0); });
  EXPECT_NEAR(c.a[4], std::sin(1.0), 1e-14);
  EXPECT_EQ(c.b[4], 0.0);

  // On a grid shifted by 0.3 the alternating samples (-1)^j have the complex
  // amplitude exp(-4i*0.3); only its real part is kept, as the cosine.
  const std::vector<double> shifted = periodic_grid(8, 0.3);
  std::vector<double> y(8);
  for (std::size_t j = 0; j < y.size(); ++j) y[j] = j % 2 == 0 ? 1.0 : -1.0;
  std::vector<double> a(5);
  std::vector<double> b(5);
  real_ft(shifted, y, a, b);
  EXPECT_NEAR(a[4], std::cos(1.2), 1e-14);
  EXPECT_EQ(b[4], 0.0);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(std::hypot(a[k], b[k]), 0.0, 1e-14) << k;
}

// The amplitudes reproduce arbitrary samples at the grid points: on odd
// grids wherever they start, on even grids when they start at 0. (On a
// shifted even grid the Nyquist samples (-1)^j cannot be split between cosine
// and sine; the transform assigns them to the cosine alone.)
TEST(RealFt, AmplitudesReproduceTheSamples) {
  for (const std::size_t n : {2u, 3u, 4u, 7u, 8u, 16u, 17u}) {
    for (const double start : {0.0, 0.3, -2.5}) {
      if (n % 2 == 0 && start != 0.0) continue;
      const std::vector<double> x = periodic_grid(n, start);
      std::vector<double> y(n);
      for (std::size_t j = 0; j < n; ++j) y[j] = std::sin(1.7 * static_cast<double>(j * j) + 0.4) + 0.1 * j;
      std::vector<double> a(n / 2 + 1);
      std::vector<double> b(n / 2 + 1);
      real_ft(x, y, a, b);
      EXPECT_EQ(b[0], 0.0);
      for (std::size_t j = 0; j < n; ++j) {
        double value = a[0];
        for (std::size_t k = 1; k <= n / 2; ++k) {
          value += a[k] * std::cos(static_cast<double>(k) * x[j]) + b[k] * std::sin(static_cast<double>(k) * x[j]);
        }
        EXPECT_NEAR(value, y[j], 1e-12) << "N=" << n << " start=" << start << " j=" << j;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Grid checks

TEST(RealFt, GridWithEndPointIncludedHasWrongEndpoints) {
  const std::size_t n = 8;
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = static_cast<double>(j) * two_pi / static_cast<double>(n - 1);
  const std::vector<double> y(n, 1.0);
  std::vector<double> a(n / 2 + 1);
  std::vector<double> b(n / 2 + 1);
  const double required = (1.0 - 1.0 / 8.0) * 6.283185307179586;
  EXPECT_EQ(fatal_lines([&] { real_ft(x, y, a, b); }),
            (std::vector<std::string>{message_line("Input x has wrong endpoints!"),
                                      message_line("actual: ", x.front(), x.back()),
                                      message_line("required: ", x.front(), x.front() + required)}));
}

TEST(CheckHasCorrectEndpoints, DegenerateGrids) {
  // One point: the required span is 0 and equality with the bound fails.
  const std::vector<double> single{0.5};
  const auto lines = fatal_lines([&] { check_has_correct_endpoints(single); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], message_line("Input x has wrong endpoints!"));
  EXPECT_EQ(lines[1], message_line("actual: ", 0.5, 0.5));
  // No points at all cannot span a period either.
  const auto empty_lines = fatal_lines([] { check_has_correct_endpoints({}); });
  ASSERT_FALSE(empty_lines.empty());
  EXPECT_EQ(empty_lines[0], message_line("Input x has wrong endpoints!"));
  // A correct grid passes, also when it does not start at 0.
  EXPECT_NO_THROW(check_has_correct_endpoints(periodic_grid(5, 1.25)));
}

TEST(CheckIsEquidistant, OneSlightlyLongStepFails) {
  std::vector<double> x(10);
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = 0.1 * static_cast<double>(j);
  EXPECT_NO_THROW(check_is_equidistant(x));
  for (std::size_t j = 6; j < x.size(); ++j) x[j] += 1e-9;  // step 6 is 1e-9 too long
  const auto lines = fatal_lines([&] { check_is_equidistant(x); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], message_line("Input x has to be equidistant!"));
  // The deviation reported is the largest one, about 1e-9.
  EXPECT_TRUE(testing_support::starts_with(lines[1], " violation by ")) << lines[1];
  EXPECT_NEAR(std::stod(lines[1].substr(std::string(" violation by ").size())), 1e-9, 1e-15);
}

// Labels shifted back by a label advance of many turns lie far from 0: their
// steps differ by the rounding of the values (a few 1e-14 for values near
// 100), which is no departure from equidistance; a real one of 1e-9 of the
// step still fails there.
TEST(CheckIsEquidistant, RoundingOfValuesFarFromZeroPasses) {
  const std::size_t n = 64;
  const double step = 6.283185307179586 / static_cast<double>(n);
  const double advance = 150.3;  // about 48 pi
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = step * static_cast<double>(j) - advance;
  double largest = 0.0;
  for (std::size_t j = 0; j + 1 < n; ++j) largest = std::max(largest, std::abs((x[j + 1] - x[j]) - (x[1] - x[0])));
  EXPECT_GT(largest, 1e-13 * step + 1e-14);  // the old bound of the step alone fails this grid
  EXPECT_NO_THROW(check_is_equidistant(x));
  for (std::size_t j = 40; j < n; ++j) x[j] += 1e-9 * step;
  const auto lines = fatal_lines([&] { check_is_equidistant(x); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], message_line("Input x has to be equidistant!"));
}

TEST(CheckIsEquidistant, ShortGridsPassAndEquidistanceIsCheckedFirst) {
  EXPECT_NO_THROW(check_is_equidistant({}));
  EXPECT_NO_THROW(check_is_equidistant(std::vector<double>{3.0}));
  // A grid that is neither equidistant nor a period reports the steps.
  const std::vector<double> x{0.0, 1.0, 3.0};
  const std::vector<double> y{1.0, 1.0, 1.0};
  std::vector<double> a(2);
  std::vector<double> b(2);
  const auto lines = fatal_lines([&] { real_ft(x, y, a, b); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], message_line("Input x has to be equidistant!"));
}

}  // namespace
}  // namespace mivo
