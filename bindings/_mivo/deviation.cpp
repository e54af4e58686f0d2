// Deviation from omnigenity.
#include "_mivo/families.h"
#include "runtime/fieldline_handles.h"
#include "offset/deviation.h"

namespace mivo::binding {
namespace {

// Reads only the flock and opens no call_frame; the two deviations come back as the tuple
// (deviation_a, deviation_b).
PyObject* calc_deviation(PyObject* args, PyObject* kwargs) {
  const auto [flock] = parse_arguments<1>(args, kwargs, "O", {"flock"});
  double deviation_a = 0, deviation_b = 0;
  mivo::calc_deviation(flock_argument(flock), deviation_a, deviation_b);
  return tuple_result({float_result(deviation_a), float_result(deviation_b)});
}

}  // namespace

std::span<const PyMethodDef> deviation_functions() {
  static const PyMethodDef functions[] = {
      exported<calc_deviation>("f90wrap_deviation__calc_deviation", "Wrapper for calc_deviation"),
  };
  return functions;
}

}  // namespace mivo::binding
