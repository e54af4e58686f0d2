/*
 * Tests the Fourier-spectrum field model in two parts. The first part has synthesize_b build B on
 * a theta–phi grid from mode lists, with optional sine amplitudes, and checks it against direct
 * cosine and sine sums. The second part checks a fourier_field_t built by fourier_field_init
 * through the field_t interface: values and derivatives, the prepared evaluator, clone
 * independence, and the stop texts for uninitialised or mismatched input. The fixture rebuilds the
 * field B = 1 + 0.1 cos theta before every TEST_F, so a test may change field_ freely.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "field/fourier_field.h"
#include "utils/error_handling.h"
#include "utils/utils.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::failure_of;
using testing_support::fatal_lines;

constexpr double pi = std::numbers::pi;

// Parallel mode lists: entry k pairs poloidal m[k] and toroidal n[k] with cosine amplitude b[k],
// so all three must stay the same length.
struct spectrum {
  std::vector<std::int32_t> m, n;
  std::vector<double> b;
};

// The first mode is always (0, 0) with amplitude 1, so it is the largest amplitude. The other
// modes - 1 entries draw m from 0..12, n from -8..8 and a normal amplitude of spread 0.05. A fixed
// seed makes every run identical.
spectrum random_spectrum(int modes, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> m_dist(0, 12), n_dist(-8, 8);
  std::normal_distribution<double> amplitude(0.0, 0.05);
  spectrum s{{0}, {0}, {1.0}};
  for (int k = 1; k < modes; ++k) {
    s.m.push_back(m_dist(rng));
    s.n.push_back(n_dist(rng));
    s.b.push_back(amplitude(rng));
  }
  return s;
}

// Sine amplitudes (a field without stellarator symmetry) add
// b_s sin(m theta - n nfp phi); without them the synthesis is bit for bit the
// cosine one.
TEST(FourierFieldSynthesis, SineAmplitudesAddTheOddHalf) {
  const spectrum s = random_spectrum(20, 3);
  std::vector<double> sines(s.b.size());
  // With k mod 5 the sine amplitudes cycle through -0.02, -0.01, 0, 0.01, 0.02, so some of them
  // are exactly zero.
  for (std::size_t k = 0; k < sines.size(); ++k) sines[k] = 0.01 * static_cast<double>(k % 5) - 0.02;
  const double nfp = 3;
  const std::int32_t n_grid = 32;
  const std::vector<double> zero(s.b.size(), 0.0);
  // EXPECT_EQ on the vectors demands bitwise equality: an all-zero sine list must not change a
  // single rounding.
  EXPECT_EQ(synthesize_b(s.m, s.n, s.b, nfp, n_grid, zero), synthesize_b(s.m, s.n, s.b, nfp, n_grid));
  const std::vector<double> b = synthesize_b(s.m, s.n, s.b, nfp, n_grid, sines);

  // Theta spans a full turn and phi one field period 2pi/nfp, matching the grid the synthesis
  // uses.
  std::vector<double> theta(n_grid), phi(n_grid);
  linspace(0.0, 2 * pi, n_grid, theta);
  linspace(0.0, 2 * pi / nfp, n_grid, phi);
  // Only every third phi row and every fifth theta column are checked, which keeps the direct sum
  // cheap.
  for (int j = 0; j < n_grid; j += 3) {
    for (int i = 0; i < n_grid; i += 5) {
      double direct = 0;
      for (std::size_t k = 0; k < s.b.size(); ++k) {
        const double phase = s.m[k] * theta[i] - s.n[k] * nfp * phi[j];
        direct += s.b[k] * std::cos(phase) + sines[k] * std::sin(phase);
      }
      // The output is row-major in phi with theta fastest: element (theta i, phi j) sits at
      // j*n_grid + i.
      EXPECT_NEAR(b[static_cast<std::size_t>(j * n_grid + i)], direct, 1e-13) << i << ", " << j;
    }
  }
}

TEST(FourierFieldSynthesis, TablesAgreeWithTheDirectSumToAFewUlps) {
  const spectrum s = random_spectrum(50, 3);
  const double nfp = 5;
  const std::int32_t n_grid = 64;
  const std::vector<double> b = synthesize_b(s.m, s.n, s.b, nfp, n_grid);

  std::vector<double> theta(n_grid), phi(n_grid);
  linspace(0.0, 2 * pi, n_grid, theta);
  linspace(0.0, 2 * pi / nfp, n_grid, phi);
  // Both sums carry rounding errors of a few ulps per term; the tables must
  // stay as close to the exact sum (long double) as the direct sum does, and
  // within a few units in the last place of it relative to the largest
  // amplitude (1.0).
  double worst_difference = 0, worst_table = 0, worst_direct = 0;
  for (int j = 0; j < n_grid; ++j) {
    for (int i = 0; i < n_grid; ++i) {
      double direct = 0;
      long double exact = 0;
      for (std::size_t k = 0; k < s.b.size(); ++k) {
        direct += s.b[k] * std::cos(s.m[k] * theta[i] - s.n[k] * nfp * phi[j]);
        // Forming the phase in long double gives a reference with little rounding, against which
        // both double sums are measured.
        exact += s.b[k] * std::cos(static_cast<long double>(s.m[k]) * theta[i] -
                                   static_cast<long double>(s.n[k]) * nfp * phi[j]);
      }
      const double table = b[static_cast<std::size_t>(j * n_grid + i)];
      worst_difference = std::max(worst_difference, std::abs(table - direct));
      worst_table = std::max(worst_table, static_cast<double>(std::abs(table - exact)));
      worst_direct = std::max(worst_direct, static_cast<double>(std::abs(direct - exact)));
    }
  }
  const double eps = std::numeric_limits<double>::epsilon();
  // With the largest amplitude 1, 16 eps allows a few ulps of rounding over 50 terms between table
  // and direct sums.
  EXPECT_LE(worst_difference, 16 * eps);
  // The table synthesis may be at most 2 eps further from the exact sum than the direct double sum
  // is.
  EXPECT_LE(worst_table, worst_direct + 2 * eps);
}

class FourierField : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::int32_t> m{0, 1}, n{0, 0};
    const std::vector<double> b{1.0, 0.1};
    // From these arguments the tests expect nfp 5, mn_max 1, b_phi 1 and a relative accuracy of
    // (1/40)^6.
    fourier_field_init(field_, m, n, b, 0.0, 1.0, 5, 40);
  }
  fourier_field_t field_;
};

TEST_F(FourierField, BuildsAndEvaluatesThroughTheInterface) {
  const field_t& field = field_;
  EXPECT_TRUE(field_.initialized);
  EXPECT_EQ(field_.nfp, 5.0);
  EXPECT_EQ(field_.mn_max, 1);
  std::array<double, 3> db_dx{};
  // At theta = 1 the expected B is 1 + 0.1 cos 1 and its theta derivative is -0.1 sin 1. The
  // looser tolerances allow for the interpolation error; db_dx[0] must be exactly zero.
  const double b = field.compute_b_and_db_dx(1.0, 0.2, db_dx);
  EXPECT_EQ(b, field.compute_b_mod(1.0, 0.2));
  EXPECT_NEAR(b, 1 + 0.1 * std::cos(1.0), 1e-8);
  EXPECT_EQ(db_dx[0], 0.0);
  EXPECT_NEAR(db_dx[1], -0.1 * std::sin(1.0), 1e-7);
  EXPECT_NEAR(db_dx[2], 0.0, 1e-7);
  EXPECT_EQ(field.compute_nabla_s(3.0, -1.0), 1.0);
  EXPECT_EQ(field.get_covariant_components().b_phi, 1.0);
  EXPECT_DOUBLE_EQ(field.rel_accuracy_b(), std::pow(1.0 / 40, 6));
}

// The prepared evaluator gives compute_b_mod's B bit for bit, point by
// point and for many points at once (also written over the theta array), as
// does the default evaluator of a model that does not prepare its own; on an
// uninitialised field preparing stops like compute_b_mod.
TEST_F(FourierField, PreparedEvaluatorGivesTheSameB) {
  // plain forwards every call to the wrapped field but does not override prepare_b_mod, so the
  // default evaluator of field_t is exercised. It holds a reference and must not outlive field_.
  class plain final : public field_t {
   public:
    explicit plain(const field_t& inner) : inner_(inner) {}
    double compute_b_and_db_dx(double t, double p, std::array<double, 3>& d) const override {
      return inner_.compute_b_and_db_dx(t, p, d);
    }
    double compute_b_mod(double t, double p) const override { return inner_.compute_b_mod(t, p); }
    double compute_b_sqrtg_db_dx(double t, double p, double& g, std::array<double, 3>& d) const override {
      return inner_.compute_b_sqrtg_db_dx(t, p, g, d);
    }
    double rel_accuracy_b() const override { return inner_.rel_accuracy_b(); }
    covariant_components get_covariant_components() const override { return inner_.get_covariant_components(); }
    double compute_nabla_s(double t, double p) const override { return inner_.compute_nabla_s(t, p); }
    std::unique_ptr<field_t> clone() const override { return std::make_unique<plain>(inner_); }

   private:
    const field_t& inner_;
  };
  const plain without_preparation(field_);
  std::vector<double> theta, phi;
  for (int i = 0; i < 50; ++i) {
    theta.push_back(-9.0 + 0.37 * i);
    phi.push_back(4.0 - 0.21 * i);
  }
  for (const field_t* field : {static_cast<const field_t*>(&field_), static_cast<const field_t*>(&without_preparation)}) {
    const b_mod_evaluator b_mod = field->prepare_b_mod();
    std::vector<double> many = theta;
    // The output array is the theta array itself, so the evaluator must read each theta before
    // overwriting it.
    b_mod(many.data(), phi.data(), many.data(), many.size());
    for (std::size_t i = 0; i < theta.size(); ++i) {
      const double expected = field_.compute_b_mod(theta[i], phi[i]);
      EXPECT_EQ(b_mod(theta[i], phi[i]), expected) << i;
      EXPECT_EQ(many[i], expected) << i;
    }
  }
  // A default-constructed field is not initialised, and preparing must stop with the same text as
  // evaluation.
  const fourier_field_t zeroed;
  const auto failure = failure_of([&] { (void)zeroed.prepare_b_mod(); });
  EXPECT_EQ(failure.lines, std::vector<std::string>{"compute_B_and_dB_dx: fourier_field_t not initialized"});
}

TEST_F(FourierField, CopyAnswersAfterTheOriginalIsGone) {
  std::unique_ptr<field_t> copy;
  {
    fourier_field_t original = field_;
    copy = original.clone();
  }
  // The fixture's spline is zeroed after the clone, and the clone must still give 1 + 0.1 cos 0 =
  // 1.1. It must own its own coefficients, independent of both the original copy and field_.
  field_.spline.coeff.assign(field_.spline.coeff.size(), 0.0);
  EXPECT_NEAR(copy->compute_b_mod(0.0, 0.0), 1.1, 1e-12);
}

TEST_F(FourierField, RefusesToEvaluateWithoutASpline) {
  // Setting the flag without fourier_field_init leaves the spline empty, which evaluation has to
  // detect instead of reading it.
  fourier_field_t marked;  // initialized written by hand, no spline behind it
  marked.initialized = true;
  const auto failure = failure_of([&] { marked.compute_b_mod(0.0, 0.0); });
  EXPECT_EQ(failure.form, failure_form::stop_text);
  ASSERT_EQ(failure.lines.size(), 1u);
  EXPECT_EQ(failure.lines[0],
            "compute_B_and_dB_dx: fourier_field_t is marked initialized but holds no spline "
            "(call fourier_field_init)");
}

TEST(FourierFieldRecord, ZeroGridGivesTheIeeeQuotient) {
  fourier_field_t empty;
  // With mn_max and the grid both zero the accuracy quotient is 0/0, giving NaN; a nonzero mn_max
  // over a zero grid gives infinity.
  EXPECT_TRUE(std::isnan(empty.rel_accuracy_b()));  // 0/0
  empty.mn_max = 3;
  EXPECT_TRUE(std::isinf(empty.rel_accuracy_b()));
}

TEST(FourierFieldRecord, MismatchedModeListsAreRefused) {
  fourier_field_t field;
  const std::vector<std::int32_t> m{0, 1, 2}, n{0, 0};
  const std::vector<double> b{1.0, 0.1};
  // m has three entries but n and b have two, so initialisation reports two lines and must leave
  // initialized false.
  const std::vector<std::string> lines = fatal_lines([&] { fourier_field_init(field, m, n, b, 0.0, 1.0); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " Error: m, n and b_mn must have the same length!");
  EXPECT_FALSE(field.initialized);
}

}  // namespace
}  // namespace mivo
