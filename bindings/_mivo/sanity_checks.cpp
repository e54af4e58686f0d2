// Sanity checks and unsafe mode.
#include "_mivo/families.h"
#include "runtime/frame.h"
#include "utils/error_handling.h"

namespace mivo::binding {
namespace {

// The value is read as a logical, and any nonzero value turns unsafe mode on. frame.finish returns
// the call's result after the frame's work is done.
PyObject* set_unsafe_mode(PyObject* args, PyObject* kwargs) {
  const auto [value] = parse_arguments<1>(args, kwargs, "O", {"value"});
  call_frame frame;
  const std::int32_t flag = frame.logical_scalar(value, "value");
  mivo::set_unsafe_mode(flag != 0);
  return frame.finish();
}

// Takes no arguments; both parameters are ignored.
PyObject* reset_failed_check_counter(PyObject*, PyObject*) {
  mivo::reset_failed_check_counter();
  return none_result();
}

// Returns a Python bool, not the integer form of a logical.
PyObject* did_fail_any_sanity_check(PyObject*, PyObject*) {
  return bool_result(mivo::did_fail_any_sanity_check());
}

}  // namespace

std::span<const PyMethodDef> error_handling_functions() {
  static const PyMethodDef functions[] = {
      exported<set_unsafe_mode>("f90wrap_error_handling__set_unsafe_mode",
                                "Toggle unsafe mode for sanity checks.\n\n"),
      exported<reset_failed_check_counter>("f90wrap_error_handling__reset_failed_check_counter",
                                           "Reset the failed sanity check counter to zero.\n\n"),
      exported<did_fail_any_sanity_check>(
          "f90wrap_error_handling__did_fail_any_sanity_check",
          "Return .true. if any sanity check has failed since the last reset.\n\n"),
  };
  return functions;
}

}  // namespace mivo::binding
