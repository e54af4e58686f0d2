// Initialisation of the extension module _mivo.
#define MIVO_IMPORTS_NUMPY
#include "_mivo/families.h"
#include "runtime/frame.h"
#include "utils/error_handling.h"

#include <vector>

namespace mivo::binding {
namespace {

// The library writes its message lines straight to the process's standard
// streams. Python's own sys.stdout and sys.stderr buffer what the caller
// printed; flushing them first keeps every line in the order it was written,
// also when a fatal error ends the process.
void flush_python_streams() {
  if (!Py_IsInitialized()) return;
  const PyGILState_STATE state = PyGILState_Ensure();
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  for (const char* name : {"stdout", "stderr"}) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (stream == nullptr || stream == Py_None) continue;
    Py_XDECREF(PyObject_CallMethod(stream, "flush", nullptr));
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(state);
}

std::vector<PyMethodDef>& function_table() {
  static std::vector<PyMethodDef> table = [] {
    std::vector<PyMethodDef> all;
    for (const auto family :
         {error_handling_functions(), fourier_field_functions(), fieldline_mod_functions(),
          make_fieldline_functions(), surface_average_mod_functions(), deviation_functions(),
          coefficients_functions(), shaing_callen_mod_functions(), boozer_field_functions()}) {
      all.insert(all.end(), family.begin(), family.end());
    }
    all.push_back({nullptr, nullptr, 0, nullptr});
    return all;
  }();
  return table;
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "mivo",
    "Direct-C wrapper for _mivo module",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Ctrl-C reaches long computations only on the thread that Python delivers
// KeyboardInterrupt to.
bool remember_main_thread() {
  py_ref threading(PyImport_ImportModule("threading"));
  if (!threading) return false;
  py_ref main_thread(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main_thread) return false;
  py_ref ident(PyObject_GetAttrString(main_thread.get(), "ident"));
  if (!ident) return false;
  const unsigned long value = PyLong_AsUnsignedLong(ident.get());
  if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
  set_main_thread(value);
  return true;
}

bool add_support(PyObject* module) {
  PyObject* type = PyErr_NewExceptionWithDoc(
      "_mivo_support.FatalError",
      "A fatal error of the library, raised instead of ending the process while\n"
      "raising mode is on. Attributes: lines (the message lines), exit_status\n"
      "(the status the process would have ended with), stop_text (true when\n"
      "the message is a stop text rather than message lines) and kind (what\n"
      "failed: 'input' for an argument or input that the library refuses,\n"
      "'sanity_check' for a plausibility check outside unsafe mode, 'internal'\n"
      "for anything else).",
      PyExc_RuntimeError, nullptr);
  if (type == nullptr) return false;
  set_fatal_error_type(type);
  PyObject* capsule = make_support_capsule();
  return capsule != nullptr && PyModule_AddObject(module, "_support_api", capsule) == 0;
}

}  // namespace
}  // namespace mivo::binding

PyMODINIT_FUNC PyInit__mivo(void) {
  using namespace mivo::binding;
  // NumPy's own import: numpy._core, falling back to numpy.core, with its
  // ABI, feature-version and byte-order checks. The feature version it keeps
  // decides where a string array's item size is read.
  import_array1(nullptr);
  module_definition.m_methods = function_table().data();
  PyObject* module = PyModule_Create2(&module_definition, 1013);
  if (module == nullptr) return nullptr;
  if (!add_support(module) || !remember_main_thread()) {
    Py_DECREF(module);
    return nullptr;
  }
  mivo::set_output_flush_hook(&flush_python_streams);
  return module;
}
