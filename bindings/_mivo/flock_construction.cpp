// Flock construction and the maxima lists of a field line.
#include "_mivo/families.h"
#include "runtime/field_handles.h"
#include "runtime/fieldline_handles.h"

namespace mivo::binding {
namespace {

using maxima = maxima_t;

}  // namespace

// Reads the six arguments in their fixed order a[0] to a[5] and rejects a flock whose records
// would not fit in memory. The request keeps only a pointer to the field record that
// field_argument finds, so it stays usable only while that record is alive. The memory estimate is
// max_n_fieldlines × (sizeof(fieldline_t) + 2 × sizeof(double)); for 1000 lines with 8-byte
// doubles, that is 1000 × (sizeof(fieldline_t) + 16) bytes.
flock_arguments convert_flock_arguments(call_frame& frame, std::span<PyObject* const> a) {
  flock_arguments request{};
  request.max_n_fieldlines = frame.integer_scalar(a[0], "max_n_fieldlines");
  request.iota = frame.real_scalar(a[1], "iota");
  request.field = &field_argument(a[2], "field");
  request.m_pol = frame.real_scalar(a[3], "m_pol");
  request.n_tor = frame.real_scalar(a[4], "n_tor");
  request.nfp = frame.real_scalar(a[5], "nfp");
  // Each line is a record of its own plus its label and bounce integral.
  require_fits_in_memory(
      "max_n_fieldlines", request.max_n_fieldlines,
      static_cast<double>(request.max_n_fieldlines) * (sizeof(fieldline_t) + 2 * sizeof(double)));
  return request;
}

// Passes the stored request on to the library unchanged; whether the maxima were split is written
// through split, so the caller must supply a valid bool.
void flock_arguments::build(flock_of_fieldlines_t& flock, bool* split, std::int32_t threads,
                            std::span<const double> maxima_near, flock_method method) const {
  mivo::make_flock_of_fieldlines(flock, max_n_fieldlines, iota, *field, m_pol, n_tor, nfp, split, threads,
                                 maxima_near, method);
}

// The registry takes ownership of the flock, and Python receives a pair: the handle, then split as
// 0 or 1.
PyObject* flock_result(std::unique_ptr<flock_of_fieldlines_t> flock, bool split) {
  return tuple_result({handle_result(registry().adopt(std::move(flock), record_type::flock_of_fieldlines)),
                       int_result(split ? 1 : 0)});
}

namespace {

// The seventh argument, split_maxima, is optional ("|O"); when given, it is an integer output that
// receives the same 0 or 1 as the returned tuple.
PyObject* make_flock_of_fieldlines(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<7>(args, kwargs, "OOOOOO|O",
                                    {"max_n_fieldlines", "iota", "field", "m_pol", "n_tor", "nfp", "split_maxima"});
  call_frame frame;
  const flock_arguments request = convert_flock_arguments(frame, a);
  // This is a reference into the frame's storage: assigning to it changes nothing for the caller
  // until write_back runs.
  std::int32_t& split_maxima = frame.optional_integer_output(a[6], "split_maxima");

  auto flock = std::make_unique<flock_of_fieldlines_t>();
  bool split = false;
  {
    const interruptible ctrl_c;
    // Builds on one thread, with maxima_near and method left at the defaults of build's
    // declaration.
    request.build(*flock, &split, 1);
  }
  split_maxima = split ? 1 : 0;
  // Copies split_maxima back to the caller before the flock is handed to the registry.
  frame.write_back();
  return flock_result(std::move(flock), split);
}

}  // namespace

// The array is static, so the span returned here stays valid after the call.
std::span<const PyMethodDef> make_fieldline_functions() {
  static const PyMethodDef functions[] = {
      exported<make_flock_of_fieldlines>(
          "f90wrap_make_fieldline__make_flock_of_fieldlines",
          "Build a flock of field lines spanning the region between neighbouring\n"
          "maxima contours centered around the minima contours through the field origin.\n\n"),
      exported<construct<maxima>>("f90wrap_make_fieldline__maxima_t_initialise",
                                  "Automatically generated constructor for maxima_t"),
      exported<destroy<maxima>>("f90wrap_make_fieldline__maxima_t_finalise",
                                "Automatically generated destructor for maxima_t"),
      exported<get_component<maxima, &maxima::n>>("f90wrap_make_fieldline__maxima_t__get__n", "Module helper for n"),
      exported<set_component<maxima, &maxima::n, "n">>("f90wrap_make_fieldline__maxima_t__set__n",
                                                        "Module helper for n"),
      exported<view_array<maxima, &maxima::phi>>("f90wrap_make_fieldline__maxima_t__array__phi",
                                                 "Array helper for phi"),
      exported<view_array<maxima, &maxima::b>>("f90wrap_make_fieldline__maxima_t__array__b", "Array helper for b"),
      exported<view_array<maxima, &maxima::b_error>>("f90wrap_make_fieldline__maxima_t__array__b_error",
                                                     "Array helper for b_error"),
      exported<view_array<maxima, &maxima::phi_error>>("f90wrap_make_fieldline__maxima_t__array__phi_error",
                                                       "Array helper for phi_error"),
  };
  return functions;
}

}  // namespace mivo::binding
