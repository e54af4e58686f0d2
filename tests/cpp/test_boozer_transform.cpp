// The transform from the node values and line splines of the VMEC data
// against the reference route through the 3D tensor-product splines (which
// evaluates those splines at every node): the grid quantities, I and G, and
// the coefficients of flocks on three surfaces, on a stellarator-symmetric
// and a non-symmetric equilibrium.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "boozer/boozer_evaluation.h"
#include "boozer/boozer_transform.h"
#include "boozmn_reference.h"
#include "field/boozer_field.h"
#include "fieldline/make_fieldline.h"
#include "offset/coefficients.h"
#include "offset/deviation.h"
#include "shaing_callen/shaing_callen_coefficient.h"
#include "utils/error_handling.h"
#include "utils_test_support.h"
#include "vmec/vmec_spline_builder.h"

namespace mivo {
namespace {

const std::string lasym_wout =
    std::string(MIVO_TEST_DATA_DIR) + "/corpus/wout_lasym_LandremanSenguptaPlunk_5p3_lowres.nc";

struct transform_case {
  std::string name, path;
  std::int32_t ns_s, ns_tp, multharm;
};

const std::vector<transform_case> cases = {
    {"li383", testing_support::li383_wout, 5, 5, 3},
    {"lasym", lasym_wout, 5, 5, 5},
    {"lasym cubic", lasym_wout, 3, 3, 3},
};

// A private equilibrium with every grid (B_rho and the shifts over the
// Boozer angles too), by the node route or the tensor route.
std::shared_ptr<const boozer_equilibrium> transformed(const transform_case& c, bool through_tensor) {
  vmec_equilibrium vmec;
  auto eq = std::make_shared<boozer_equilibrium>();
  eq->grid.use_b_r = true;
  eq->grid.use_del_tp_b = true;
  eq->grid.sample_vmec_tensor = through_tensor;
  testing::internal::CaptureStdout();
  get_boozer_coordinates(*eq, vmec, c.path, c.ns_s, c.ns_tp, c.multharm);
  testing::internal::GetCapturedStdout();
  return eq;
}

// Largest |a - b| over the largest |b|, and the share of equal values.
struct comparison {
  double relative = 0.0, equal_share = 0.0;
};

comparison compare(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0.0, scale = 0.0;
  std::size_t equal = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    worst = std::max(worst, std::abs(a[k] - b[k]));
    scale = std::max(scale, std::abs(b[k]));
    equal += a[k] == b[k] ? 1 : 0;
  }
  return {scale > 0.0 ? worst / scale : worst, static_cast<double>(equal) / static_cast<double>(b.size())};
}

// Every grid the transform leaves equals the reference's to rounding. Bit
// for bit wherever the reference locates the node exactly; but the reference
// locates many nodes a rounding error away: the step of the Boozer grid,
// h*(n-1)/(n-1), can be one unit in the last place below the VMEC step h
// (li383: 41 of its 46 toroidal nodes), so it evaluates the polynomial of the
// cell below at its far end, which gives the node's value only to the
// rounding of the quintic builders' sweeps (up to 3e-10 of |B| there; the
// cubic's are far smaller). The same for radii whose sqrt(rho^2)/hs falls
// just below the node. The regridding and the radial derivative of B_rho
// spread such a difference to the neighbouring nodes.
TEST(BoozerTransform, GridsEqualThoseOfTheTensorRoute) {
  for (const transform_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nodes = transformed(c, false);
    const auto tensor = transformed(c, true);
    const boozer_splines &a = nodes->splines, &b = tensor->splines;
    const std::vector<std::pair<const char*, comparison>> grids = {
        {"|B|", compare(a.bmod_grid, b.bmod_grid)},
        {"|grad s|", compare(a.sqrt_g_ss_grid, b.sqrt_g_ss_grid)},
        {"B_rho", compare(a.br_grid, b.br_grid)},
        {"shifts at VMEC angles", compare(a.delt_delp_V_grid, b.delt_delp_V_grid)},
        {"shifts at Boozer angles", compare(a.delt_delp_B_grid, b.delt_delp_B_grid)},
        {"I and G", compare(nodes->grid.s_bcovar_tp_b, tensor->grid.s_bcovar_tp_b)}};
    for (const auto& [name, result] : grids) {
      std::cout << "  " << c.name << ", " << name << ": largest deviation " << result.relative
                << " of the largest value, " << 100.0 * result.equal_share << " % bit for bit\n";
      const double tolerance = std::string(name) == "B_rho" ? 1e-7 : std::string(name) == "I and G" ? 1e-12 : 1e-9;
      EXPECT_LE(result.relative, c.ns_tp == 3 ? 1e-11 : tolerance) << name;
    }
    EXPECT_EQ(b.aphi.spline.coeff, a.aphi.spline.coeff);
    EXPECT_EQ(nodes->state.torflux, tensor->state.torflux);
    EXPECT_EQ(nodes->state.n_bmod_quantities, tensor->state.n_bmod_quantities);
  }
}

// An evaluation makes only the radial node of the |B| spline that its cell
// reads; what it gives is what the whole spline gives, bit for bit, from
// any thread, in any order of surfaces.
TEST(BoozerTransform, EvaluationsMakeTheirRadialNodesOnDemand) {
  const auto lazy = transformed(cases[1], false);
  const auto whole = transformed(cases[1], false);
  boozer_field_spline(*whole);
  std::vector<double> s_values;
  for (int k = 0; k < 24; ++k) s_values.push_back(std::fmod(0.37 * k + 0.01, 1.0));
  std::vector<boozer_point> from_lazy(s_values.size()), from_whole(s_values.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = static_cast<std::size_t>(t); k < s_values.size(); k += 3) {
        splint_boozer_coord(*lazy, s_values[k], 0.3 * k, 0.2 * k, 2, from_lazy[k]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t k = 0; k < s_values.size(); ++k) {
    splint_boozer_coord(*whole, s_values[k], 0.3 * k, 0.2 * k, 2, from_whole[k]);
    EXPECT_EQ(from_lazy[k].bmod, from_whole[k].bmod) << k;
    EXPECT_EQ(from_lazy[k].dbmod, from_whole[k].dbmod) << k;
    EXPECT_EQ(from_lazy[k].d2bmod, from_whole[k].d2bmod) << k;
    EXPECT_EQ(from_lazy[k].db_r, from_whole[k].db_r) << k;
  }
}

struct flock_results {
  std::vector<double> values;  // deviations, trapped fraction, lambda_LC, remainder
};

flock_results coefficients_on(const boozer_field_t& field, double iota) {
  flock_of_fieldlines_t flock;
  bool split = true;
  make_flock_of_fieldlines(flock, 16, iota, field, 1.0, 0.0, field.nfp, &split);
  flock_results r;
  double deviation_a = 0.0, deviation_b = 0.0;
  calc_deviation(flock, deviation_a, deviation_b);
  r.values = {deviation_a,
              deviation_b,
              calc_trapped_fraction(flock, field, 40),
              calc_lambda_lc(flock, field, 40, 1.0),
              get_non_omnigenous_remainder(flock, field, 40, 1.0)};
  return r;
}

// A flock on three surfaces of li383, the field cut from the grids against
// the reference: the tensor route's equilibrium with the cut of its 3D
// spline, as the field was evaluated before. The field differs by rounding
// (see above); the flock's root searches and integrals, which stop at their
// own tolerances, carry that on to 6e-8 of a coefficient.
TEST(BoozerTransform, FlockCoefficientsEqualThoseOfTheTensorRoute) {
  for (const transform_case& c : {cases[0]}) {
    SCOPED_TRACE(c.name);
    const auto nodes = transformed(c, false);
    const auto tensor = transformed(c, true);
    for (const double s : {0.1, 0.5, 0.9}) {
      boozer_field_t ours, reference;
      attach_boozer_equilibrium(ours, nodes);
      attach_boozer_equilibrium(reference, tensor);
      fix_to_surface(ours, s);
      fix_to_surface(reference, s);
      reference.surface = std::make_shared<const boozer_surface_cut>(cut_boozer_surface_from_spline(*tensor, s));
      const double iota = get_iota(ours, s);
      EXPECT_EQ(iota, get_iota(reference, s));
      const flock_results a = coefficients_on(ours, iota), b = coefficients_on(reference, iota);
      for (std::size_t k = 0; k < a.values.size(); ++k) {
        EXPECT_NEAR(a.values[k], b.values[k], 5e-7 * std::abs(b.values[k]))
            << "s " << s << " coefficient " << k;
        std::cout << "  " << c.name << ", s = " << s << ", coefficient " << k << ": " << a.values[k]
                  << ", relative deviation " << std::abs(a.values[k] - b.values[k]) / std::abs(b.values[k]) << "\n";
      }
    }
  }
}

// A file whose R is not positive (or not a number) on every node, or a
// transform whose grids are not finite, stops with a line that names the
// quantity.
TEST(BoozerTransform, NonPositiveMajorRadiusOrNonFiniteGridsStop) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    state_array vmec_spline_state::*nodes;
    double value;
    std::string line;
  } table[] = {{&vmec_spline_state::r_nodes, -1.0, "rmnc: R is not positive on every node of the equilibrium"},
               {&vmec_spline_state::r_nodes, nan, "rmnc: R is not positive on every node of the equilibrium"},
               {&vmec_spline_state::lambda_nodes, nan, "bmod: not finite on every node of the Boozer grid"}};
  for (const auto& row : table) {
    vmec_equilibrium vmec;
    vmec.vmec.netcdffile = lasym_wout;
    vmec.vmec.multharm = 3;
    testing::internal::CaptureStdout();
    spline_vmec_data(vmec);
    testing::internal::GetCapturedStdout();
    (vmec.splines.*row.nodes)[vmec.splines.node_index(3, 2, 2)] = row.value;
    boozer_equilibrium eq;
    testing::internal::CaptureStdout();
    const testing_support::raised_failure failure =
        testing_support::failure_of([&] { get_boozer_coordinates(eq, vmec); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure.lines, std::vector<std::string>{message_line(row.line)});
    EXPECT_TRUE(eq.splines.bmod_grid.empty());  // left reset
  }
}

}  // namespace
}  // namespace mivo
