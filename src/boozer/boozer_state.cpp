/*
 * Holds the process-wide Boozer equilibrium and builds its 3D batch splines lazily from the grids
 * the transform leaves. The angle-shift splines are built whole on first use, guarded by a
 * std::call_once flag in storage that copies share. The |B| spline is first prepared once: the
 * radial splines of every node line, plus one once-flag per radial node. It is then filled node by
 * node, so an evaluation at one rho makes only the node it reads. Resets replace the shared
 * storage with fresh storage instead of clearing it, so copies that still hold the old storage
 * keep their spline.
 */
#include "boozer/boozer_state.h"

#include <atomic>
#include <span>
#include <utility>
#include <vector>

namespace mivo {

namespace {

std::shared_ptr<boozer_equilibrium>& process_equilibrium_holder() {
  // A function-local static, so it is created once even under concurrent first calls. The pointer
  // accessor shares ownership of this same object.
  static std::shared_ptr<boozer_equilibrium> holder = std::make_shared<boozer_equilibrium>();
  return holder;
}

// A 3D batch spline over (rho, theta, phi) of quantities laid out one grid
// after the other.
void build_grid_spline(const boozer_coordinates& grid, std::span<const double> data, std::int32_t quantities,
                       SplineBatch3D& spline) {
  // Rho is not periodic but both angles are; the radial order is ns_s_b and the angular order
  // ns_tp_b.
  construct_batch_splines_3d({0.0, 0.0, 0.0}, boozer_grid_upper_corner(grid), data,
                             {grid.ns_b, grid.n_theta_b, grid.n_phi_b, quantities},
                             {grid.ns_s_b, grid.ns_tp_b, grid.ns_tp_b}, {false, true, true}, spline);
}

template <class Build>
const SplineBatch3D& built_on_first_use(const deferred_batch_spline& deferred, Build&& build) {
  deferred_batch_spline::storage& storage = *deferred.data;
  // Concurrent callers wait while one thread builds. If the build throws, the flag stays unset and
  // the next call tries again.
  std::call_once(storage.built, [&] { build(storage.spline); });
  return storage.spline;
}

}  // namespace

std::array<double, 3> boozer_grid_upper_corner(const boozer_coordinates& grid) {
  // For example, ns_b = 5 and hs_b = 0.25 give an upper rho of 1.0.
  return {(grid.ns_b - 1) * grid.hs_b, (grid.n_theta_b - 1) * grid.h_theta_b, (grid.n_phi_b - 1) * grid.h_phi_b};
}

std::uint64_t next_boozer_generation() {
  static std::atomic<std::uint64_t> counter = 0;
  // Pre-increment, so the first value is 1 and the default generation 0 is never handed out.
  return ++counter;
}

void boozer_equilibrium::reset() {
  const bool use_b_r = grid.use_b_r;
  const bool use_del_tp_b = grid.use_del_tp_b;
  const bool sample_vmec_tensor = grid.sample_vmec_tensor;
  *this = boozer_equilibrium{};
  // The assignment above also drew a new generation, so anything derived from the old state no
  // longer matches.
  grid.use_b_r = use_b_r;
  grid.use_del_tp_b = use_del_tp_b;
  grid.sample_vmec_tensor = sample_vmec_tensor;
}

boozer_equilibrium& process_boozer_equilibrium() { return *process_equilibrium_holder(); }

std::shared_ptr<const boozer_equilibrium> process_boozer_equilibrium_pointer() {
  return process_equilibrium_holder();
}

void reset_boozer_batch_splines(boozer_equilibrium& equilibrium) {
  boozer_splines& sp = equilibrium.splines;
  destroy_if_initialized(sp.aphi, destroy_batch_splines_1d);
  destroy_if_initialized(sp.bcovar_tp, destroy_batch_splines_1d);
  // Assigning {} gives new storage with unset once-flags, so the next use rebuilds the spline.
  sp.bmod_br = {};
  sp.n_bmod_quantities = 0;
  sp.bmod_grid = {};
  sp.sqrt_g_ss_grid = {};
  sp.br_grid = {};
  sp.delt_delp_V = {};
  sp.delt_delp_V_grid = {};
  sp.delt_delp_B = {};
  sp.delt_delp_B_grid = {};
}

void reset_boozer_batch_splines() { reset_boozer_batch_splines(process_boozer_equilibrium()); }

void sync_boozer_state(boozer_equilibrium& equilibrium, double torflux, std::int32_t nper) {
  // Run this only after n_bmod_quantities has been set by the field-spline build.
  equilibrium.state = {torflux, nper, equilibrium.grid.use_b_r, equilibrium.splines.n_bmod_quantities};
}

namespace {

// The grids of the |B| spline, one per quantity.
std::vector<std::span<const double>> field_grids(const boozer_equilibrium& eq) {
  const boozer_splines& sp = eq.splines;
  std::vector<std::span<const double>> grids = {sp.bmod_grid};
  // The order fixes the quantity index: |B| first, then |grad s| and B_rho, which makes 3
  // quantities with use_b_r.
  if (eq.grid.use_b_r) grids.insert(grids.end(), {sp.sqrt_g_ss_grid, sp.br_grid});
  return grids;
}

deferred_node_spline::storage& prepared_field_spline(const boozer_equilibrium& eq) {
  deferred_node_spline::storage& storage = *eq.splines.bmod_br.data;
  std::call_once(storage.prepared, [&] {
    const boozer_coordinates& grid = eq.grid;
    storage.radial_rows = prepare_batch_splines_3d_x1_nodes(
        {0.0, 0.0, 0.0}, boozer_grid_upper_corner(grid), field_grids(eq), {grid.ns_b, grid.n_theta_b, grid.n_phi_b},
        {grid.ns_s_b, grid.ns_tp_b, grid.ns_tp_b}, {false, true, true}, storage.spline);
    // One flag per radial node, indexed from 0, so each node is filled at most once.
    storage.nodes = std::make_unique<std::once_flag[]>(static_cast<std::size_t>(grid.ns_b));
  });
  return storage;
}

void fill_field_spline_node(deferred_node_spline::storage& storage, std::size_t node) {
  std::call_once(storage.nodes[node], [&] { fill_batch_splines_3d_x1_node(storage.radial_rows, node, storage.spline); });
}

}  // namespace

const SplineBatch3D& boozer_field_spline(const boozer_equilibrium& eq) {
  deferred_node_spline::storage& storage = prepared_field_spline(eq);
  // Every node is filled, so the returned spline is complete.
  for (std::size_t node = 0; node < static_cast<std::size_t>(eq.grid.ns_b); ++node) {
    fill_field_spline_node(storage, node);
  }
  return storage.spline;
}

const SplineBatch3D& boozer_field_spline(const boozer_equilibrium& eq, double rho) {
  deferred_node_spline::storage& storage = prepared_field_spline(eq);
  // The cell holding rho picks the node; the other nodes may still be unfilled.
  fill_field_spline_node(storage, batch_splines_3d_x1_cell(storage.spline, rho));
  return storage.spline;
}

const SplineBatch3D& shifts_over_vmec_angles(const boozer_equilibrium& eq) {
  return built_on_first_use(eq.splines.delt_delp_V, [&](SplineBatch3D& spline) {
    // Two quantities, deltheta then delphi, stored one full grid after the other.
    build_grid_spline(eq.grid, eq.splines.delt_delp_V_grid, 2, spline);
  });
}

const SplineBatch3D& shifts_over_boozer_angles(const boozer_equilibrium& eq) {
  return built_on_first_use(eq.splines.delt_delp_B, [&](SplineBatch3D& spline) {
    build_grid_spline(eq.grid, eq.splines.delt_delp_B_grid, 2, spline);
  });
}

}  // namespace mivo
