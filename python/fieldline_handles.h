// Record types of the field-line bindings.
#pragma once

#include "components.h"
#include "fieldline/fieldline_mod.h"
#include "fieldline/make_fieldline.h"
#include "fieldline/surface_average_mod.h"

namespace mivo::binding {

// Ties fieldline_t to its registry tag. A field line is entered through a two-word reference, as
// reached_through_reference lists it.
template <>
struct record_traits<fieldline_t> {
  static constexpr record_type type = record_type::fieldline;
};

// Flocks, maxima lists and surface averages are plain records, so their handles designate the
// record itself.
template <>
struct record_traits<flock_of_fieldlines_t> {
  static constexpr record_type type = record_type::flock_of_fieldlines;
};

template <>
struct record_traits<maxima_t> {
  static constexpr record_type type = record_type::maxima;
};

template <>
struct record_traits<surface_average_t> {
  static constexpr record_type type = record_type::surface_average;
};

// The flock that a method-form argument designates.
inline const flock_of_fieldlines_t& flock_argument(PyObject* object) {
  // Only a flock_of_fieldlines_t record answers here, and the argument is named "flock" for this
  // lookup.
  return argument_record<flock_of_fieldlines_t>(object, "flock");
}

}  // namespace mivo::binding
