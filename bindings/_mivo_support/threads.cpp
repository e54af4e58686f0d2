// The threaded whole-surface routines of _mivo_support: flock construction
// and the Shaing-Callen coefficients with an opt-in thread count. Unlike the
// functions of _mivo they release the interpreter lock while the library
// works, so that other Python threads run meanwhile.
#include "_mivo_support/threads.h"

#include <memory>
#include <string>

#include "runtime/field_handles.h"
#include "runtime/fieldline_handles.h"
#include "shaing_callen/shaing_callen_coefficient.h"

namespace mivo::binding {
namespace {

// The phi of the maxima that bound each line of an earlier flock on a
// nearby field (a flat array, two per line), or none.
std::span<const double> optional_maxima_near(call_frame& frame, PyObject* object) {
  if (object == nullptr || object == Py_None) return {};
  return frame.real_array(object, "maxima_near", array_use::read);
}

PyObject* make_flock_of_fieldlines(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<8>(args, kwargs, "OOOOOO|OO",
                                    {"max_n_fieldlines", "iota", "field", "m_pol", "n_tor", "nfp", "threads",
                                     "maxima_near"});
  call_frame frame;
  const flock_arguments request = convert_flock_arguments(frame, a);
  const std::int32_t threads = thread_count(frame, a[6]);
  const std::span<const double> maxima_near = optional_maxima_near(frame, a[7]);

  auto flock = std::make_unique<flock_of_fieldlines_t>();
  bool split = false;
  {
    const interruptible ctrl_c;
    const interpreter_lock_released unlocked;
    request.build(*flock, &split, threads, maxima_near);
  }
  frame.write_back();
  return flock_result(std::move(flock), split);
}

PyObject* shaing_callen_both(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<5>(args, kwargs, "OOOO|O", {"flock", "field", "n_eta", "dr_datheta", "threads"});
  call_frame frame;
  const flock_of_fieldlines_t& flock = flock_argument(a[0]);
  const field_t& field = field_argument(a[1], "field");
  const std::int32_t n_eta = frame.integer_scalar(a[2], "n_eta");
  const double dr_datheta = frame.real_scalar(a[3], "dr_datheta");
  const std::int32_t threads = thread_count(frame, a[4]);

  // The eta grid, the table of line integrals and two arrays over eta.
  require_fits_in_memory("n_eta", n_eta,
                         (3.0 + static_cast<double>(flock.fieldlines.size())) * sizeof(double) * n_eta);

  shaing_callen_coefficients result{};
  {
    const interruptible ctrl_c;
    const interpreter_lock_released unlocked;
    result = calc_shaing_callen_coefficients(flock, field, n_eta, dr_datheta, threads);
  }
  return frame.finish(tuple_result({float_result(result.lambda_lc), float_result(result.remainder)}));
}

}  // namespace

std::int32_t thread_count(call_frame& frame, PyObject* object) {
  if (object == nullptr || object == Py_None) return 1;
  const std::int32_t threads = frame.integer_scalar(object, "threads");
  if (threads < 1) raise(PyExc_ValueError, "threads must be at least 1, got " + std::to_string(threads));
  return threads;
}

PyObject* support_make_flock_of_fieldlines(PyObject* args, PyObject* kwargs) {
  return guarded([&] { return make_flock_of_fieldlines(args, kwargs); });
}

PyObject* support_shaing_callen_both(PyObject* args, PyObject* kwargs) {
  return guarded([&] { return shaing_callen_both(args, kwargs); });
}

}  // namespace mivo::binding
