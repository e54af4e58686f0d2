// Fourier-mode field: constructor from mode lists, destructor, components,
// and the six field-interface operations (which serve any field handle).
#include <optional>

#include "bindings.h"
#include "field_handles.h"

namespace mivo::binding {
namespace {

using field = fourier_field_t;

// Turns the pointer form of an optional input into the library's std::optional: a null pointer
// (argument left out or None) gives an empty optional, so the library applies its own default.
std::optional<std::int32_t> optional_value(const std::int32_t* value) {
  return value != nullptr ? std::optional<std::int32_t>(*value) : std::nullopt;
}

// Every argument is optional in the format, so left-out arguments come back as null and are handed
// to the conversions as such. Arguments are converted in keyword order, and any failure throws
// before a record exists, so nothing is allocated or registered.
PyObject* fourier_field_init(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<10>(args, kwargs, "|OOOOOOOOOO",
                                     {"f90wrap_n0", "f90wrap_n1", "f90wrap_n2", "m", "n", "b_mn",
                                      "b_theta_covariant", "b_phi_covariant", "nfp", "n_grid"});
  // f90wrap_n0 .. f90wrap_n2 are accepted and ignored: the extents are those
  // of the converted arrays.
  call_frame frame;
  // The spans point into the frame's converted arrays and stay valid until the frame is destroyed
  // at the end of this function, which is after the library call.
  const auto m = frame.integer_array(a[3], "m", array_use::read);
  const auto n = frame.integer_array(a[4], "n", array_use::read);
  const auto b_mn = frame.real_array(a[5], "b_mn", array_use::read);
  // The scalar references are copied into locals here, so later conversions cannot change the
  // values the library receives.
  const double b_theta_covariant = frame.real_scalar(a[6], "b_theta_covariant");
  const double b_phi_covariant = frame.real_scalar(a[7], "b_phi_covariant");
  const std::int32_t* nfp = frame.optional_integer_scalar(a[8], "nfp");
  const std::int32_t* n_grid = frame.optional_integer_scalar(a[9], "n_grid");

  // The memory check runs only when n_grid is given. 37 words per point are one sampled B plus its
  // 36 spline coefficients. The product is formed in double so that a large n_grid cannot overflow
  // 32 bits. For example, n_grid = 100 gives 10000 points and 37 * 8 * 10000 = 2,960,000 bytes.
  if (n_grid != nullptr) {
    // Per grid point: the sampled B and the 6 x 6 coefficients of its spline.
    const double points = static_cast<double>(*n_grid) * static_cast<double>(*n_grid);
    require_fits_in_memory("n_grid", *n_grid, 37.0 * sizeof(double) * points);
  }

  // The record is held by unique_ptr until adopted. If the library throws or Ctrl-C ends the
  // computation, it is freed on unwinding and no handle is made.
  auto record = std::make_unique<field>();
  {
    // This scope covers only the library call, so Ctrl-C is disarmed again at the closing brace,
    // before write_back and registration.
    const interruptible ctrl_c;
    mivo::fourier_field_init(*record, m, n, b_mn, b_theta_covariant, b_phi_covariant, optional_value(nfp),
                             optional_value(n_grid));
  }
  // write_back comes before adopt, so an exception reported from the library side throws while the
  // record is still local and is never entered in the registry.
  frame.write_back();
  // The registry takes ownership; the record is freed only by the destructor binding, through
  // registry().release.
  return handle_result(registry().adopt(std::move(record), record_type::fourier_field));
}

// The arguments (self, theta, phi, db_dx) of the operations with derivatives.
// db_dx receives three values; a shorter array is refused before the call.
struct point_with_derivatives {
  // The field is looked up and pinned by the entry point's call_pins, so a destructor run by a
  // later argument conversion cannot free it while this reference is in use.
  const field_t& field;
  double theta;
  double phi;
  std::span<double> db_dx;
  // The caller's object, returned unchanged so that the written derivatives appear in it after
  // write_back.
  PyObject* db_dx_object;

  // The size check in parse_point_with_derivatives keeps this copy in bounds. Elements past the
  // third are left as they were.
  void store(const std::array<double, 3>& derivatives) const {
    std::copy(derivatives.begin(), derivatives.end(), db_dx.begin());
  }
};

// self is looked up before theta, phi and db_dx are converted, so the field is already pinned
// while their conversions run Python code.
point_with_derivatives parse_point_with_derivatives(call_frame& frame, PyObject* args, PyObject* kwargs) {
  const auto [self, theta, phi, db_dx] = parse_arguments<4>(args, kwargs, "OOOO", {"self", "theta", "phi", "db_dx"});
  const field_t& field = field_argument(self, "self");
  const double theta_value = frame.real_scalar(theta, "theta");
  const double phi_value = frame.real_scalar(phi, "phi");
  const std::span<double> output = frame.real_array(db_dx, "db_dx", array_use::written);
  // raise throws, so the frame's destructor releases the conversions made so far and the field
  // operation is never called.
  if (output.size() < 3) raise(PyExc_ValueError, "Argument db_dx must have at least 3 elements");
  return {field, theta_value, phi_value, output, db_dx};
}

PyObject* compute_b_sqrtg_db_dx(PyObject* args, PyObject* kwargs) {
  call_frame frame;
  const point_with_derivatives point = parse_point_with_derivatives(frame, args, kwargs);
  double sqrtg = 0;
  std::array<double, 3> derivatives{};
  // The library writes into a fixed local array of three values; store then copies them into the
  // caller's converted db_dx.
  const double b = point.field.compute_b_sqrtg_db_dx(point.theta, point.phi, sqrtg, derivatives);
  point.store(derivatives);
  // The tuple is built before finish runs. finish then writes the converted db_dx back into
  // point.db_dx_object, so the returned object holds the new derivatives.
  return frame.finish(tuple_result({float_result(b), float_result(sqrtg), same_object(point.db_dx_object)}));
}

PyObject* compute_b_and_db_dx(PyObject* args, PyObject* kwargs) {
  call_frame frame;
  const point_with_derivatives point = parse_point_with_derivatives(frame, args, kwargs);
  std::array<double, 3> derivatives{};
  const double b = point.field.compute_b_and_db_dx(point.theta, point.phi, derivatives);
  point.store(derivatives);
  return frame.finish(tuple_result({float_result(b), same_object(point.db_dx_object)}));
}

// An operation of one point (theta, phi) with one real result.
template <double (field_t::*Operation)(double, double) const>
PyObject* point_operation(PyObject* args, PyObject* kwargs) {
  // Arguments are parsed before the frame exists; a parse failure therefore has nothing to
  // release.
  const auto [self, theta_arg, phi_arg] = parse_arguments<3>(args, kwargs, "OOO", {"self", "theta", "phi"});
  call_frame frame;
  const field_t& f = field_argument(self, "self");
  const double theta = frame.real_scalar(theta_arg, "theta");
  const double phi = frame.real_scalar(phi_arg, "phi");
  // The operation is called through the member pointer chosen by the template argument, which lets
  // compute_b_mod and compute_nabla_s share this body. finish writes back any one-element arrays
  // given for theta or phi.
  return frame.finish(float_result((f.*Operation)(theta, phi)));
}

// No frame is needed here: the only argument is a handle, so nothing is converted or written back.
PyObject* rel_accuracy_b(PyObject* args, PyObject* kwargs) {
  const auto [self] = parse_arguments<1>(args, kwargs, "O", {"self"});
  return float_result(field_argument(self, "self").rel_accuracy_b());
}

PyObject* get_covariant_components(PyObject* args, PyObject* kwargs) {
  const auto [self] = parse_arguments<1>(args, kwargs, "O", {"self"});
  // The two covariant components are returned as the Python tuple (b_theta, b_phi).
  const covariant_components components = field_argument(self, "self").get_covariant_components();
  return tuple_result({float_result(components.b_theta), float_result(components.b_phi)});
}

}  // namespace

// The table is built once, on the first call. Each body is wrapped by exported into an entry point
// that pins looked-up records and turns every failure into a Python exception; the quoted strings
// are the names and help texts seen from Python.
std::span<const PyMethodDef> fourier_field_functions() {
  static const PyMethodDef functions[] = {
      exported<fourier_field_init>(
          "f90wrap_fourier_field__fourier_field_init",
          "Initialise magnetic field from flat Fourier mode lists and\nevaluated via 2D spline interpolation.\n\n"),
      exported<destroy<field>>("f90wrap_fourier_field__fourier_field_t_finalise",
                               "Automatically generated destructor for fourier_field_t"),
      exported<get_component<field, &field::initialized>>(
          "f90wrap_fourier_field__fourier_field_t__get__initialized", "Module helper for initialized"),
      exported<set_component<field, &field::initialized, "initialized">>(
          "f90wrap_fourier_field__fourier_field_t__set__initialized", "Module helper for initialized"),
      exported<get_component<field, &field::nfp>>("f90wrap_fourier_field__fourier_field_t__get__nfp",
                                                  "Module helper for nfp"),
      exported<set_component<field, &field::nfp, "nfp">>("f90wrap_fourier_field__fourier_field_t__set__nfp",
                                                         "Module helper for nfp"),
      exported<get_component<field, &field::b_theta_covariant>>(
          "f90wrap_fourier_field__fourier_field_t__get__b_theta_covariant", "Module helper for b_theta_covariant"),
      exported<set_component<field, &field::b_theta_covariant, "b_theta_covariant">>(
          "f90wrap_fourier_field__fourier_field_t__set__b_theta_covariant", "Module helper for b_theta_covariant"),
      exported<get_component<field, &field::b_phi_covariant>>(
          "f90wrap_fourier_field__fourier_field_t__get__b_phi_covariant", "Module helper for b_phi_covariant"),
      exported<set_component<field, &field::b_phi_covariant, "b_phi_covariant">>(
          "f90wrap_fourier_field__fourier_field_t__set__b_phi_covariant", "Module helper for b_phi_covariant"),
      exported<get_component<field, &field::n_grid>>("f90wrap_fourier_field__fourier_field_t__get__n_grid",
                                                     "Module helper for n_grid"),
      exported<set_component<field, &field::n_grid, "n_grid">>(
          "f90wrap_fourier_field__fourier_field_t__set__n_grid", "Module helper for n_grid"),
      exported<get_component<field, &field::mn_max>>("f90wrap_fourier_field__fourier_field_t__get__mn_max",
                                                     "Module helper for mn_max"),
      exported<set_component<field, &field::mn_max, "mn_max">>(
          "f90wrap_fourier_field__fourier_field_t__set__mn_max", "Module helper for mn_max"),
      exported<compute_b_sqrtg_db_dx>("f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51",
                                      "Binding alias for compute_b_sqrtg_db_dx"),
      exported<compute_b_and_db_dx>("f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9",
                                    "Binding alias for compute_b_and_db_dx"),
      exported<point_operation<&field_t::compute_b_mod>>(
          "f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t", "Binding alias for compute_b_mod"),
      exported<point_operation<&field_t::compute_nabla_s>>(
          "f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29", "Binding alias for compute_nabla_s"),
      exported<rel_accuracy_b>("f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t",
                               "Binding alias for rel_accuracy_b"),
      exported<get_covariant_components>("f90wrap_fourier_field__get_covariant_components__binding__f0a87",
                                         "Binding alias for get_covariant_components"),
  };
  // The static array converts to a span that stays valid for the lifetime of the process.
  return functions;
}

}  // namespace mivo::binding
