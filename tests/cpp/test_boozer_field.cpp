#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boozer/boozer_transform.h"
#include "boozmn_reference.h"
#include "field/boozer_field.h"
#include "utils/error_handling.h"
#include "utils/interrupt.h"
#include "utils/parallel.h"
#include "utils_test_support.h"
#include "vmec/vmec_spline_evaluation.h"

namespace mivo {
namespace {

using testing_support::boozmn_reference;
using testing_support::failure_of;
using testing_support::li383_boozmn;
using testing_support::li383_wout;

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double vmec_two_pi = 6.28318530717958;

// The stop text of a failure (empty, and a test failure, for another form).
std::string stop_text_of(const std::function<void()>& body) {
  const testing_support::raised_failure failure = failure_of(body);
  EXPECT_EQ(failure.form, failure_form::stop_text);
  return failure.lines.empty() ? std::string() : failure.lines.front();
}

// ---------------------------------------------------------------------------
// Before any equilibrium is loaded

TEST(BoozerFieldBeforeLoading, EveryOperationStopsWithItsOwnText) {
  boozer_field_t fresh;
  boozer_field_t fixed;
  fix_to_surface(fixed, 0.25);
  std::array<double, 3> db_dx{};
  double sqrtg = 0;
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { fresh.compute_b_mod(0.1, 0.2); }, "compute_B_mod: call fix_stor first"},
      {[&] { fresh.compute_b_and_db_dx(0.1, 0.2, db_dx); }, "compute_B_and_dB_dx: call fix_stor first"},
      {[&] { fresh.compute_b_sqrtg_db_dx(0.1, 0.2, sqrtg, db_dx); }, "compute_B_sqrtg_dB_dx: call fix_stor first"},
      {[&] { fresh.get_covariant_components(); }, "get_covariant_components: call fix_stor first"},
      {[&] { fresh.compute_nabla_s(0.1, 0.2); }, "compute_nabla_s: call fix_to_surface first"},
      {[&] { fixed.compute_b_mod(0.1, 0.2); },
       "boozer_field_evaluate: field not initialized. Call boozer_field_init first!"},
      {[&] { evaluate(fresh, {0.25, 0.1, 0.2}); },
       "boozer_field_evaluate: field not initialized. Call boozer_field_init first!"},
      {[&] { get_iota(fresh, 0.25); }, "splint_boozer_coord: Aphi batch spline not initialized"},
      {[&] { fixed.get_covariant_components(); }, "splint_boozer_coord: Aphi batch spline not initialized"},
  };
  for (const auto& [operation, text] : cases) EXPECT_EQ(stop_text_of(operation), text);
  EXPECT_EQ(fresh.rel_accuracy_b(), 1e-9);
}

TEST(BoozerFieldBeforeLoading, ShiftsOfAnEmptyEquilibriumAreZeroOrWarned) {
  const boozer_equilibrium empty;
  angle_shifts shifts{1, 2, {3, 4}, {5, 6}};
  delthe_delphi_BV(empty, 0, 0.25, 0.1, 0.2, shifts);
  EXPECT_EQ(shifts.deltheta, 0.0);
  EXPECT_EQ(shifts.d_delphi[1], 0.0);
  // Shifts over Boozer angles were not asked for: a warning, outputs untouched.
  shifts.deltheta = 7;
  testing::internal::CaptureStdout();
  delthe_delphi_BV(empty, 1, 0.25, 0.1, 0.2, shifts);
  delthe_delphi_BV(empty, 2, 0.25, 0.1, 0.2, shifts);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " delthe_delphi_BV : Boozer data is not loaded\n delthe_delphi_BV : unknown value of switch isw\n");
  EXPECT_EQ(shifts.deltheta, 7.0);
  angle_shift_derivatives derivatives;
  EXPECT_EQ(stop_text_of([&] { delthe_delphi_BV_d2(empty, 0.25, 0.1, 0.2, derivatives); }),
            "delthe_delphi_BV_d2: requires use_del_tp_B = .true.");
  EXPECT_EQ(stop_text_of([&] { delthe_delphi_BV_d3(empty, 0.25, 0.1, 0.2, derivatives); }),
            "delthe_delphi_BV_d3: requires use_del_tp_B = .true.");
}

// ---------------------------------------------------------------------------
// Loading li383 into the process-wide equilibrium

TEST(BoozerFieldLoad, AFailedLoadLeavesNothingLoadedTheNextOneWorksAndASecondOneStops) {
  boozer_field_t first;
  failure_of([&] { boozer_field_init(first, testing_support::test_data_dir + "/no_such_wout.nc"); });
  EXPECT_FALSE(boozer_field_loaded());
  EXPECT_EQ(first.nfp, 0.0);
  // Angular quartics on li383's grid (an even number of intervals in theta
  // for every refinement) would give |B| wrong by several per cent: refused.
  const testing_support::raised_failure quartic = failure_of([&] { boozer_field_init(first, li383_wout, 5, 4, 2); });
  ASSERT_FALSE(quartic.lines.empty());
  EXPECT_NE(quartic.lines.front().find("a periodic spline of order 4 needs an odd number of intervals"),
            std::string::npos)
      << quartic.lines.front();
  EXPECT_FALSE(boozer_field_loaded());

  // A record that had an equilibrium of its own evaluates the process-wide
  // one once loaded through it.
  attach_boozer_equilibrium(first, std::make_shared<const boozer_equilibrium>());
  boozer_field_init(first, li383_wout, 3, 3, 2);
  EXPECT_TRUE(boozer_field_loaded());
  EXPECT_EQ(&first.data(), &process_boozer_equilibrium());
  EXPECT_EQ(first.nfp, 3.0);
  EXPECT_GT(first.r, 1.0);
  EXPECT_NE(first.psi_tor_edge, 0.0);

  boozer_field_t second;
  EXPECT_EQ(stop_text_of([&] { boozer_field_init(second, li383_wout); }),
            "boozer_field_init: a Boozer field is already loaded; only one can be active at a time (singleton).");
  // The first load is untouched, and a record never initialised evaluates it too.
  fix_to_surface(first, 0.25);
  fix_to_surface(second, 0.25);
  EXPECT_EQ(second.compute_b_mod(0.3, 0.4), first.compute_b_mod(0.3, 0.4));
  EXPECT_EQ(second.nfp, 0.0);
  reset_boozer_field_state();
}

// A Ctrl-C during the load (the VMEC splines and the transform poll for it
// on every thread) leaves nothing loaded, and the next load works.
TEST(BoozerFieldLoad, AnInterruptedLoadLeavesNothingLoadedAndTheNextOneWorks) {
  const scoped_load_threads two(2);
  boozer_field_t field;
  request_interrupt();
  EXPECT_THROW(boozer_field_init(field, li383_wout, 3, 3, 2), interrupted);
  clear_interrupt();
  EXPECT_FALSE(boozer_field_loaded());
  EXPECT_EQ(field.nfp, 0.0);
  boozer_field_init(field, li383_wout, 3, 3, 2);
  EXPECT_TRUE(boozer_field_loaded());
  reset_boozer_field_state();
}

// li383 loaded into the process-wide equilibrium once per test program, at
// the default orders and the given angular refinement.
template <int Refinement>
class li383_fixture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = std::make_unique<boozmn_reference>(li383_boozmn);
    field_ = std::make_unique<boozer_field_t>();
    boozer_field_init(*field_, li383_wout, 5, 5, Refinement);
  }
  static void TearDownTestSuite() {
    field_.reset();
    reference_.reset();
    reset_boozer_field_state();
  }

  static const boozmn_reference& reference() { return *reference_; }
  static boozer_field_t& field() { return *field_; }

 private:
  static inline std::unique_ptr<boozmn_reference> reference_;
  static inline std::unique_ptr<boozer_field_t> field_;
};

// A coarser angular grid where the resolution does not matter, to keep the
// tests quick.
using BoozerLi383 = li383_fixture<3>;
using BoozerLi383AtDefaults = li383_fixture<5>;

// Largest deviation of `ours` from `theirs` over a grid of Boozer angles,
// relative to the largest |theirs| on the surface.
template <class Ours, class Theirs>
double relative_deviation(double period, Ours ours, Theirs theirs) {
  constexpr int n_angles = 24;
  double worst = 0.0, largest = 0.0;
  for (int i = 0; i < n_angles; ++i) {
    for (int j = 0; j < n_angles; ++j) {
      const double theta = two_pi * (i + 0.25) / n_angles;
      const double zeta = period * (j + 0.25) / n_angles;
      const double expected = theirs(theta, zeta);
      worst = std::max(worst, std::abs(ours(theta, zeta) - expected));
      largest = std::max(largest, std::abs(expected));
    }
  }
  return worst / largest;
}

// The field strength itself can agree with the reference only as far as the
// field computed from the splined VMEC geometry agrees with the file's own
// |B| (about 1e-3 .. 8e-3 on li383, largest near the axis and the edge); the
// transform adds far less (see the next test).
void field_strength_agrees_with_the_reference(const boozer_field_t& field, const boozmn_reference& reference) {
  const double period = two_pi / reference.nfp;
  for (std::size_t k = 0; k < reference.surfaces.size(); ++k) {
    const double s = reference.s(k);
    const double deviation = relative_deviation(
        period, [&](double theta, double zeta) { return evaluate(field, {s, theta, zeta}).bmod; },
        [&](double theta, double zeta) { return reference.bmod(k, theta, zeta); });
    std::cout << "  s = " << s << ": max |B - B_ref|/max B_ref = " << deviation << "\n";
    EXPECT_LT(deviation, 1e-2) << "surface s = " << s;
  }
}

// |B| in Boozer angles equals the VMEC field at the VMEC angles of the same
// point: what the re-gridding and the Boozer splines add.
void field_strength_equals_the_vmec_field_at_the_mapped_point() {
  const boozer_equilibrium& eq = process_boozer_equilibrium();
  const double period = vmec_two_pi / 3;
  for (const auto& [s, tolerance] : {std::pair{0.01, 1e-5}, {0.05, 3e-5}, {0.5, 2e-4}, {0.99, 1e-3}}) {
    const double deviation = relative_deviation(
        period,
        [&](double vartheta, double varphi) {
          boozer_point p;
          splint_boozer_coord(eq, s, vartheta, varphi, 0, p);
          return p.bmod;
        },
        [&](double vartheta, double varphi) {
          const auto [theta, phi] = boozer_to_vmec(eq, s, vartheta, varphi);
          const vmec_field_values f = vmec_field(default_vmec_equilibrium(), s, theta, phi);
          return std::sqrt(f.bctrvr_vartheta * f.bcovar_vartheta + f.bctrvr_varphi * f.bcovar_varphi);
        });
    std::cout << "  s = " << s << ": max |B_Boozer - B_VMEC|/max B = " << deviation << "\n";
    EXPECT_LT(deviation, tolerance) << "surface s = " << s;
  }
}

// The toroidal shift nu = varphi_B - phi against the reference's. It is made
// from the potential of the covariant components minus I*lambda; without that
// term it is off by 1.5e-2 (s = 0.49) and 3.9e-2 (s = 0.99) of its largest
// value, with it by 3e-3 and 6e-3, the rest coming from the VMEC field.
void toroidal_shift_agrees_with_the_reference(const boozmn_reference& reference) {
  const boozer_equilibrium& eq = process_boozer_equilibrium();
  const double period = two_pi / reference.nfp;
  for (const auto& [k, tolerance] : {std::pair{std::size_t{3}, 7e-3}, {std::size_t{4}, 2e-2}}) {
    const double s = reference.s(k);
    const double deviation = relative_deviation(
        period,
        [&](double vartheta, double varphi) { return varphi - boozer_to_vmec(eq, s, vartheta, varphi)[1]; },
        [&](double vartheta, double varphi) { return -reference.p(k, vartheta, varphi); });
    std::cout << "  s = " << s << ": max |nu - nu_ref|/max |nu_ref| = " << deviation << "\n";
    EXPECT_LT(deviation, tolerance) << "surface s = " << s;
  }
}

TEST_F(BoozerLi383AtDefaults, AgreesWithAnIndependentTransformAndWithTheVmecField) {
  field_strength_agrees_with_the_reference(field(), reference());
  field_strength_equals_the_vmec_field_at_the_mapped_point();
  toroidal_shift_agrees_with_the_reference(reference());
}

TEST_F(BoozerLi383, IotaAndCovariantComponentsAgreeWithTheReference) {
  boozer_field_t record;
  for (std::size_t k = 0; k < reference().surfaces.size(); ++k) {
    const int j = reference().surfaces[k];
    const double s = reference().s(k);
    fix_to_surface(record, s);
    const covariant_components b = record.get_covariant_components();
    const double g_reference = boozmn_reference::on_surface(reference().g_covariant, j);
    // The reference takes iota on the half grid; near the axis the spline of
    // the full-grid profile departs from it more.
    const double iota_tolerance = s < 0.1 ? 2e-4 : 2e-5;
    EXPECT_NEAR(get_iota(record, s), boozmn_reference::on_surface(reference().iota, j), iota_tolerance) << s;
    EXPECT_NEAR(b.b_phi, g_reference, 5e-5 * g_reference) << s;
    EXPECT_NEAR(b.b_theta, boozmn_reference::on_surface(reference().i_covariant, j), 1e-5) << s;
  }
}

TEST_F(BoozerLi383, EvaluationIsConsistentAcrossOperations) {
  const double s = 0.5;
  const boozer_field_values at = evaluate(field(), {s, 0.1, 0.2});
  EXPECT_NEAR(get_iota(field(), s), at.hctrvr[1] / at.hctrvr[2], 1e-14);
  // B/|B| is a unit vector: its covariant and contravariant components contract to 1.
  double contraction = 0;
  for (std::size_t i = 0; i < 3; ++i) contraction += at.hcovar[i] * at.hctrvr[i];
  EXPECT_NEAR(contraction, 1.0, 1e-12);

  boozer_field_t record;
  fix_to_surface(record, s);
  // The cut of the 3D spline, which the surface's own cut equals to rounding
  // (see the next test).
  record.surface = std::make_shared<const boozer_surface_cut>(cut_boozer_surface_from_spline(record.data(), s));
  std::array<double, 3> db_dx{};
  double sqrtg = 0;
  EXPECT_EQ(record.compute_b_sqrtg_db_dx(0.1, 0.2, sqrtg, db_dx), at.bmod);
  EXPECT_EQ(sqrtg, at.sqrtg);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(db_dx[i], at.bmod * at.bder[i]);
  EXPECT_GT(record.compute_nabla_s(0.1, 0.2), 0.0);
}

// What the operations of a record give at one point: B, dB/dx, sqrtg,
// |grad s| (the forms that give B again must agree with the first).
std::array<double, 7> operations_of(const boozer_field_t& record, double theta, double phi) {
  std::array<double, 3> db_dx{}, db_dx_sqrtg{};
  double sqrtg = 0.0;
  const double b = record.compute_b_mod(theta, phi);
  EXPECT_EQ(record.compute_b_and_db_dx(theta, phi, db_dx), b);
  EXPECT_EQ(record.compute_b_sqrtg_db_dx(theta, phi, sqrtg, db_dx_sqrtg), b);
  EXPECT_EQ(db_dx_sqrtg, db_dx);
  return {b, db_dx[0], db_dx[1], db_dx[2], sqrtg, record.compute_nabla_s(theta, phi), 0.0};
}

std::array<double, 7> full_evaluation_of(const boozer_field_t& field, double s, double theta, double phi) {
  const boozer_field_values full = evaluate(field, {s, theta, phi});
  boozer_point point;
  double nabla_s = 0.0;
  splint_boozer_coord(field.data(), s, theta, phi, 0, point, &nabla_s);
  return {full.bmod,  full.bder[0] * full.bmod, full.bder[1] * full.bmod, full.bder[2] * full.bmod,
          full.sqrtg, nabla_s / 0.01,           0.0};
}

// A record fixed to a surface evaluates |B| through its cut there, made from
// the grids without the 3D spline. Every operation must give what the full
// evaluation gives, to rounding, at points anywhere (outside the periods,
// negative angles), on surfaces from the innermost node to the edge: |B|,
// the Jacobian and |grad s| to 1e-13 of their largest magnitude on the
// surface, the derivatives of |B| to 1e-10 of theirs (the spline builders'
// rounding grows in the derivatives; 5e-12 here). With the cut of the 3D
// spline instead, bit for bit. Moving fixed_stor behind the record's back or
// giving it another equilibrium must not reuse a stale cut.
TEST_F(BoozerLi383, OperationsOnAFixedSurfaceEqualTheFullEvaluation) {
  boozer_field_t record;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(-8.0, 14.0);
  std::array<double, 2> worst{};
  for (const double s : {1e-6, 0.02, 0.37, 0.5, 0.999, 1.0}) {
    boozer_field_t from_spline;
    fix_to_surface(record, s);
    fix_to_surface(from_spline, s);
    ASSERT_NE(record.surface, nullptr);
    from_spline.surface = std::make_shared<const boozer_surface_cut>(cut_boozer_surface_from_spline(record.data(), s));
    std::vector<std::array<double, 7>> cut, full;
    for (int k = 0; k < 200; ++k) {
      const double theta = angle(rng), phi = angle(rng);
      cut.push_back(operations_of(record, theta, phi));
      full.push_back(full_evaluation_of(field(), s, theta, phi));
      EXPECT_EQ(operations_of(from_spline, theta, phi), full.back());
    }
    for (std::size_t q = 0; q < 6; ++q) {
      double scale = 0.0, deviation = 0.0;
      for (std::size_t k = 0; k < full.size(); ++k) {
        scale = std::max(scale, std::abs(full[k][q]));
        deviation = std::max(deviation, std::abs(cut[k][q] - full[k][q]));
      }
      const bool derivative = q >= 1 && q <= 3;
      EXPECT_LE(deviation, (derivative ? 1e-10 : 1e-13) * scale) << "s = " << s << ", quantity " << q;
      worst[derivative] = std::max(worst[derivative], deviation / scale);
    }
  }
  std::cout << "  largest deviation of the cut from the full evaluation, of the scale: " << worst[0]
            << " (|B|, sqrt(g), |grad s|), " << worst[1] << " (derivatives of |B|)\n";
  // fixed_stor changed directly: the full evaluation at the new surface.
  fix_to_surface(record, 0.3);
  record.fixed_stor = 0.6;
  EXPECT_EQ(record.compute_b_mod(0.4, 0.5), evaluate(field(), {0.6, 0.4, 0.5}).bmod);
  // Another equilibrium under the same record and surface.
  boozer_field_t other = record;
  fix_to_surface(other, 0.6);
  auto coarse = load_boozer_equilibrium(testing_support::li383_wout, 3, 3, 2);
  attach_boozer_equilibrium(other, coarse);
  boozer_field_t reference;
  attach_boozer_equilibrium(reference, coarse);
  EXPECT_EQ(other.compute_b_mod(0.4, 0.5), evaluate(reference, {0.6, 0.4, 0.5}).bmod);
  EXPECT_NE(other.compute_b_mod(0.4, 0.5), record.compute_b_mod(0.4, 0.5));
}

TEST_F(BoozerLi383, PointsOutsideThePeriodsAndBelowTheAxisAreFoldedBack) {
  const boozer_equilibrium& eq = process_boozer_equilibrium();
  const auto bmod_at = [&](double s, double theta, double phi) {
    boozer_point p;
    splint_boozer_coord(eq, s, theta, phi, 0, p);
    return p.bmod;
  };
  EXPECT_EQ(bmod_at(-0.25, 0.3, 0.4), bmod_at(0.25, 0.3, 0.4));
  EXPECT_NEAR(bmod_at(0.25, -0.5, 0.4), bmod_at(0.25, vmec_two_pi - 0.5, 0.4), 1e-12);
  EXPECT_NEAR(bmod_at(0.25, 0.3, -0.1), bmod_at(0.25, 0.3, vmec_two_pi / 3 - 0.1), 1e-12);
}

TEST_F(BoozerLi383, ModeSelectsTheSecondDerivatives) {
  const boozer_equilibrium& eq = process_boozer_equilibrium();
  boozer_point mode0, mode1, mode2;
  double nabla_s = -1;
  splint_boozer_coord(eq, 0.3, 0.2, 0.1, 0, mode0, &nabla_s);
  splint_boozer_coord(eq, 0.3, 0.2, 0.1, 1, mode1);
  splint_boozer_coord(eq, 0.3, 0.2, 0.1, 2, mode2);
  EXPECT_GT(nabla_s, 0.0);
  EXPECT_EQ(mode0.d3a_phi_ds3, 0.0);
  EXPECT_EQ(mode0.d2b_vartheta_ds2, 0.0);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(mode0.d2bmod[i], 0.0);
    EXPECT_EQ(mode0.d2b_r[i], 0.0);
  }
  EXPECT_EQ(mode1.d2bmod[0], mode2.d2bmod[0]);
  EXPECT_EQ(mode1.d2b_r[0], mode2.d2b_r[0]);
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(mode1.d2bmod[i], 0.0);
    EXPECT_EQ(mode1.d2b_r[i], 0.0);
  }
  EXPECT_NE(mode2.d2bmod[3], 0.0);
  // The second s derivative of B agrees with a difference of first ones.
  const double h = 1e-4;
  boozer_point above, below;
  splint_boozer_coord(eq, 0.3 + h, 0.2, 0.1, 0, above);
  splint_boozer_coord(eq, 0.3 - h, 0.2, 0.1, 0, below);
  EXPECT_NEAR(mode2.d2bmod[0], (above.dbmod[0] - below.dbmod[0]) / (2 * h), 1e-4 * std::abs(mode2.d2bmod[0]) + 1e-3);
  EXPECT_NEAR(mode2.d2b_r[0], (above.db_r[0] - below.db_r[0]) / (2 * h), 1e-4 * std::abs(mode2.d2b_r[0]) + 1e-3);
}

TEST_F(BoozerLi383, AngleMapsAreInverseToEachOther) {
  const boozer_equilibrium& eq = process_boozer_equilibrium();
  const double period = vmec_two_pi / 3;
  double worst = 0;
  for (double s : {0.05, 0.5, 0.95}) {
    for (int i = 0; i < 7; ++i) {
      for (int j = 0; j < 5; ++j) {
        const double vartheta = vmec_two_pi * i / 7 + 0.05;
        const double varphi = period * j / 5 + 0.02;
        const auto [theta, phi] = boozer_to_vmec(eq, s, vartheta, varphi);
        const auto [back_theta, back_phi] = vmec_to_boozer(eq, s, theta, phi);
        worst = std::max({worst, std::abs(back_theta - vartheta), std::abs(back_phi - varphi)});
      }
    }
  }
  EXPECT_LT(worst, 1e-12);
}

TEST_F(BoozerLi383, ConcurrentEvaluationGivesTheSequentialResults) {
  boozer_field_t record;
  fix_to_surface(record, 0.5);
  constexpr int n = 2000;
  std::vector<double> sequential(n), parallel(n);
  const auto point = [](int k) { return std::array<double, 2>{0.001 * k, 0.0007 * k}; };
  for (int k = 0; k < n; ++k) sequential[k] = record.compute_b_mod(point(k)[0], point(k)[1]);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::unique_ptr<field_t> copy = record.clone();
      for (int k = t; k < n; k += 4) parallel[k] = copy->compute_b_mod(point(k)[0], point(k)[1]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(parallel, sequential);
}

}  // namespace
}  // namespace mivo

namespace mivo {
namespace {

// The spline of the angle shifts is built on the first call of the angle
// maps; threads that make that call together get one spline and the
// sequential results.
TEST(BoozerFieldPrivateEquilibrium, AngleMapsBuildTheirSplineOnceOnFirstUseFromAnyThread) {
  const std::shared_ptr<const boozer_equilibrium> eq = load_boozer_equilibrium(testing_support::li383_wout, 3, 3, 2);
  const std::shared_ptr<const boozer_equilibrium> twin = load_boozer_equilibrium(testing_support::li383_wout, 3, 3, 2);
  constexpr int n = 400;
  const auto point = [](int k) { return std::array<double, 2>{0.013 * k, 0.005 * k}; };
  std::vector<std::array<double, 2>> sequential(n), parallel(n);
  for (int k = 0; k < n; ++k) sequential[k] = vmec_to_boozer(*twin, 0.4, point(k)[0], point(k)[1]);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = t; k < n; k += 4) parallel[k] = vmec_to_boozer(*eq, 0.4, point(k)[0], point(k)[1]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(parallel, sequential);
}

// Everything a load computes, to compare two loads bit for bit.
void expect_same_equilibrium(const boozer_equilibrium& a, const boozer_equilibrium& b) {
  EXPECT_EQ(boozer_field_spline(a).coeff, boozer_field_spline(b).coeff);
  EXPECT_EQ(a.splines.aphi.spline.coeff, b.splines.aphi.spline.coeff);
  EXPECT_EQ(a.splines.bcovar_tp.spline.coeff, b.splines.bcovar_tp.spline.coeff);
  EXPECT_EQ(a.splines.bmod_grid, b.splines.bmod_grid);
  EXPECT_EQ(a.splines.delt_delp_V_grid, b.splines.delt_delp_V_grid);
  EXPECT_EQ(a.state.torflux, b.state.torflux);
  EXPECT_EQ(a.rmajor, b.rmajor);
}

// |B|, the Jacobian and the angle maps at a few points of a few surfaces.
std::vector<double> sampled_values(std::shared_ptr<const boozer_equilibrium> equilibrium) {
  boozer_field_t record;
  attach_boozer_equilibrium(record, equilibrium);
  std::vector<double> values;
  for (const double s : {0.05, 0.5, 0.97}) {
    fix_to_surface(record, s);
    for (int k = 0; k < 5; ++k) {
      double sqrtg = 0;
      std::array<double, 3> db_dx{};
      values.push_back(record.compute_b_sqrtg_db_dx(0.7 * k, 0.3 * k, sqrtg, db_dx));
      values.insert(values.end(), {sqrtg, db_dx[0], db_dx[1], db_dx[2]});
      const std::array<double, 2> boozer = vmec_to_boozer(*equilibrium, s, 0.7 * k, 0.3 * k);
      values.insert(values.end(), boozer.begin(), boozer.end());
    }
  }
  return values;
}

// The load spreads its splines and its transform over the threads it is
// given; every piece is computed the same way on any of them.
TEST(BoozerFieldPrivateEquilibrium, TheSameBitForBitOnOneOrTwoThreads) {
  const auto one = load_boozer_equilibrium(li383_wout, 3, 3, 2);
  const auto two = load_boozer_equilibrium(li383_wout, 3, 3, 2, 2);
  ASSERT_FALSE(boozer_field_spline(*one).coeff.empty());
  expect_same_equilibrium(*one, *two);
  EXPECT_EQ(sampled_values(one), sampled_values(two));
}

TEST(BoozerFieldPrivateEquilibrium, ThreadCountBelowOneRefusedAndCountRestoredAfterAFailedLoad) {
  const testing_support::raised_failure refused = failure_of([] { load_boozer_equilibrium(li383_wout, 3, 3, 2, 0); });
  EXPECT_EQ(refused.lines, std::vector<std::string>{
                               message_line("load_boozer_equilibrium: threads must be at least 1, got", 0)});
  EXPECT_FALSE(failure_of([] { load_boozer_equilibrium("no_such_wout.nc", 3, 3, 2, 2); }).lines.empty());
  EXPECT_EQ(load_thread_count(), 1u);
}

TEST(BoozerFieldPrivateEquilibrium, LivesAsLongAsACopyOfTheRecordAndLeavesTheProcessOneAlone) {
  std::unique_ptr<field_t> copy;
  double b = 0;
  {
    boozer_field_t record;
    attach_boozer_equilibrium(record, load_boozer_equilibrium(testing_support::li383_wout, 3, 3, 2));
    EXPECT_EQ(record.nfp, 3.0);
    fix_to_surface(record, 0.5);
    b = record.compute_b_mod(0.3, 0.4);
    copy = record.clone();
  }
  EXPECT_EQ(copy->compute_b_mod(0.3, 0.4), b);
  EXPECT_FALSE(boozer_field_loaded());
  boozer_field_t plain;
  fix_to_surface(plain, 0.5);
  EXPECT_EQ(stop_text_of([&] { plain.compute_b_mod(0.3, 0.4); }),
            "boozer_field_evaluate: field not initialized. Call boozer_field_init first!");
}

}  // namespace
}  // namespace mivo

namespace mivo {
namespace {

// Boozer data given directly on a grid: B = 1 + 0.1 s cos(vartheta) over two
// field periods, iota = 0.4, constant covariant components.
TEST(BoozerFromChartmap, BuildsTheSplinesOfTheGivenData) {
  boozer_chartmap chart;
  chart.ns = 8;
  chart.n_theta = 33;
  chart.n_phi = 9;
  chart.nfp = 2;
  chart.torflux = 3.0;
  chart.rmajor = 1.5;
  for (int i = 0; i < chart.ns; ++i) {
    const double rho = i / 7.0;
    chart.rho.push_back(rho);
    chart.s.push_back(i / 7.0);
    chart.a_phi.push_back(-0.4 * chart.torflux * (i / 7.0));
    chart.b_vartheta.push_back(0.1);
    chart.b_varphi.push_back(2.0);
  }
  for (int l = 0; l < chart.n_phi; ++l) {
    for (int j = 0; j < chart.n_theta; ++j) {
      for (int i = 0; i < chart.ns; ++i) {
        const double rho = i / 7.0;
        chart.bmod.push_back(1.0 + 0.1 * rho * rho * std::cos(two_pi * j / (chart.n_theta - 1)));
      }
    }
  }
  boozer_equilibrium eq;
  testing::internal::CaptureStdout();
  build_boozer_from_chartmap(eq, chart);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  nfp="), std::string::npos);
  EXPECT_NE(out.find("  torflux="), std::string::npos);

  boozer_point p;
  splint_boozer_coord(eq, 0.36, 0.7, 0.1, 0, p);
  EXPECT_NEAR(-p.da_phi_ds / p.da_theta_ds, 0.4, 1e-12);
  EXPECT_NEAR(p.b_vartheta, 0.1, 1e-12);
  EXPECT_NEAR(p.b_varphi, 2.0, 1e-12);
  EXPECT_NEAR(p.bmod, 1.0 + 0.036 * std::cos(0.7), 1e-6);
  EXPECT_EQ(p.b_r, 0.0);
  EXPECT_EQ(eq.state.nper, 2);
  EXPECT_EQ(eq.rmajor, 1.5);
}

}  // namespace
}  // namespace mivo
