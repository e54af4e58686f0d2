// Field arguments: any field handle, dispatched on the record's dynamic type.
#pragma once

#include "components.h"
#include "field/boozer_field.h"
#include "field/field_base.h"
#include "field/fourier_field.h"

namespace mivo::binding {

template <>
struct record_traits<fourier_field_t> {
  static constexpr record_type type = record_type::fourier_field;
};

template <>
struct record_traits<boozer_field_t> {
  static constexpr record_type type = record_type::boozer_field;
};

// The field that a method-form argument (`self`, `field`) designates, of
// whichever field type it is.
field_t& field_argument(PyObject* object, const char* name);

}  // namespace mivo::binding
