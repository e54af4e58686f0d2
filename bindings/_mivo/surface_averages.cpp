// Surface averages of a flock, as a record of their own.
#include "_mivo/families.h"
#include "runtime/fieldline_handles.h"

namespace mivo::binding {
namespace {

using averages = surface_average_t;

// Takes only the flock handle and runs without a call_frame or interruptible scope. The result
// record starts default-constructed and is filled by the library; if calc_surface_averages throws,
// the unique_ptr frees it.
PyObject* calc_surface_averages(PyObject* args, PyObject* kwargs) {
  const auto [flock] = parse_arguments<1>(args, kwargs, "O", {"flock"});
  auto record = std::make_unique<averages>();
  // flock_argument resolves the handle to the registered flock, which is only read.
  mivo::calc_surface_averages(flock_argument(flock), *record);
  // Each call creates a new record that the registry owns, so the Python caller must free it
  // through the finalise entry.
  return handle_result(registry().adopt(std::move(record), record_type::surface_average));
}

}  // namespace

// construct gives an empty surface_average_t whose components are then set one by one. The export
// names, including the hashed suffixes on normalization, are the attribute names Python sees.
std::span<const PyMethodDef> surface_average_mod_functions() {
  static const PyMethodDef functions[] = {
      exported<calc_surface_averages>("f90wrap_surface_average_mod__calc_surface_averages",
                                      "Compute bounce-averaged surface quantities from a flock of field lines.\n\n"),
      exported<construct<averages>>("f90wrap_surface_average_mod__surface_average_t_initialise",
                                    "Automatically generated constructor for surface_average_t"),
      exported<destroy<averages>>("f90wrap_surface_average_mod__surface_average_t_finalise",
                                  "Automatically generated destructor for surface_average_t"),
      exported<get_component<averages, &averages::normalization>>(
          "f90wrap_surface_average_mod__surface_average_t__get__normalb3be", "Module helper for normalization"),
      exported<set_component<averages, &averages::normalization, "normalization">>(
          "f90wrap_surface_average_mod__surface_average_t__set__normal3fe3", "Module helper for normalization"),
      exported<get_component<averages, &averages::b_squared>>(
          "f90wrap_surface_average_mod__surface_average_t__get__b_squared", "Module helper for b_squared"),
      exported<set_component<averages, &averages::b_squared, "b_squared">>(
          "f90wrap_surface_average_mod__surface_average_t__set__b_squared", "Module helper for b_squared"),
      exported<get_component<averages, &averages::lambda_b>>(
          "f90wrap_surface_average_mod__surface_average_t__get__lambda_b", "Module helper for lambda_b"),
      exported<set_component<averages, &averages::lambda_b, "lambda_b">>(
          "f90wrap_surface_average_mod__surface_average_t__set__lambda_b", "Module helper for lambda_b"),
      exported<get_component<averages, &averages::nabla_s>>(
          "f90wrap_surface_average_mod__surface_average_t__get__nabla_s", "Module helper for nabla_s"),
      exported<set_component<averages, &averages::nabla_s, "nabla_s">>(
          "f90wrap_surface_average_mod__surface_average_t__set__nabla_s", "Module helper for nabla_s"),
  };
  return functions;
}

}  // namespace mivo::binding
