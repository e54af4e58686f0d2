// Field arguments: any field handle, dispatched on the record's dynamic type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runtime/components.h"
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

// The arguments of a load of a VMEC file into a Boozer-field record: the
// record (keyword `record_keyword`), `vmec_file` and the three optional
// integers radial_spline_order, angular_spline_order, grid_refinement.
struct boozer_load_arguments {
  boozer_field_t& record;
  record_address address;
  std::string vmec_file;
  std::optional<std::int32_t> radial_spline_order, angular_spline_order, grid_refinement;
};
boozer_load_arguments parse_boozer_load(call_frame& frame, PyObject* args, PyObject* kwargs,
                                        const char* record_keyword);
// The same from arguments parsed already, in that order (null: left out),
// for a call that takes more after them.
boozer_load_arguments convert_boozer_load(call_frame& frame, std::span<PyObject* const, 5> a,
                                          const char* record_keyword);

// The arguments of a Fourier-mode field: mode lists, optional sine
// amplitudes (null: none, a stellarator-symmetric field), covariant
// components and the optional nfp and n_grid (null: the library's defaults).
struct fourier_field_arguments {
  PyObject *m, *n, *b_mn, *b_mn_sin, *b_theta_covariant, *b_phi_covariant, *nfp, *n_grid;
};
// A new Fourier-mode field record from them, as its handle.
PyObject* build_fourier_field(const fourier_field_arguments& arguments);

}  // namespace mivo::binding
