#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "utils/error_handling.h"
#include "utils/interrupt.h"
#include "utils/parallel.h"
#include "vmec/netcdf_reader.h"
#include "vmec/vmec_spline_builder.h"
#include "vmec/vmec_spline_evaluation.h"
#include "vmec/wout_arrays.h"
#include "utils_test_support.h"
#include "vmec_test_support.h"

namespace mivo {
namespace {

using testing_support::data_file;
using testing_support::example_file;
using testing_support::scratch_file;
using testing_support::synthetic_wout;

constexpr double twopi = 2.0 * std::numbers::pi;

// Builds an equilibrium of its own from a file, the progress lines captured.
vmec_equilibrium splined(const std::string& path, const vmec_settings& settings = {}) {
  vmec_equilibrium eq;
  static_cast<vmec_settings&>(eq.vmec) = settings;
  eq.vmec.netcdffile = path;
  testing::internal::CaptureStdout();
  spline_vmec_data(eq);
  testing::internal::GetCapturedStdout();
  return eq;
}

std::string synthetic_file(const std::string& name, const synthetic_wout& w) {
  const std::string path = scratch_file(name);
  testing_support::write_netcdf(path, w.contents());
  return path;
}

// Sum over modes of the file's cosine (and sine) amplitudes of one surface.
struct fourier_sum {
  std::vector<double> xm, xn, cos_part, sin_part;  // amplitudes (mode, surface)
  std::int32_t modes = 0;
  double at(std::int32_t surface, double theta, double phi) const {
    double sum = 0.0;
    for (std::int32_t q = 0; q < modes; ++q) {
      const double angle = xm[q] * theta - xn[q] * phi;
      const std::size_t k = static_cast<std::size_t>(q + modes * surface);
      if (!cos_part.empty()) sum += cos_part[k] * std::cos(angle);
      if (!sin_part.empty()) sum += sin_part[k] * std::sin(angle);
    }
    return sum;
  }
};

// Variables of a VMEC file on its regular or its Nyquist mode list.
fourier_sum read_fourier(const std::string& path, const char* cos_name, const char* sin_name, bool nyquist) {
  int ncid = 0;
  nc_open(path, ncid);
  nc_open_file file(ncid);
  fourier_sum f;
  std::array<std::int32_t, 2> dims{};
  nc_inq_dim_2(ncid, cos_name != nullptr ? cos_name : sin_name, dims);
  f.modes = dims[0];
  f.xm.resize(static_cast<std::size_t>(dims[0]));
  f.xn.resize(f.xm.size());
  nc_get_double_1(ncid, nyquist ? "xm_nyq" : "xm", f.xm);
  nc_get_double_1(ncid, nyquist ? "xn_nyq" : "xn", f.xn);
  const std::size_t size = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
  if (cos_name != nullptr) {
    f.cos_part.resize(size);
    nc_get_double_2(ncid, cos_name, f.cos_part, dims[0], dims[1]);
  }
  if (sin_name != nullptr) {
    f.sin_part.resize(size);
    nc_get_double_2(ncid, sin_name, f.sin_part, dims[0], dims[1]);
  }
  return f;
}

std::vector<double> read_profile(const std::string& path, const char* name, std::size_t size) {
  int ncid = 0;
  nc_open(path, ncid);
  nc_open_file file(ncid);
  std::vector<double> v(size);
  nc_get_double_1(ncid, name, v);
  return v;
}

// A fixed scatter of angles over one poloidal turn and one field period.
std::vector<std::pair<double, double>> sample_angles(std::int32_t nfp) {
  std::vector<std::pair<double, double>> angles;
  for (int k = 0; k < 24; ++k) angles.push_back({std::fmod(0.37 + 1.913 * k, twopi), std::fmod(0.11 + 0.577 * k, twopi / nfp)});
  return angles;
}

// ---------------------------------------------------------------------------
// The li383 equilibrium, splined once for all its tests.

// Loaded on first use and kept for the rest of the test program.
std::string path() { return example_file("wout_li383_1.4m.nc"); }
const vmec_equilibrium& eq() {
  static const vmec_equilibrium* const equilibrium = new vmec_equilibrium(splined(path()));
  return *equilibrium;
}
constexpr std::int32_t ns = 49;
double s_full(std::int32_t j) { return static_cast<double>(j) / (ns - 1); }
double s_half(std::int32_t j) { return (j - 0.5) / (ns - 1); }  // j = 1 .. ns-1

void grid_and_sizes() {
  EXPECT_EQ(eq().potential.ns, ns);
  EXPECT_EQ(eq().vmec.nper, 3);
  EXPECT_EQ(eq().splines.n_theta, 5 * 8 + 1);
  EXPECT_EQ(eq().splines.n_phi, 5 * 15 + 1);
  EXPECT_FALSE(eq().vmec.rmnc.allocated());  // the Fourier arrays are released
  EXPECT_NEAR(eq().potential.hs, 1.0 / 48, 1e-15);
}

void iota_reproduces_the_file_profile() {
  const std::vector<double> iotaf = read_profile(path(), "iotaf", ns);
  for (std::int32_t j = 1; j < ns; ++j) {
    EXPECT_NEAR(splint_iota(eq(), s_full(j)).aiota, iotaf[static_cast<std::size_t>(j)], 1e-12) << j;
    EXPECT_NEAR(splint_vmec_data(eq(), s_full(j), 0.3, 0.2).aiota, iotaf[static_cast<std::size_t>(j)], 1e-12) << j;
  }
}

// R and Z on the file's surfaces against the Fourier sums of the file: the
// splines interpolate in rho between the healed rho nodes.
void geometry_reproduces_the_fourier_sums() {
  const fourier_sum r = read_fourier(path(), "rmnc", nullptr, false);
  const fourier_sum z = read_fourier(path(), nullptr, "zmns", false);
  std::printf("[ accuracy ] li383 R, Z at file surfaces: max |error| / R_major by radius\n");
  for (std::int32_t j : {2, 4, 8, 16, 24, 36, 48}) {
    double worst = 0.0;
    for (const auto& [theta, phi] : sample_angles(3)) {
      const vmec_spline_values v = splint_vmec_data(eq(), s_full(j), theta, phi);
      worst = std::max({worst, std::fabs(v.r - 100.0 * r.at(j, theta, phi)), std::fabs(v.z - 100.0 * z.at(j, theta, phi))});
    }
    const double relative = worst / 140.0;
    std::printf("[ accuracy ]   s = %.4f: %.2e\n", s_full(j), relative);
    EXPECT_LT(relative, j >= 4 ? 1e-5 : 1e-3) << j;
  }
}

// |B| from the splines against the file's own bmnc, on the half grid where
// VMEC keeps it; the covariant components against bsubumnc and bsubvmnc.
void field_agrees_with_the_files_spectrum() {
  const fourier_sum bmod = read_fourier(path(), "bmnc", nullptr, true);
  const fourier_sum bsubu = read_fourier(path(), "bsubumnc", nullptr, true);
  const fourier_sum bsubv = read_fourier(path(), "bsubvmnc", nullptr, true);
  std::printf("[ accuracy ] li383 field on half-grid surfaces: max relative error of |B|, B_theta, B_phi\n");
  for (std::int32_t j : {2, 3, 5, 10, 20, 30, 40, 47, 48}) {
    double err_b = 0.0, err_u = 0.0, err_v = 0.0, scale_u = 0.0, scale_v = 0.0;
    for (const auto& [theta, phi] : sample_angles(3)) {
      const vmec_field_values f = vmec_field(eq(), s_half(j), theta, phi);
      const double b = std::sqrt(f.bctrvr_vartheta * f.bcovar_vartheta + f.bctrvr_varphi * f.bcovar_varphi);
      // Covariant components with respect to the VMEC angles, T m -> G cm.
      const double b_theta = (1.0 + f.dl_dt) * f.bcovar_vartheta;
      const double b_phi = f.dl_dp * f.bcovar_vartheta + f.bcovar_varphi;
      const double b_file = 1e4 * bmod.at(j, theta, phi);
      err_b = std::max(err_b, std::fabs(b - b_file) / b_file);
      err_u = std::max(err_u, std::fabs(b_theta - 1e6 * bsubu.at(j, theta, phi)));
      err_v = std::max(err_v, std::fabs(b_phi - 1e6 * bsubv.at(j, theta, phi)));
      scale_u = std::max(scale_u, std::fabs(1e6 * bsubu.at(j, theta, phi)));
      scale_v = std::max(scale_v, std::fabs(1e6 * bsubv.at(j, theta, phi)));
    }
    std::printf("[ accuracy ]   s = %.4f: |B| %.2e  B_theta %.2e  B_phi %.2e\n", s_half(j), err_b, err_u / scale_u,
                err_v / scale_v);
    // The file's values come from VMEC's own radial differences on the half
    // grid, which differ from the local derivatives of the splines by a few
    // parts in 1000 where the profiles curve (its Jacobian gmnc does too).
    const double tolerance = j >= 5 ? 8e-3 : 1.5e-2;
    EXPECT_LT(err_b, tolerance) << j;
    EXPECT_LT(err_u / scale_u, 1.5e-2) << j;
    EXPECT_LT(err_v / scale_v, tolerance) << j;
  }
}

void angles_are_reduced_to_one_period() {
  const double p = vmec_twopi / 3;
  auto same = [](const vmec_spline_values& a, const vmec_spline_values& b) {
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.alam, b.alam);
  };
  same(splint_vmec_data(eq(), 0.5, -0.1, 0.2), splint_vmec_data(eq(), 0.5, vmec_twopi - 0.1, 0.2));
  same(splint_vmec_data(eq(), 0.5, 0.4, -0.1), splint_vmec_data(eq(), 0.5, 0.4, p - 0.1));
  same(splint_vmec_data(eq(), 0.5, 0.4, 0.3 + 2 * p), splint_vmec_data(eq(), 0.5, 0.4, std::fmod(0.3 + 2 * p, p)));
  const vmec_spline_values at_zero = splint_vmec_data(eq(), 0.5, 0.0, 0.2);
  const vmec_spline_values at_twopi = splint_vmec_data(eq(), 0.5, twopi, 0.2);
  EXPECT_NEAR(at_zero.r, at_twopi.r, 1e-9);
}

void boundary_uses_the_last_interval() {
  const fourier_sum r = read_fourier(path(), "rmnc", nullptr, false);
  const vmec_cell cell = normalize_coordinates(eq(), 1.0, 0.5, 0.5);
  EXPECT_EQ(cell.is, ns);
  EXPECT_NEAR(cell.ds, 0.0, 1e-14);  // hs is the file's s step, 1/48 to rounding
  const vmec_spline_values v = splint_vmec_data(eq(), 1.0, 0.5, 0.5);
  EXPECT_NEAR(v.r, 100.0 * r.at(ns - 1, 0.5, 0.5), 1e-6 * 140.0);
}

void lambda_only_evaluation_matches_the_full_one() {
  for (double s : {0.05, 0.5, 0.97}) {
    const vmec_spline_values full = splint_vmec_data(eq(), s, 1.1, 0.7);
    const lambda_values l = splint_lambda(eq(), s, 1.1, 0.7);
    EXPECT_EQ(l.alam, full.alam);
    EXPECT_EQ(l.dl_dt, full.dl_dt);
  }
}

// Readers on several threads see exactly what one thread sees.
void concurrent_evaluation_matches_serial() {
  const std::vector<std::pair<double, double>> angles = sample_angles(3);
  std::vector<double> serial, parallel(angles.size() * 2);
  for (const auto& [theta, phi] : angles) serial.push_back(vmec_field(eq(), 0.4, theta, phi).bcovar_varphi);
  for (const auto& [theta, phi] : angles) serial.push_back(vmec_field(eq(), 0.8, theta, phi).bcovar_varphi);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < angles.size(); ++k) {
        parallel[k + t * angles.size()] = vmec_field(eq(), t == 0 ? 0.4 : 0.8, angles[k].first, angles[k].second).bcovar_varphi;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(serial, parallel);
}

// Points off the grid (beyond the boundary, NaN, infinite angles) land in a
// cell of the arrays instead of an index computed from an undefined cast.
void points_off_the_grid_stay_inside_the_arrays() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const vmec_cell far = normalize_coordinates(eq(), 1e300, 1e300, -1e300);
  EXPECT_EQ(far.is, ns);
  EXPECT_GE(far.itheta, 1);
  EXPECT_LE(far.itheta, eq().splines.n_theta);
  const vmec_cell undefined = normalize_coordinates(eq(), nan, inf, nan);
  EXPECT_EQ(undefined.is, 1);
  EXPECT_EQ(undefined.itheta, 1);
  EXPECT_EQ(undefined.iphi, 1);
  EXPECT_TRUE(std::isnan(splint_vmec_data(eq(), nan, 0.1, 0.1).r));
  EXPECT_TRUE(std::isfinite(splint_vmec_data(eq(), 1.2, 0.1, 0.1).r));  // the last interval, extrapolated
}

// Each test program process loads li383 once; the checks share it.
TEST(Li383, ProfilesAndGeometryReproduceTheFile) {
  grid_and_sizes();
  iota_reproduces_the_file_profile();
  geometry_reproduces_the_fourier_sums();
  boundary_uses_the_last_interval();
}

TEST(Li383, FieldAgreesWithTheFilesSpectrum) {
  field_agrees_with_the_files_spectrum();
}

TEST(Li383, EvaluationConventions) {
  angles_are_reduced_to_one_period();
  lambda_only_evaluation_matches_the_full_one();
  concurrent_evaluation_matches_serial();
  points_off_the_grid_stay_inside_the_arrays();
}

// ---------------------------------------------------------------------------
// Synthetic equilibria

TEST(VmecSplines, ConstantIotaGivesALinearVectorPotential) {
  synthetic_wout w;
  w.ns = 9;
  testing_support::nc_contents c = w.contents();
  c["iotaf"].values.assign(9, 0.37);
  const std::string path = scratch_file("constant_iota.nc");
  testing_support::write_netcdf(path, c);
  const vmec_equilibrium eq = splined(path);
  const double torflux = eq.potential.torflux;
  for (std::int32_t i = 1; i <= 9; ++i) {
    const double s_i = (i - 1) / 8.0;
    EXPECT_NEAR(eq.potential.sa_phi[eq.potential.sa_phi_index(0, i)], -torflux * 0.37 * s_i, 1e-9 * torflux) << i;
  }
  for (double s : {0.01, 0.3, 0.77, 1.0}) EXPECT_NEAR(splint_vmec_data(eq, s, 0.2, 0.1).aiota, 0.37, 1e-13) << s;
}

// Largest difference of R or Z from the analytic Fourier sums of the file,
// between its surfaces, in cm.
double largest_geometry_error(const vmec_equilibrium& eq, const synthetic_wout& w) {
  double worst = 0.0;
  for (double s : {0.1, 0.37, 0.64, 0.9}) {
    for (const auto& [theta, phi] : sample_angles(w.nfp)) {
      const vmec_spline_values v = splint_vmec_data(eq, s, theta, phi);
      worst = std::max({worst, std::fabs(v.r - 100 * w.fourier_sum("rmnc", "rmns", s, theta, phi)),
                        std::fabs(v.z - 100 * w.fourier_sum("zmnc", "zmns", s, theta, phi))});
    }
  }
  return worst;
}

// Toroidal mode numbers reaching further below zero than above it: the
// phase table must cover the most negative one.
TEST(VmecSplines, NegativeToroidalModesBeyondTheLargestPositiveOne) {
  synthetic_wout w;
  w.ns = 21;
  w.modes = {{0, 0}, {1, 0}, {1, 3}, {2, -9}};
  const vmec_equilibrium eq = splined(synthetic_file("negative_n.nc", w));
  EXPECT_EQ(eq.splines.n_phi, 5 * 3 + 1);
  EXPECT_LT(largest_geometry_error(eq, w) / 300.0, 1e-3);
}

// With sine and cosine amplitudes of both parities, R and Z between the
// nodes follow the Fourier sums of the analytic amplitudes, which grow like
// rho^m: every kind of axis healing keeps them.
TEST(VmecSplines, NonSymmetricGeometryFollowsTheFourierSums) {
  synthetic_wout w;
  w.lasym = 1;
  w.ns = 21;
  const std::string path = synthetic_file("lasym_spline.nc", w);
  struct healing_case {
    const char* name;
    vmec_settings settings;
  };
  std::vector<healing_case> cases(3);
  cases[0].name = "min(m, 4) points";
  cases[1].name = "points from the data";
  cases[1].settings.old_axis_healing_boundary = false;
  cases[2].name = "power law";
  cases[2].settings.axis_healing_power_law = true;
  cases[2].settings.rho_axis_heal = 0.3;
  for (const healing_case& c : cases) {
    vmec_equilibrium eq;
    static_cast<vmec_settings&>(eq.vmec) = c.settings;
    eq.vmec.netcdffile = path;
    testing::internal::CaptureStdout();
    spline_vmec_data(eq);
    const std::string progress = testing::internal::GetCapturedStdout();
    EXPECT_EQ(progress.find(" VMEC axis healing: rho**m continuation below s = ") != std::string::npos,
              c.settings.axis_healing_power_law)
        << progress;
    const double worst = largest_geometry_error(eq, w);
    std::printf("[ accuracy ] synthetic non-symmetric R, Z, healing %s: max |error| / R = %.2e\n", c.name,
                worst / 300.0);
    EXPECT_LT(worst / 300.0, 1e-4) << c.name;
  }
}

TEST(VmecSplines, ReleasingSplineArrays) {
  testing_support::use_vmec_file(synthetic_file("release.nc", synthetic_wout{}));
  testing::internal::CaptureStdout();
  spline_vmec_data();
  deallocate_vmec_spline(7);
  const std::string unknown = testing::internal::GetCapturedStdout();
  EXPECT_NE(unknown.find(" deallocate_vmec_spline: unknown mode\n"), std::string::npos);
  deallocate_vmec_spline(2);
  EXPECT_TRUE(vmec_splines().r_nodes.allocated());
  EXPECT_FALSE(vmec_splines().lambda_nodes.allocated());
  deallocate_vmec_spline(1);
  EXPECT_FALSE(vmec_splines().r_nodes.allocated());
  scoped_throwing_mode throwing;
  EXPECT_THROW(deallocate_vmec_spline(0), fatal_error);  // nothing left to release
}

TEST(VmecSplines, MetricInSymmetryFluxCoordinatesWithoutLambdaIsTheVmecMetric) {
  const vmec_geometry x{310.0, 12.0, -30.0, 4.0, 7.0, 25.0, -3.0};
  const metric_tensor a = metric_tensor_vmec(x);
  const metric_tensor b = metric_tensor_symflux(x, 0.0, 0.0, 0.0);
  EXPECT_EQ(a.g, b.g);
  EXPECT_EQ(a.sqrtg, b.sqrtg);
  EXPECT_EQ(a.sqrtg, (-30.0 * 7.0 - 25.0 * 12.0) * 310.0);
  EXPECT_EQ(a(3, 3), 16.0 + 310.0 * 310.0 + 9.0);
  EXPECT_EQ(a(1, 2), a(2, 1));
}

TEST(VmecSplines, OrdersOutsideThreeToFiveAreRefused) {
  vmec_settings settings;
  settings.ns_tp = 6;
  vmec_equilibrium eq;
  static_cast<vmec_settings&>(eq.vmec) = settings;
  scoped_throwing_mode throwing;
  EXPECT_THROW(spline_vmec_data(eq), fatal_error);
}

TEST(VmecSplines, EvaluationWithoutSplinesIsRefused) {
  const vmec_equilibrium empty;
  scoped_throwing_mode throwing;
  EXPECT_THROW(splint_vmec_data(empty, 0.5, 0.0, 0.0), fatal_error);
  EXPECT_THROW(splint_lambda(empty, 0.5, 0.0, 0.0), fatal_error);
}

// The module functions on the process-wide equilibrium build it on first use.
TEST(VmecSplines, ProcessWideEquilibriumIsBuiltOnFirstUse) {
  const std::string path = synthetic_file("first_use.nc", synthetic_wout{});
  testing_support::use_vmec_file(path);
  testing::internal::CaptureStdout();
  const vmec_field_values f = vmec_field(0.5, 0.3, 0.2);
  const std::string progress = testing::internal::GetCapturedStdout();
  EXPECT_NE(progress.find("Splining VMEC data: ns_A ="), std::string::npos) << progress;
  EXPECT_NE(progress.find("VMEC ns ="), std::string::npos) << progress;
  EXPECT_TRUE(default_vmec_equilibrium().splined());
  EXPECT_NEAR(f.aiota, synthetic_wout{}.iota(0) + 0.2 * 0.5, 1e-6);
  EXPECT_EQ(vmec_field(0.5, 0.3, 0.2).bcovar_varphi, f.bcovar_varphi);
}

// ---------------------------------------------------------------------------
// An axisymmetric equilibrium ends the process with status -1.

// The tensor-product splines built the plain way: the Fourier synthesis of
// the load, then every line along phi, theta and rho, one after the other,
// each through the packed one-line builder.
vmec_equilibrium splined_line_by_line(const std::string& path, const vmec_settings& settings) {
  vmec_equilibrium eq;
  static_cast<vmec_settings&>(eq.vmec) = settings;
  eq.vmec.netcdffile = path;
  new_allocate_vmec_stuff(eq.vmec);
  testing::internal::CaptureStdout();
  initialize_vmec_data_and_arrays(eq);
  setup_poloidal_flux_splines(eq);
  setup_angular_grid_and_fourier_synthesis(eq);
  testing::internal::GetCapturedStdout();
  vmec_spline_state& sp = eq.splines;
  vmec_tensor_splines& tensor = *sp.tensor;
  place_node_values(eq, tensor);
  const auto at = [&](std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t i, std::int32_t j,
                      std::int32_t l) { return static_cast<std::ptrdiff_t>(sp.coefficient_index(a, b, c, i, j, l)); };
  const std::ptrdiff_t a_step = at(2, 1, 1, 1, 1, 1), b_step = at(1, 2, 1, 1, 1, 1), c_step = at(1, 1, 2, 1, 1, 1);
  const std::ptrdiff_t i_step = at(1, 1, 1, 2, 1, 1), j_step = at(1, 1, 1, 1, 2, 1), l_step = at(1, 1, 1, 1, 1, 2);
  const auto each_quantity = [&](std::ptrdiff_t start, auto&& body) {
    for (state_array* q : {&tensor.sr, &tensor.sz, &tensor.slam}) body(q->data() + start);
  };
  for (std::int32_t i = 1; i <= sp.n_rho; ++i) {
    for (std::int32_t j = 1; j <= sp.n_theta; ++j) {
      each_quantity(at(1, 1, 1, i, j, 1), [&](double* base) {
        spline_1d_periodic({base, c_step, l_step, sp.n_phi}, sp.ns_tp, sp.h_phi);
      });
    }
  }
  for (std::int32_t i = 1; i <= sp.n_rho; ++i) {
    for (std::int32_t l = 1; l <= sp.n_phi; ++l) {
      for (std::int32_t c = 1; c <= sp.ns_tp + 1; ++c) {
        each_quantity(at(1, 1, c, i, 1, l), [&](double* base) {
          spline_1d_periodic({base, b_step, j_step, sp.n_theta}, sp.ns_tp, sp.h_theta);
        });
      }
    }
  }
  for (std::int32_t j = 1; j <= sp.n_theta; ++j) {
    for (std::int32_t l = 1; l <= sp.n_phi; ++l) {
      for (std::int32_t b = 1; b <= sp.ns_tp + 1; ++b) {
        for (std::int32_t c = 1; c <= sp.ns_tp + 1; ++c) {
          each_quantity(at(1, b, c, 1, j, l), [&](double* base) {
            spline_1d_regular({base, a_step, i_step, sp.n_rho}, sp.ns_s, eq.potential.hs);
          });
        }
      }
    }
  }
  return eq;
}

// However the load orders and groups its line builds, every coefficient is
// the one of the plain line-by-line build, to the last bit.
TEST(VmecSplines, CoefficientsEqualThoseOfThePlainLineByLineBuild) {
  synthetic_wout w;
  w.lasym = 1;
  w.ns = 17;
  w.modes.push_back({3, -3});  // odd m_max and n_max: odd interval counts for the quartic
  const std::string path = synthetic_file("line_by_line.nc", w);
  std::vector<vmec_settings> cases(3);
  cases[1].ns_s = 3;
  cases[1].ns_tp = 4;
  cases[1].multharm = 3;
  cases[2].ns_s = 4;
  cases[2].ns_tp = 3;
  cases[2].multharm = 3;
  for (const vmec_settings& settings : cases) {
    SCOPED_TRACE("ns_s " + std::to_string(settings.ns_s) + " ns_tp " + std::to_string(settings.ns_tp));
    const vmec_equilibrium loaded = splined(path, settings);
    const vmec_equilibrium reference = splined_line_by_line(path, settings);
    ASSERT_EQ(loaded.splines.n_theta, reference.splines.n_theta);
    ASSERT_EQ(loaded.splines.n_phi, reference.splines.n_phi);
    const auto same = [](const state_array& a, const state_array& b) {
      return a.size() == b.size() && std::equal(a.values().begin(), a.values().end(), b.values().begin());
    };
    const vmec_tensor_splines& built = vmec_tensor(loaded);
    EXPECT_TRUE(same(built.sr, reference.splines.tensor->sr));
    EXPECT_TRUE(same(built.sz, reference.splines.tensor->sz));
    EXPECT_TRUE(same(built.slam, reference.splines.tensor->slam));
  }
}

// The load keeps node values only; the tensor-product splines, 216 values a
// node and quantity, come with the first evaluation away from the grid. Where
// they do not fit in what the process may use, that evaluation stops before
// allocating, and the equilibrium stays usable: with room again the same
// evaluation builds them.
TEST(VmecSplines, TensorThatDoesNotFitIsRefusedOnFirstUse) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory beyond any address-space limit";
#else
  vmec_settings coarse;
  coarse.multharm = 3;
  const vmec_equilibrium eq = splined(example_file("wout_li383_1.4m.nc"), coarse);
  const double tensor_bytes = 3.0 * static_cast<double>(eq.splines.block_size() * eq.splines.node_count()) * 8.0;
  ASSERT_GT(tensor_bytes, 200e6);
  {
    const testing_support::scoped_address_space_room limited(100e6);
    if (!limited.applied()) GTEST_SKIP() << "hard limit too low";
    const std::vector<std::string> lines = testing_support::fatal_lines([&] { splint_vmec_data(eq, 0.37, 0.1, 0.2); });
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("tensor-product splines for an evaluation away from the grid need"), std::string::npos)
        << lines[0];
  }
  EXPECT_FALSE(eq.splines.tensor->sr.allocated());
  const vmec_spline_values values = splint_vmec_data(eq, 0.37, 0.1, 0.2);
  EXPECT_GT(values.r, 1.0);
  EXPECT_TRUE(eq.splines.tensor->sr.allocated());
#endif
}

// A Ctrl-C during the load ends it between two pieces of work, whichever
// thread takes them, and leaves the equilibrium as it was.
TEST(VmecSplines, InterruptEndsTheLoadAndLeavesTheEquilibriumAsItWas) {
  const scoped_load_threads two(2);
  const std::string path = synthetic_file("interrupted.nc", synthetic_wout{});
  vmec_equilibrium eq = splined(path);
  const std::vector<double> before(eq.splines.r_nodes.values().begin(), eq.splines.r_nodes.values().end());
  request_interrupt();
  testing::internal::CaptureStdout();
  EXPECT_THROW(spline_vmec_data(eq), interrupted);
  testing::internal::GetCapturedStdout();
  clear_interrupt();
  ASSERT_EQ(eq.splines.r_nodes.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), eq.splines.r_nodes.values().begin()));
  EXPECT_EQ(splined(path).splines.r_nodes.size(), before.size());
}

TEST(VmecSplines, AxisymmetricEquilibriumEndsWithStatusMinusOne) {
  testing_support::use_vmec_file(data_file("wout_circular_tokamak.nc"));
  scoped_throwing_mode throwing;
  testing::internal::CaptureStdout();
  try {
    spline_vmec_data();
    ADD_FAILURE() << "expected the stop";
  } catch (const fatal_error& error) {
    EXPECT_EQ(error.exit_status(), -1);
    EXPECT_EQ(error.lines(), std::vector<std::string>{" Spline not supported for a Phi period of 1, exiting..."});
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(default_vmec_equilibrium().splined());
}

TEST(VmecSplinesDeathTest, AxisymmetricEquilibriumExitsTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        testing_support::use_vmec_file(data_file("wout_circular_tokamak.nc"));
        spline_vmec_data();
      },
      testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace mivo
