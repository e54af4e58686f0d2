// Record types of the field-line bindings.
#pragma once

#include <memory>
#include <span>

#include "runtime/components.h"
#include "field/field_base.h"
#include "fieldline/fieldline_records.h"
#include "fieldline/make_fieldline.h"
#include "fieldline/surface_averages.h"

namespace mivo::binding {

template <>
struct record_traits<fieldline_t> {
  static constexpr record_type type = record_type::fieldline;
};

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
  return argument_record<flock_of_fieldlines_t>(object, "flock");
}

// The first six arguments of a flock construction (max_n_fieldlines, iota,
// field, m_pol, n_tor, nfp), converted in keyword order, the size checked
// against the machine's memory (MemoryError).
struct flock_arguments {
  std::int32_t max_n_fieldlines;
  double iota;
  const field_t* field;
  double m_pol, n_tor, nfp;

  // The library's construction with these arguments (maxima_near: see
  // make_flock_of_fieldlines).
  void build(flock_of_fieldlines_t& flock, bool* split, std::int32_t threads,
             std::span<const double> maxima_near = {}, flock_method method = {}) const;
};
flock_arguments convert_flock_arguments(call_frame& frame, std::span<PyObject* const> a);

// (flock handle, split flag), the flock entered in the registry.
PyObject* flock_result(std::unique_ptr<flock_of_fieldlines_t> flock, bool split);

}  // namespace mivo::binding
