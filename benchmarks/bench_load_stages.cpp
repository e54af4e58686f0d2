// Where the time of the whole load of li383 in Boozer coordinates goes, at
// the default orders and refinement: reading the file (with the axis healing
// and the A_phi spline), the Fourier synthesis on the nodes, the transform
// (of which: R, Z, lambda and their derivatives on the surfaces from the
// node lines), and the cut of one surface. Then what the load no longer
// does, built on the first evaluation away from the grid: the 3D Boozer
// spline (|B|, |grad s|, B_rho), one radial node (what an evaluation on one
// surface makes) and the whole, and the VMEC tensor-product splines. The
// steps are those of get_boozer_coordinates, called one by one; each figure
// is the median of a few loads, printed with its spread. Processor times of
// the process (all threads) first: on a shared machine the wall time of a
// stage mostly tells how long it waited for a core; the wall time follows.
// The load takes the given number of threads (by default one).
//
//     bench_load_stages [repeats] [threads]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "boozer/boozer_evaluation.h"
#include "boozer/boozer_transform.h"
#include "interpolate/batch_interpolate_3d.h"
#include "utils/parallel.h"
#include "vmec/vmec_spline_builder.h"
#include "vmec/wout_arrays.h"
#include "vmec/vmec_node_lines.h"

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
const std::vector<std::string> stages = {"read, healing, A_phi",
                                         "Fourier synthesis (node values), line checks",
                                         "transform (grid data), of which:",
                                         "  R, Z, lambda on the surfaces (node lines)",
                                         "cut of |B|, |grad s| at s = 0.5",
                                         "on first use: one radial node of the 3D Boozer spline",
                                         "on first use: the whole 3D Boozer spline",
                                         "on first use: VMEC tensor splines"};
std::map<std::string, std::vector<double>> processor_seconds, wall_seconds;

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
    mivo::check_line_splines(vmec);
  });
  mivo::boozer_equilibrium eq;
  eq.grid.use_b_r = true;
  timed(stages[2], [&] { mivo::setup_boozer_splines(eq, vmec); });
  std::vector<double> surfaces(static_cast<std::size_t>(eq.grid.ns_b));
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const double rho = std::max(static_cast<double>(i) * eq.grid.hs_b, 0.001);
    surfaces[i] = rho * rho;
  }
  timed(stages[3], [&] { mivo::sample_vmec_nodes(vmec, surfaces, eq.grid.h_theta_b, eq.grid.h_phi_b); });
  mivo::sync_boozer_state(eq, vmec.potential.torflux, vmec.vmec.nper);
  timed(stages[4], [&] { mivo::cut_boozer_surface(eq, 0.5); });
  timed(stages[5], [&] { mivo::boozer_field_spline(eq, 0.7); });
  timed(stages[6], [&] { mivo::boozer_field_spline(eq); });
  timed(stages[7], [&] { mivo::vmec_tensor(vmec); });
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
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
      // The whole load: the stages before the cut, the node lines counted in the transform.
      if (stage == stages[0] || stage == stages[1] || stage == stages[2]) total += median;
      std::printf("  %-44s median %7.3f (min %7.3f, max %7.3f)\n", stage.c_str(), median, s.front(), s.back());
    }
    std::printf("  %-44s        %7.3f\n", "whole load (sum of the medians)", total);
  }
  return 0;
}
