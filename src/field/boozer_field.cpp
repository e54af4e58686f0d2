#include "field/boozer_field.h"

#include <cmath>
#include <utility>

#include "boozer/boozer_transform.h"
#include "utils/error_handling.h"
#include "utils/parallel.h"

namespace mivo {

namespace {

// Unit conversions from the splines' gauss and centimetres.
constexpr double tesla_per_gauss = 1e-4;
constexpr double metres_per_centimetre = 0.01;
// 1e-2 * 1e-4 as one constant: Jacobian from cm^3-per-flux units to m^3.
constexpr double sqrtg_to_si = 1.0000000000000002e-6;

// Process-wide state of the module: the loaded flag of the one equilibrium
// that boozer_field_init may load per process.
struct boozer_field_state {
  bool loaded = false;
  void reset() { *this = {}; }
};

boozer_field_state& module_state() {
  static boozer_field_state state;
  return state;
}

void copy_equilibrium_scalars(boozer_field_t& self, const boozer_equilibrium& equilibrium) {
  self.nfp = static_cast<double>(equilibrium.state.nper);
  self.psi_tor_edge = -(equilibrium.state.torflux * 1e-4 * 1e-4);
  self.r = equilibrium.rmajor;
}

// The equilibrium's angles of the point (theta, phi) of the record's frame.
struct framed_angles {
  double theta, phi;
};
framed_angles in_equilibrium_angles(const boozer_angle_frame& frame, double theta, double phi) {
  return {theta + frame.theta_shift, frame.phi_sign * phi + frame.phi_shift};
}

double rotational_transform(const boozer_point& point) { return -point.da_phi_ds / point.da_theta_ds; }

// B at x on the record's surface, with the stop of the calling operation
// when the record is not fixed to one.
boozer_field_values evaluate_on_surface(const boozer_field_t& self, double theta, double phi,
                                        const char* stop_message) {
  if (!self.fixed_to_surface) stop(stop_message);
  return evaluate(self, {self.fixed_stor, theta, phi});
}

void scale(std::array<double, 3>& values, double factor) {
  for (double& value : values) value *= factor;
}

// The cut of the record's surface when it is current (the record fixed to
// the surface it was cut at, on the equilibrium it was cut from), else null:
// the full evaluation then runs, with its stops.
const boozer_surface_cut* current_cut(const boozer_field_t& self) {
  const boozer_surface_cut* cut = self.surface.get();
  if (cut == nullptr || !self.fixed_to_surface || cut->s != self.fixed_stor || !self.loaded()) return nullptr;
  return cut->generation == self.data().generation ? cut : nullptr;
}

// A new cut when the record is fixed to another surface or its equilibrium
// changed; none while there is nothing to cut (fixing never stops).
void cut_fixed_surface(boozer_field_t& self) {
  if (current_cut(self) != nullptr) return;
  self.surface.reset();
  if (!self.loaded() || !std::isfinite(self.fixed_stor)) return;
  const boozer_splines& splines = self.data().splines;
  if (!splines.aphi.initialized || !splines.bcovar_tp.initialized || !splines.bmod_br.initialized) return;
  self.surface = std::make_shared<const boozer_surface_cut>(cut_boozer_surface(self.data(), self.fixed_stor));
}

// d B / d(s, vartheta_B, varphi_B) in tesla from the gradient in gauss, as
// the full evaluation forms it: d ln B, times B.
std::array<double, 3> b_gradient(double b, const std::array<double, 3>& dbmod) {
  const double b_tesla = b * tesla_per_gauss;
  std::array<double, 3> db_dx{};
  for (std::size_t i = 0; i < 3; ++i) db_dx[i] = dbmod[i] / b;
  scale(db_dx, b_tesla);
  return db_dx;
}

// The Jacobian of (s, vartheta_B, varphi_B) in the splines' units, from the
// radial functions and B.
double jacobian_of(const boozer_point& radial, double b, double torflux) {
  return (rotational_transform(radial) * radial.b_vartheta + radial.b_varphi) / (b * b) * torflux;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record

const boozer_equilibrium& boozer_field_t::data() const {
  return equilibrium ? *equilibrium : process_boozer_equilibrium();
}

bool boozer_field_t::loaded() const { return equilibrium != nullptr || module_state().loaded; }

// Each operation takes the surface's cut when it is current and gives what
// the full evaluation gives, bit for bit.

double boozer_field_t::compute_b_mod(double theta, double phi) const {
  const framed_angles at = in_equilibrium_angles(frame, theta, phi);
  if (const boozer_surface_cut* cut = current_cut(*this)) {
    return bmod_on_surface(*cut, at.theta, at.phi) * tesla_per_gauss;
  }
  return evaluate_on_surface(*this, at.theta, at.phi, "compute_B_mod: call fix_stor first").bmod;
}

double boozer_field_t::compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const {
  double sqrtg = 0.0;
  return framed_b_sqrtg_db_dx(theta, phi, sqrtg, db_dx, false);
}

double boozer_field_t::compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg,
                                             std::array<double, 3>& db_dx) const {
  return framed_b_sqrtg_db_dx(theta, phi, sqrtg, db_dx, true);
}

double boozer_field_t::framed_b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx,
                                            bool with_sqrtg) const {
  const framed_angles at = in_equilibrium_angles(frame, theta, phi);
  const double b = b_sqrtg_db_dx(at.theta, at.phi, sqrtg, db_dx, with_sqrtg);
  db_dx[2] *= frame.phi_sign;
  sqrtg *= frame.phi_sign;
  return b;
}

double boozer_field_t::b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx,
                                     bool with_sqrtg) const {
  if (const boozer_surface_cut* cut = current_cut(*this)) {
    std::array<double, 3> dbmod{};
    const double b = bmod_on_surface(*cut, theta, phi, dbmod);
    db_dx = b_gradient(b, dbmod);
    if (with_sqrtg) sqrtg = jacobian_of(cut->radial, b, data().state.torflux) * sqrtg_to_si;
    return b * tesla_per_gauss;
  }
  const boozer_field_values values = evaluate_on_surface(
      *this, theta, phi,
      with_sqrtg ? "compute_B_sqrtg_dB_dx: call fix_stor first" : "compute_B_and_dB_dx: call fix_stor first");
  db_dx = values.bder;
  scale(db_dx, values.bmod);
  if (with_sqrtg) sqrtg = values.sqrtg;
  return values.bmod;
}

double boozer_field_t::rel_accuracy_b() const { return 1e-9; }

covariant_components boozer_field_t::get_covariant_components() const {
  if (!fixed_to_surface) stop("get_covariant_components: call fix_stor first");
  boozer_point point;
  splint_boozer_radial(data(), fixed_stor, 0, point);
  return {(metres_per_centimetre * point.b_vartheta) * tesla_per_gauss * frame.field_sign,
          (point.b_varphi * metres_per_centimetre) * tesla_per_gauss * frame.field_sign * frame.phi_sign};
}

double boozer_field_t::compute_nabla_s(double theta, double phi) const {
  const framed_angles at = in_equilibrium_angles(frame, theta, phi);
  if (const boozer_surface_cut* cut = current_cut(*this)) {
    return sqrt_g_ss_on_surface(*cut, at.theta, at.phi) / metres_per_centimetre;
  }
  if (!fixed_to_surface) stop("compute_nabla_s: call fix_to_surface first");
  boozer_point point;
  double nabla_s = 0.0;
  splint_boozer_coord(data(), fixed_stor, at.theta, at.phi, 0, point, &nabla_s);
  return nabla_s / metres_per_centimetre;
}

std::unique_ptr<field_t> boozer_field_t::clone() const { return std::make_unique<boozer_field_t>(*this); }

// ---------------------------------------------------------------------------
// Loading

void boozer_field_init(boozer_field_t& self, std::string_view vmec_file,
                       std::optional<std::int32_t> radial_spline_order,
                       std::optional<std::int32_t> angular_spline_order,
                       std::optional<std::int32_t> grid_refinement) {
  if (module_state().loaded) {
    stop("boozer_field_init: a Boozer field is already loaded; only one can be active at a time (singleton).");
  }
  boozer_equilibrium& equilibrium = process_boozer_equilibrium();
  equilibrium.grid.use_b_r = true;
  get_boozer_coordinates(equilibrium, default_vmec_equilibrium(), vmec_file, radial_spline_order,
                         angular_spline_order, grid_refinement);
  module_state().loaded = true;
  // The record now describes the process-wide equilibrium, also when it had
  // one of its own: scalars and evaluation must not come from two sources.
  self.equilibrium.reset();
  copy_equilibrium_scalars(self, equilibrium);
}

namespace {

// The load of a private equilibrium from the file, or from the equilibrium
// in memory when one is given.
std::shared_ptr<const boozer_equilibrium> load_private(std::string_view vmec_file,
                                                       std::shared_ptr<const wout_variables> in_memory,
                                                       const boozer_load_options& options) {
  if (options.threads < 1) {
    fatal({message_line("load_boozer_equilibrium: threads must be at least 1, got", options.threads)});
  }
  const scoped_load_threads load_threads(static_cast<std::size_t>(options.threads));
  // The VMEC splines are only needed for the transform: they are built aside,
  // leave the process-wide VMEC state alone and are released afterwards.
  vmec_equilibrium vmec;
  vmec.vmec.in_memory = std::move(in_memory);
  auto equilibrium = std::make_shared<boozer_equilibrium>();
  equilibrium->grid.use_b_r = true;
  get_boozer_coordinates(*equilibrium, vmec, vmec_file, options.radial_spline_order,
                         options.angular_spline_order, options.grid_refinement, options.toroidal_grid_per_period);
  return equilibrium;
}

}  // namespace

std::shared_ptr<const boozer_equilibrium> load_boozer_equilibrium(
    std::string_view vmec_file, std::optional<std::int32_t> radial_spline_order,
    std::optional<std::int32_t> angular_spline_order, std::optional<std::int32_t> grid_refinement,
    std::int32_t threads, bool toroidal_grid_per_period) {
  return load_private(vmec_file, nullptr,
                      {radial_spline_order, angular_spline_order, grid_refinement, threads, toroidal_grid_per_period});
}

std::shared_ptr<const boozer_equilibrium> load_boozer_equilibrium(std::shared_ptr<const wout_variables> in_memory,
                                                                  const boozer_load_options& options) {
  return load_private("(equilibrium in memory)", std::move(in_memory), options);
}

void attach_boozer_equilibrium(boozer_field_t& self, std::shared_ptr<const boozer_equilibrium> equilibrium) {
  copy_equilibrium_scalars(self, *equilibrium);
  self.equilibrium = std::move(equilibrium);
}

bool boozer_field_loaded() { return module_state().loaded; }

void reset_boozer_field_state() {
  module_state().reset();
  process_boozer_equilibrium().reset();
}

// ---------------------------------------------------------------------------
// Evaluation

void fix_to_surface(boozer_field_t& self, double stor) {
  self.fixed_to_surface = true;
  self.fixed_stor = stor;
  cut_fixed_surface(self);
}

boozer_field_values evaluate(const boozer_field_t& self, const std::array<double, 3>& x) {
  if (!self.loaded()) stop("boozer_field_evaluate: field not initialized. Call boozer_field_init first!");
  const boozer_equilibrium& equilibrium = self.data();
  boozer_point p;
  splint_boozer_coord(equilibrium, x[0], x[1], x[2], 0, p);

  const double b = p.bmod;
  const double iota = rotational_transform(p);
  const double psi_prime = p.da_theta_ds;
  const double jacobian = jacobian_of(p, b, equilibrium.state.torflux);

  boozer_field_values v;
  v.bmod = b * tesla_per_gauss;
  v.sqrtg = jacobian * sqrtg_to_si;
  for (std::size_t i = 0; i < 3; ++i) v.bder[i] = p.dbmod[i] / b;
  v.hcovar = {p.b_r / b, p.b_vartheta / b, p.b_varphi / b};
  scale(v.hcovar, metres_per_centimetre);
  const double b_contravariant_phi = psi_prime / jacobian;
  v.hctrvr = {0.0, iota * b_contravariant_phi / b / metres_per_centimetre,
              b_contravariant_phi / b / metres_per_centimetre};
  const double curl_scale = b * jacobian;
  v.hcurl[0] = (p.b_vartheta * v.bder[2] - p.b_varphi * v.bder[1]) / curl_scale / tesla_per_gauss;
  v.hcurl[1] = (p.b_varphi * v.bder[0] - p.b_r * v.bder[2] + p.db_r[2] - p.db_varphi_ds) / curl_scale /
               tesla_per_gauss;
  v.hcurl[2] = (p.b_r * v.bder[1] - p.b_vartheta * v.bder[0] + p.db_vartheta_ds - p.db_r[1]) / curl_scale /
               tesla_per_gauss;
  return v;
}

double get_iota(const boozer_field_t& self, double stor) {
  boozer_point point;
  splint_boozer_radial(self.data(), stor, 0, point);
  return rotational_transform(point);
}

}  // namespace mivo
