// Boozer field of a VMEC equilibrium: constructor, destructor, components,
// the loading and full evaluation of the field, and the six field-interface
// operations (which serve any field handle).
#include <algorithm>
#include <array>
#include <span>

#include "_mivo/families.h"
#include "runtime/field_handles.h"
#include "_mivo/field_operations.h"

namespace mivo::binding {
namespace {

using field = boozer_field_t;

// A real array argument of which the library reads or writes three values.
std::span<double> three_values(call_frame& frame, PyObject* object, const char* name, array_use use) {
  // The frame converts the object into a span of reals, marked for reading or writing by use; the
  // length is checked before the span is narrowed.
  const std::span<double> values = frame.real_array(object, name, use);
  // A shorter array raises ValueError naming the argument, so the library never reads or writes
  // past its end; a longer array is accepted and only its first three elements are used.
  if (values.size() < 3) raise(PyExc_ValueError, argument(name) + " must have at least 3 elements");
  return values.first(3);
}

// Parses the load arguments, with "self" as the record's name, and builds the Boozer field of the
// given VMEC file in place in load.record, using the radial and angular spline orders and the grid
// refinement.
PyObject* boozer_field_init(PyObject* args, PyObject* kwargs) {
  call_frame frame;
  const boozer_load_arguments load = parse_boozer_load(frame, args, kwargs, "self");
  {
    // The guard lives only for this block, so it covers the library's init call alone and is gone
    // before the frame finishes.
    const interruptible ctrl_c;
    mivo::boozer_field_init(load.record, load.vmec_file, load.radial_spline_order, load.angular_spline_order,
                            load.grid_refinement);
  }
  // No result is passed to finish, unlike the other methods here, which hand it their result
  // object.
  return frame.finish();
}

// Evaluates the field at the point x, writes the four three-component vectors into the caller's
// arrays and returns bmod and sqrtg as floats along with those same four arrays.
PyObject* evaluate(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<6>(args, kwargs, "OOOOOO", {"self", "x", "bder", "hcovar", "hctrvr", "hcurl"});
  call_frame frame;
  const field& self = argument_record<field>(a[0], "self");
  // All four output arrays are checked before evaluation, so one that is too short raises
  // ValueError before anything has been written.
  const std::span<double> x = three_values(frame, a[1], "x", array_use::read);
  const std::array<std::span<double>, 4> outputs = {
      three_values(frame, a[2], "bder", array_use::written), three_values(frame, a[3], "hcovar", array_use::written),
      three_values(frame, a[4], "hctrvr", array_use::written), three_values(frame, a[5], "hcurl", array_use::written)};
  // Only the first three elements of x reach the library.
  const boozer_field_values values = mivo::evaluate(self, {x[0], x[1], x[2]});
  // The pointers follow the order of outputs, so index k pairs bder, hcovar, hctrvr and hcurl each
  // with its own array.
  const std::array<const std::array<double, 3>*, 4> results = {&values.bder, &values.hcovar, &values.hctrvr,
                                                               &values.hcurl};
  // Each copy moves exactly three values, the size of the result arrays and of the narrowed spans
  // alike.
  for (std::size_t k = 0; k < outputs.size(); ++k) std::copy(results[k]->begin(), results[k]->end(), outputs[k].begin());
  // The tuple is (bmod, sqrtg, bder, hcovar, hctrvr, hcurl); same_object hands back the caller's
  // own arrays, now filled.
  return frame.finish(tuple_result({float_result(values.bmod), float_result(values.sqrtg), same_object(a[2]),
                                    same_object(a[3]), same_object(a[4]), same_object(a[5])}));
}

// A Boozer-only method of (self, stor); one that changes the record is
// refused while a call running without the interpreter lock uses it.
template <bool Changes = false, class Method>
PyObject* surface_method(PyObject* args, PyObject* kwargs, Method method) {
  const auto [self, stor] = parse_arguments<2>(args, kwargs, "OO", {"self", "stor"});
  call_frame frame;
  // Changes is a template constant, but both branches must compile; the changed_ lookup is taken
  // only for methods that alter the record.
  field& record = Changes ? changed_argument_record<field>(self, "self") : argument_record<field>(self, "self");
  // stor is converted after the record is found, so a bad self is reported before a bad stor.
  const double value = frame.real_scalar(stor, "stor");
  // The lambda's PyObject* is passed to finish as the method's result.
  return frame.finish(method(record, value));
}

// Read-only, so Changes keeps its default of false; the value of get_iota at stor is returned as a
// float.
PyObject* get_iota(PyObject* args, PyObject* kwargs) {
  return surface_method(args, kwargs,
                        [](const field& record, double stor) { return float_result(mivo::get_iota(record, stor)); });
}

// Changes is true because fix_to_surface alters the record.
PyObject* fix_to_surface(PyObject* args, PyObject* kwargs) {
  return surface_method<true>(args, kwargs, [](field& record, double stor) -> PyObject* {
    mivo::fix_to_surface(record, stor);
    // No result object is made; finish receives null as the result.
    return nullptr;
  });
}

}  // namespace

// The table is built once, on the first call, as a function-local static, so the span stays valid
// for the rest of the program. It holds the constructor and destructor, get and set pairs for five
// components, the Boozer-only methods, and the six shared operations of field_operations.
std::span<const PyMethodDef> boozer_field_functions() {
  static const PyMethodDef functions[] = {
      exported<construct<field>>("f90wrap_boozer_field__boozer_field_t_initialise",
                                 "Automatically generated constructor for boozer_field_t"),
      exported<destroy<field>>("f90wrap_boozer_field__boozer_field_t_finalise",
                               "Automatically generated destructor for boozer_field_t"),
      exported<get_component<field, &field::fixed_to_surface>>(
          "f90wrap_boozer_field__boozer_field_t__get__fixed_to_surface", "Module helper for fixed_to_surface"),
      exported<set_component<field, &field::fixed_to_surface, "fixed_to_surface">>(
          "f90wrap_boozer_field__boozer_field_t__set__fixed_to_surface", "Module helper for fixed_to_surface"),
      exported<get_component<field, &field::fixed_stor>>("f90wrap_boozer_field__boozer_field_t__get__fixed_stor",
                                                         "Module helper for fixed_stor"),
      exported<set_component<field, &field::fixed_stor, "fixed_stor">>(
          "f90wrap_boozer_field__boozer_field_t__set__fixed_stor", "Module helper for fixed_stor"),
      exported<get_component<field, &field::nfp>>("f90wrap_boozer_field__boozer_field_t__get__nfp",
                                                  "Module helper for nfp"),
      exported<set_component<field, &field::nfp, "nfp">>("f90wrap_boozer_field__boozer_field_t__set__nfp",
                                                         "Module helper for nfp"),
      exported<get_component<field, &field::psi_tor_edge>>(
          "f90wrap_boozer_field__boozer_field_t__get__psi_tor_edge", "Module helper for psi_tor_edge"),
      exported<set_component<field, &field::psi_tor_edge, "psi_tor_edge">>(
          "f90wrap_boozer_field__boozer_field_t__set__psi_tor_edge", "Module helper for psi_tor_edge"),
      exported<get_component<field, &field::r>>("f90wrap_boozer_field__boozer_field_t__get__r",
                                                "Module helper for r"),
      exported<set_component<field, &field::r, "r">>("f90wrap_boozer_field__boozer_field_t__set__r",
                                                     "Module helper for r"),
      exported<boozer_field_init>("f90wrap_boozer_field__boozer_field_init__binding__boozer_fic826",
                                  "Binding alias for boozer_field_init"),
      exported<evaluate>("f90wrap_boozer_field__evaluate__binding__boozer_field_t", "Binding alias for evaluate"),
      exported<get_iota>("f90wrap_boozer_field__get_iota__binding__boozer_field_t", "Binding alias for get_iota"),
      exported<field_operations::get_covariant_components>(
          "f90wrap_boozer_field__get_covariant_components__binding__bo0dee",
          "Binding alias for get_covariant_components"),
      exported<fix_to_surface>("f90wrap_boozer_field__fix_to_surface__binding__boozer_field_t",
                               "Binding alias for fix_to_surface"),
      exported<field_operations::compute_b_sqrtg_db_dx>(
          "f90wrap_boozer_field__compute_b_sqrtg_db_dx__binding__booze2b3f", "Binding alias for compute_b_sqrtg_db_dx"),
      exported<field_operations::compute_b_and_db_dx>(
          "f90wrap_boozer_field__compute_b_and_db_dx__binding__boozer_95ea", "Binding alias for compute_b_and_db_dx"),
      exported<field_operations::compute_b_mod>("f90wrap_boozer_field__compute_b_mod__binding__boozer_field_t",
                                                "Binding alias for compute_b_mod"),
      exported<field_operations::compute_nabla_s>(
          "f90wrap_boozer_field__compute_nabla_s__binding__boozer_field_t", "Binding alias for compute_nabla_s"),
      exported<field_operations::rel_accuracy_b>("f90wrap_boozer_field__rel_accuracy_b__binding__boozer_field_t",
                                                 "Binding alias for rel_accuracy_b"),
  };
  return functions;
}

}  // namespace mivo::binding
