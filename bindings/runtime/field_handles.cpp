/*
 * Resolves field arguments, and the arguments of a VMEC load into a Boozer-field record.
 * field_argument accepts a handle of either field type and returns it as the common field base.
 * parse_boozer_load parses five arguments and passes them to convert_boozer_load, which does the
 * conversion. Callers that parse more arguments after these five call convert_boozer_load
 * directly.
 */
#include "runtime/field_handles.h"

#include <utility>

namespace mivo::binding {

field_t& field_argument(PyObject* object, const char* name) {
  const live_record found = find_live_record(method_handle(object, name),
                                             {record_type::fourier_field, record_type::boozer_field}, argument(name));
  // The registry reports which accepted type the record has, so the pointer is cast to that exact
  // type before it is bound to the base reference. Casting a Boozer record as a Fourier one would
  // be undefined.
  if (found.type == record_type::boozer_field) return *static_cast<boozer_field_t*>(found.record);
  return *static_cast<fourier_field_t*>(found.record);
}

boozer_load_arguments parse_boozer_load(call_frame& frame, PyObject* args, PyObject* kwargs,
                                        const char* record_keyword) {
  const auto a = parse_arguments<5>(args, kwargs, "OO|OOO",
                                    {record_keyword, "vmec_file", "radial_spline_order", "angular_spline_order",
                                     "grid_refinement"});
  return convert_boozer_load(frame, a, record_keyword);
}

boozer_load_arguments convert_boozer_load(call_frame& frame, std::span<PyObject* const, 5> a,
                                          const char* record_keyword) {
  const record_address address = method_handle(a[0], record_keyword);
  auto& record = *static_cast<boozer_field_t*>(
      find_record(address, {record_type::boozer_field}, argument(record_keyword)));
  // The load changes the record, so it is refused while a call running without the interpreter
  // lock uses it. The lookup above has already pinned the record.
  require_unchanged_meanwhile(address, argument(record_keyword));
  std::string vmec_file = frame.text(a[1], "vmec_file");
  const auto radial = frame.optional_integer(a[2], "radial_spline_order");
  const auto angular = frame.optional_integer(a[3], "angular_spline_order");
  const auto refinement = frame.optional_integer(a[4], "grid_refinement");
  return {record, address, std::move(vmec_file), radial, angular, refinement};
}

}  // namespace mivo::binding
