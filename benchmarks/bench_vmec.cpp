// VMEC input benchmark, on the li383 equilibrium of tests/data.
//
// 1. The whole load: spline_vmec_data (read, axis healing, Fourier synthesis,
//    splines over phi, theta and rho), fastest of a few runs, and the peak
//    size of the spline arrays at the default orders.
// 2. vmec_field per point at random points over the volume, and in the
//    order of the Boozer transform (surface by surface over the grid).
// 3. The Fourier synthesis against a plain loop of the same number of
//    multiply-add pairs over contiguous arrays: the two are interleaved and
//    repeated, and the median of their ratios is printed with its spread.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.h"
#include "vmec/vmec_spline_builder.h"
#include "vmec/vmec_spline_evaluation.h"
#include "vmec/wout_arrays.h"

namespace {

using mivo::bench::fastest_run;
using mivo::bench::seconds_of;

const char* li383 = MIVO_BENCH_DATA_DIR "/wout_li383_1.4m.nc";

void whole_load(mivo::vmec_equilibrium& eq) {
  const double seconds = fastest_run([&] { mivo::spline_vmec_data(eq); }, 3);
  const mivo::vmec_spline_state& sp = eq.splines;
  const double node_bytes = 8.0 * static_cast<double>(sp.r_nodes.size() + sp.z_nodes.size() + sp.lambda_nodes.size());
  std::printf("spline_vmec_data on li383 (ns %d, %d x %d angular nodes): %.3f s (fastest of 3)\n",
              eq.potential.ns, sp.n_theta, sp.n_phi, seconds);
  std::printf("node values of R, Z, lambda: %.1f MB together\n", node_bytes / 1e6);
  const double tensor_seconds = seconds_of([&] { mivo::vmec_tensor(eq); });
  const mivo::vmec_tensor_splines& tensor = mivo::vmec_tensor(eq);
  const double bytes = 8.0 * static_cast<double>(tensor.sr.size() + tensor.sz.size() + tensor.slam.size());
  std::printf("tensor splines sr, sz, slam at ns_s = ns_tp = 5, built on first use in %.3f s: %.1f MB together\n",
              tensor_seconds, bytes / 1e6);
}

void field_per_point(const mivo::vmec_equilibrium& eq) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int points = 200000;
  std::vector<double> s(points), theta(points), phi(points);
  for (int k = 0; k < points; ++k) {
    s[k] = 0.001 + 0.998 * unit(random);
    theta[k] = 6.283 * unit(random);
    phi[k] = 2.094 * unit(random);
  }
  double sink = 0.0;
  const double seconds = fastest_run(
      [&] {
        for (int k = 0; k < points; ++k) sink += mivo::vmec_field(eq, s[k], theta[k], phi[k]).bcovar_varphi;
      },
      3);
  std::printf("vmec_field: %.0f ns per point (%d points, fastest of 3; checksum %.3e)\n", 1e9 * seconds / points,
              points, sink);
  // One cell over and over: its coefficients stay in cache, so this is the
  // arithmetic alone.
  const double cached = fastest_run(
      [&] {
        for (int k = 0; k < points; ++k) sink += mivo::vmec_field(eq, 0.5, 1.0 + 1e-9 * k, 0.3).bcovar_varphi;
      },
      3);
  std::printf("vmec_field in one cell (coefficients in cache): %.0f ns per point (checksum %.3e)\n",
              1e9 * cached / points, sink);
}

// The order in which the Boozer transform samples the field: surface by
// surface over the nodes of the angular grid.
void field_on_the_grid(const mivo::vmec_equilibrium& eq) {
  const mivo::vmec_spline_state& sp = eq.splines;
  const int ns = eq.potential.ns;
  double sink = 0.0;
  const double seconds = fastest_run(
      [&] {
        for (int i = 1; i <= ns; ++i) {
          const double rho = std::max(0.001, (i - 1) * eq.potential.hs);
          for (int l = 0; l < sp.n_phi; ++l) {
            for (int j = 0; j < sp.n_theta; ++j) {
              sink += mivo::vmec_field(eq, rho * rho, j * sp.h_theta, l * sp.h_phi).bcovar_varphi;
            }
          }
        }
      },
      3);
  const double points = static_cast<double>(ns) * sp.n_theta * sp.n_phi;
  std::printf("vmec_field over the grid (surface by surface): %.0f ns per point (%.0f points; checksum %.3e)\n",
              1e9 * seconds / points, points, sink);
}

// The synthesis of one equilibrium, set up up to its Fourier sums.
struct synthesis_setup {
  mivo::vmec_equilibrium eq;
  mivo::rho_amplitudes amplitudes;
  synthesis_setup() {
    eq.vmec.netcdffile = li383;
    mivo::new_allocate_vmec_stuff(eq.vmec);
    mivo::initialize_vmec_data_and_arrays(eq);
    mivo::setup_poloidal_flux_splines(eq);
    mivo::setup_angular_grid_and_fourier_synthesis(eq);
    mivo::perform_axis_healing(eq.vmec, eq.potential.ns, amplitudes);
  }
  // Multiply-add pairs of one synthesis: modes x nodes x three quantities.
  double pairs() const {
    return 3.0 * eq.vmec.nstrm * eq.potential.ns * eq.splines.n_theta * eq.splines.n_phi;
  }
};

// The same number of pairs a*c + b*s accumulated over contiguous arrays of
// one surface column, as the innermost loop of the synthesis runs.
double plain_pairs(const synthesis_setup& setup, std::vector<double>& acc, const std::vector<double>& a,
                   const std::vector<double>& b) {
  const int ns = setup.eq.potential.ns;
  const long columns = static_cast<long>(setup.pairs() / ns);
  double c = 0.3, s = 0.7;
  for (long k = 0; k < columns; ++k) {
    const double* pa = a.data() + (k % 97) * ns;
    const double* pb = b.data() + (k % 97) * ns;
    for (int i = 0; i < ns; ++i) acc[i] += pa[i] * c + pb[i] * s;
    c = -c;
  }
  return acc[0];
}

void synthesis_against_plain_loop() {
  synthesis_setup setup;
  const int ns = setup.eq.potential.ns;
  std::vector<double> acc(ns, 0.0), a(97 * ns, 0.5), b(97 * ns, 0.25);
  double sink = 0.0;
  std::vector<double> ratios, synthesis_times;
  for (int repeat = 0; repeat < 9; ++repeat) {
    const double t_synthesis = seconds_of([&] { mivo::fourier_synthesis(setup.eq, setup.amplitudes); });
    const double t_plain = seconds_of([&] { sink += plain_pairs(setup, acc, a, b); });
    ratios.push_back(t_synthesis / t_plain);
    synthesis_times.push_back(t_synthesis);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(synthesis_times.begin(), synthesis_times.end());
  std::printf("Fourier synthesis: %.1f ms for %.2e multiply-add pairs, %.2f ns per pair (median of 9)\n",
              1e3 * synthesis_times[4], setup.pairs(), 1e9 * synthesis_times[4] / setup.pairs());
  std::printf("  time against a plain loop of as many pairs: median ratio %.2f (spread %.2f .. %.2f; checksum %.1e)\n",
              ratios[4], ratios.front(), ratios.back(), sink);
}

}  // namespace

int main() {
  mivo::vmec_equilibrium eq;
  eq.vmec.netcdffile = li383;
  whole_load(eq);
  field_per_point(eq);
  field_on_the_grid(eq);
  synthesis_against_plain_loop();
  return 0;
}
