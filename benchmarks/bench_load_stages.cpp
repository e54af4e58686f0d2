// Where the time of the whole load of li383 in Boozer coordinates goes, at
// the default orders and refinement: reading the file (with the axis healing
// and the A_phi spline), the Fourier synthesis on the angular grid, the VMEC
// splines along phi, theta and rho, the transform, and the 3D Boozer splines.
// The steps are those of get_boozer_coordinates, called one by one; each
// figure is the median of a few loads, printed with its spread. Processor
// times of the process (all threads) first: on a shared machine the wall
// time of a stage mostly tells how long it waited for a core; the wall time
// follows. The load takes the given number of threads (by default the
// machine's cores).
//
//     bench_load_stages [repeats] [threads]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "boozer/boozer_sub.h"
#include "interpolate/batch_interpolate_3d.h"
#include "utils/parallel.h"
#include "vmec/spline_vmec_sub.h"
#include "vmec/vmec_alloc_sub.h"

namespace {

double clock_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct both_times {
  double processor, wall;
};

// Processor seconds of the process (all its threads) and wall seconds spent
// in body.
template <class Body>
both_times seconds_of(Body&& body) {
  const double processor = clock_seconds(CLOCK_PROCESS_CPUTIME_ID), wall = clock_seconds(CLOCK_MONOTONIC);
  body();
  return {clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - processor, clock_seconds(CLOCK_MONOTONIC) - wall};
}

const char* li383 = MIVO_BENCH_DATA_DIR "/wout_li383_1.4m.nc";

// The stages in their order, and the seconds of each run.
const std::vector<std::string> stages = {"read, healing, A_phi", "Fourier synthesis", "VMEC splines along phi",
                                         "VMEC splines along theta", "VMEC splines along rho",
                                         "transform (grid data)", "Boozer splines (|B|, |grad s|, B_rho)"};
std::map<std::string, std::vector<double>> processor_seconds, wall_seconds;

// The field spline built again from the grids the transform left, as the
// load builds it.
void rebuild_field_spline(const mivo::boozer_equilibrium& eq) {
  const mivo::boozer_coordinates& g = eq.grid;
  const mivo::boozer_splines& sp = eq.splines;
  std::vector<double> data(sp.bmod_grid);
  data.insert(data.end(), sp.sqrt_g_ss_grid.begin(), sp.sqrt_g_ss_grid.end());
  data.insert(data.end(), sp.br_grid.begin(), sp.br_grid.end());
  mivo::SplineBatch3D spline;
  mivo::construct_batch_splines_3d(
      {0.0, 0.0, 0.0}, {(g.ns_b - 1) * g.hs_b, (g.n_theta_b - 1) * g.h_theta_b, (g.n_phi_b - 1) * g.h_phi_b}, data,
      {g.ns_b, g.n_theta_b, g.n_phi_b, 3}, {g.ns_s_b, g.ns_tp_b, g.ns_tp_b}, {false, true, true}, spline);
}

void record(const std::string& stage, both_times t) {
  processor_seconds[stage].push_back(t.processor);
  wall_seconds[stage].push_back(t.wall);
}

template <class Body>
void timed(const std::string& stage, Body&& body) {
  record(stage, seconds_of(body));
}

void one_load() {
  mivo::vmec_equilibrium vmec;
  vmec.vmec.netcdffile = li383;
  timed(stages[0], [&] {
    mivo::new_allocate_vmec_stuff(vmec.vmec);
    mivo::initialize_vmec_data_and_arrays(vmec);
    mivo::setup_poloidal_flux_splines(vmec);
  });
  timed(stages[1], [&] {
    mivo::setup_angular_grid_and_fourier_synthesis(vmec);
    mivo::new_deallocate_vmec_stuff(vmec.vmec);
  });
  timed(stages[2], [&] { mivo::spline_over_phi(vmec); });
  timed(stages[3], [&] { mivo::spline_over_theta(vmec); });
  timed(stages[4], [&] { mivo::spline_over_s(vmec); });
  mivo::boozer_equilibrium eq;
  eq.grid.use_b_r = true;
  const both_times setup = seconds_of([&] { mivo::setup_boozer_splines(eq, vmec); });
  const both_times splines = seconds_of([&] { rebuild_field_spline(eq); });
  record(stages[5], {setup.processor - splines.processor, setup.wall - splines.wall});
  record(stages[6], splines);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2]))
                               : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const mivo::scoped_load_threads load_threads(static_cast<std::size_t>(threads));
  for (int r = 0; r < repeats; ++r) one_load();
  std::printf("stages of the load of li383 in Boozer coordinates (%d loads, %d threads)\n", repeats, threads);
  for (auto* table : {&processor_seconds, &wall_seconds}) {
    std::printf("%s seconds\n", table == &processor_seconds ? "processor" : "wall");
    double total = 0.0;
    for (const std::string& stage : stages) {
      std::vector<double>& s = (*table)[stage];
      std::sort(s.begin(), s.end());
      const double median = s[s.size() / 2];
      total += median;
      std::printf("  %-40s median %7.3f (min %7.3f, max %7.3f)\n", stage.c_str(), median, s.front(), s.back());
    }
    std::printf("  %-40s        %7.3f\n", "sum of the medians", total);
  }
  return 0;
}
