// Fourier-mode field: constructor from mode lists, destructor, components,
// and the six field-interface operations (which serve any field handle).
#include "_mivo/families.h"
#include "runtime/field_handles.h"
#include "_mivo/field_operations.h"

namespace mivo::binding {
namespace {

using field = fourier_field_t;

// All ten arguments are optional ("|" before the first O). Positions a[3] to a[9] are mapped into
// the field order of fourier_field_arguments, and b_mn_sin is passed as nullptr, so this entry
// point never takes sine modes.
PyObject* fourier_field_init(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<10>(args, kwargs, "|OOOOOOOOOO",
                                     {"f90wrap_n0", "f90wrap_n1", "f90wrap_n2", "m", "n", "b_mn",
                                      "b_theta_covariant", "b_phi_covariant", "nfp", "n_grid"});
  // f90wrap_n0 .. f90wrap_n2 are accepted and ignored: the extents are those
  // of the converted arrays.
  return build_fourier_field({a[3], a[4], a[5], nullptr, a[6], a[7], a[8], a[9]});
}

}  // namespace

// Shared by fourier_field_init here and by the support API's entry point for sine modes, which
// differ only in whether b_mn_sin can be given. All conversions happen through one frame before
// the record is built, so a bad argument raises before any allocation.
PyObject* build_fourier_field(const fourier_field_arguments& a) {
  call_frame frame;
  const auto m = frame.integer_array(a.m, "m", array_use::read);
  const auto n = frame.integer_array(a.n, "n", array_use::read);
  const auto b_mn = frame.real_array(a.b_mn, "b_mn", array_use::read);
  // A b_mn_sin of nullptr is not converted at all and reaches the library as an empty span.
  const auto b_mn_sin =
      a.b_mn_sin != nullptr ? frame.real_array(a.b_mn_sin, "b_mn_sin", array_use::read) : std::span<double>{};
  const double b_theta_covariant = frame.real_scalar(a.b_theta_covariant, "b_theta_covariant");
  const double b_phi_covariant = frame.real_scalar(a.b_phi_covariant, "b_phi_covariant");
  // Absent nfp and n_grid stay empty optionals and are passed on that way; they are not replaced
  // by a number here.
  const std::optional<std::int32_t> nfp = frame.optional_integer(a.nfp, "nfp");
  const std::optional<std::int32_t> n_grid = frame.optional_integer(a.n_grid, "n_grid");

  // The memory check runs only when n_grid is given. At 37 doubles per grid point, n_grid = 100
  // gives 10,000 points × 37 × 8 bytes = 2,960,000 bytes. The square is taken in double so that a
  // large n_grid such as 50,000, whose square is 2.5e9, does not overflow a 32-bit integer.
  if (n_grid) {
    // Per grid point: the sampled B and the 6 x 6 coefficients of its spline.
    const double points = static_cast<double>(*n_grid) * static_cast<double>(*n_grid);
    require_fits_in_memory("n_grid", *n_grid, 37.0 * sizeof(double) * points);
  }

  // The record is owned by a unique_ptr from the start, so it is freed if fourier_field_init
  // throws.
  auto record = std::make_unique<fourier_field_t>();
  {
    // The interruptible scope covers only the library call and ends before write_back and
    // registration.
    const interruptible ctrl_c;
    mivo::fourier_field_init(*record, m, n, b_mn, b_theta_covariant, b_phi_covariant, nfp, n_grid, b_mn_sin);
  }
  frame.write_back();
  // Ownership passes to the registry, and Python receives only the handle.
  return handle_result(registry().adopt(std::move(record), record_type::fourier_field));
}


// The names are the attributes the module exposes, including the hashed suffixes on the long ones,
// so changing a string renames the Python function. Unlike maxima_t, fourier_field_t has no
// construct entry: a record is made only through fourier_field_init.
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
      exported<field_operations::compute_b_sqrtg_db_dx>(
          "f90wrap_fourier_field__compute_b_sqrtg_db_dx__binding__four1e51", "Binding alias for compute_b_sqrtg_db_dx"),
      exported<field_operations::compute_b_and_db_dx>(
          "f90wrap_fourier_field__compute_b_and_db_dx__binding__fourie42a9", "Binding alias for compute_b_and_db_dx"),
      exported<field_operations::compute_b_mod>("f90wrap_fourier_field__compute_b_mod__binding__fourier_field_t",
                                                "Binding alias for compute_b_mod"),
      exported<field_operations::compute_nabla_s>(
          "f90wrap_fourier_field__compute_nabla_s__binding__fourier_fi8d29", "Binding alias for compute_nabla_s"),
      exported<field_operations::rel_accuracy_b>("f90wrap_fourier_field__rel_accuracy_b__binding__fourier_field_t",
                                                 "Binding alias for rel_accuracy_b"),
      exported<field_operations::get_covariant_components>(
          "f90wrap_fourier_field__get_covariant_components__binding__f0a87",
          "Binding alias for get_covariant_components"),
  };
  return functions;
}

}  // namespace mivo::binding
