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

// The way of the computation: "adaptive" (the default; every maximum
// refined on value grids, one adaptive integral per line integral, as the
// functions of _mivo) or "fixed_nodes" (only the maxima that can bound a
// line refined, by derivative steps; one node set per line for its
// integrals, kept with the flock for the Shaing-Callen integrals).
bool fixed_nodes(call_frame& frame, PyObject* object, const char* name) {
  if (object == nullptr || object == Py_None) return false;
  const std::string method = frame.text(object, name);
  if (method != "adaptive" && method != "fixed_nodes") {
    raise(PyExc_ValueError, std::string(name) + " must be 'adaptive' or 'fixed_nodes', not '" + method + "'");
  }
  return method == "fixed_nodes";
}

PyObject* make_flock_of_fieldlines(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<9>(args, kwargs, "OOOOOO|OOO",
                                    {"max_n_fieldlines", "iota", "field", "m_pol", "n_tor", "nfp", "threads",
                                     "maxima_near", "quadrature"});
  call_frame frame;
  const flock_arguments request = convert_flock_arguments(frame, std::span(a).first<8>());
  const std::int32_t threads = thread_count(frame, a[6]);
  const std::span<const double> maxima_near = optional_maxima_near(frame, a[7]);
  const bool fast = fixed_nodes(frame, a[8], "quadrature");
  const flock_method method{fast, fast ? line_quadrature::fixed_nodes : line_quadrature::adaptive};

  auto flock = std::make_unique<flock_of_fieldlines_t>();
  bool split = false;
  {
    const interruptible ctrl_c;
    const interpreter_lock_released unlocked;
    request.build(*flock, &split, threads, maxima_near, method);
  }
  frame.write_back();
  return flock_result(std::move(flock), split);
}

PyObject* shaing_callen_both(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<6>(args, kwargs, "OOOO|OO",
                                    {"flock", "field", "n_eta", "dr_datheta", "threads", "quadrature"});
  call_frame frame;
  const std::int32_t n_eta = frame.integer_scalar(a[2], "n_eta");
  const double dr_datheta = frame.real_scalar(a[3], "dr_datheta");
  const std::int32_t threads = thread_count(frame, a[4]);
  const line_quadrature quadrature =
      fixed_nodes(frame, a[5], "quadrature") ? line_quadrature::fixed_nodes : line_quadrature::adaptive;
  // The records last: converting the others can run Python code.
  const flock_of_fieldlines_t& flock = flock_argument(a[0]);
  const field_t& field = field_argument(a[1], "field");

  // The eta grid, the table of line integrals and two arrays over eta.
  require_fits_in_memory("n_eta", n_eta,
                         (3.0 + static_cast<double>(flock.fieldlines.size())) * sizeof(double) * n_eta);

  shaing_callen_coefficients result{};
  {
    const interruptible ctrl_c;
    const interpreter_lock_released unlocked;
    result = calc_shaing_callen_coefficients(flock, field, n_eta, dr_datheta, threads, quadrature);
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
