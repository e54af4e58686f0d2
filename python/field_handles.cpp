/*
 * Turns a method-form field argument into a field_t reference. The registry lookup accepts both
 * field record types, and the record is cast to its concrete type before it binds to the base.
 */
#include "field_handles.h"

namespace mivo::binding {

field_t& field_argument(PyObject* object, const char* name) {
  const live_record found = find_live_record(method_handle(object, name),
                                             {record_type::fourier_field, record_type::boozer_field}, argument(name));
  if (found.type == record_type::boozer_field) return *static_cast<boozer_field_t*>(found.record);
  return *static_cast<fourier_field_t*>(found.record);
}

}  // namespace mivo::binding
