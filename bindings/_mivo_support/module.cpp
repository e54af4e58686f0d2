// _mivo_support: the companion of _mivo for what is not part of its function
// table. It switches library failures into Python exceptions (raising mode)
// and exposes the failure paths for self-tests. It acts on the library state
// inside _mivo through a capsule, so both modules share that state.
#include "_mivo_support/api.h"

namespace {

// Set once by PyInit__mivo_support from _mivo's capsule. The wrappers below dereference it without
// a check. That holds because the functions become reachable only through the module object, which
// is created after the pointer is set and its version accepted.
const mivo_support_api* api = nullptr;

// Sets raising mode in _mivo's own state, so it also governs _mivo's functions. The "p" format
// takes the truth value of any object: set_raising_mode(0) or set_raising_mode([]) turns it off,
// and calling it with no argument turns it on (on stays 1).
PyObject* set_raising_mode(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"on", nullptr};
  int on = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p", const_cast<char**>(keywords), &on)) return nullptr;
  api->set_raising_mode(on);
  Py_RETURN_NONE;
}

// The entry's int becomes a Python bool, so any nonzero value reads as True.
PyObject* raising_mode(PyObject*, PyObject*) { return PyBool_FromLong(api->raising_mode()); }

// Shared parser of the five selftest entries. lines is required and is passed on as any object,
// unconverted, so what it must hold is up to run_failure_path. exit_status defaults to 1 and is
// accepted by every selftest entry, not only by selftest_exit_status.
PyObject* failure_path(int kind, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"lines", "exit_status", nullptr};
  PyObject* lines = nullptr;
  int exit_status = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i", const_cast<char**>(keywords), &lines, &exit_status)) {
    return nullptr;
  }
  return api->run_failure_path(kind, lines, exit_status);
}

// Parsing, conversion and error reporting all happen in _mivo's entry. The keywords in this
// module's docstrings describe that entry and must be kept in step with it.
PyObject* load_boozer_equilibrium(PyObject*, PyObject* args, PyObject* kwargs) {
  return api->load_boozer_equilibrium(args, kwargs);
}

// Same forwarding as load_boozer_equilibrium: the arrays are read and checked by _mivo's entry.
PyObject* load_boozer_equilibrium_from_arrays(PyObject*, PyObject* args, PyObject* kwargs) {
  return api->load_boozer_equilibrium_from_arrays(args, kwargs);
}

// Hold is fixed at compile time, so one template gives the two distinct functions the method table
// needs. hold_record<1> is registered as hold_unchanged and takes a hold; hold_record<0> is
// release_unchanged and gives one back.
template <int Hold>
PyObject* hold_record(PyObject*, PyObject* args, PyObject* kwargs) {
  return api->hold_record(args, kwargs, Hold);
}

// Forwards to the library's check. Whether a short file raises or ends the process depends on the
// raising mode shared with _mivo.
PyObject* check_netcdf_complete(PyObject*, PyObject* args, PyObject* kwargs) {
  return api->check_netcdf_complete(args, kwargs);
}

// Bakes the failure kind into a function with the keyword-call signature. For example,
// failure_path_of<mivo_failure_warning> calls failure_path(3, args, kwargs), so each selftest_*
// entry below is a separate function.
template <int Kind>
PyObject* failure_path_of(PyObject*, PyObject* args, PyObject* kwargs) {
  return failure_path(Kind, args, kwargs);
}

// --- Threaded whole-surface routines
PyObject* make_flock_of_fieldlines(PyObject*, PyObject* args, PyObject* kwargs) {
  // The interpreter lock is released inside the entry while the library works, not here. This
  // wrapper holds the lock only on entry and on return.
  return api->make_flock_of_fieldlines(args, kwargs);
}

// Forwards the flock and field records unchanged; _mivo's entry reads and checks them.
PyObject* shaing_callen_both(PyObject*, PyObject* args, PyObject* kwargs) {
  return api->shaing_callen_both(args, kwargs);
}
// --- end of the threaded routines

PyObject* fourier_field_with_sine_modes(PyObject*, PyObject* args, PyObject* kwargs) {
  // Forwards to _mivo's entry, which parses and checks the mode arrays.
  return api->fourier_field_with_sine_modes(args, kwargs);
}

// The frame is stored on the record by _mivo. Later field operations on that record see it, but
// evaluate and get_iota do not.
PyObject* set_boozer_frame(PyObject*, PyObject* args, PyObject* kwargs) {
  return api->set_boozer_frame(args, kwargs);
}
// Forwards the field and the three arrays; the entry checks that the arrays have one length.
PyObject* b_mod_many(PyObject*, PyObject* args, PyObject* kwargs) { return api->b_mod_many(args, kwargs); }

// Parsed like set_raising_mode. Collection is kept per thread, so this switches it only for the
// calling thread; the others keep writing to standard output.
PyObject* collect_messages(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"on", nullptr};
  int on = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p", const_cast<char**>(keywords), &on)) return nullptr;
  // A bare collect_messages() passes 1 here and turns collection on.
  api->collect_messages(on);
  Py_RETURN_NONE;
}

// Returns the entry's list, or null with the entry's exception set. That list is the only way to
// see collected messages, since take_messages empties the collection.
PyObject* take_messages(PyObject*, PyObject*) { return api->take_messages(); }

// The keyword functions take three arguments and PyCFunction takes two, so a direct cast would
// mismatch types. Casting through the generic void (*)() avoids function-cast warnings. CPython
// calls each function with the arguments its METH_KEYWORDS or METH_NOARGS flag announces, so every
// flag below must match its function's real signature.
template <class F>
PyCFunction as_function(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Method table of the module, ended by the all-null entry. The first docstring line of each entry
// is its call signature, so keyword defaults stated there must match what the forwarded entry
// parses.
PyMethodDef functions[] = {
    {"set_raising_mode", as_function(&set_raising_mode), METH_VARARGS | METH_KEYWORDS,
     "set_raising_mode(on=True)\n\nWith raising mode on, a fatal error of the library raises FatalError\n"
     "instead of ending the process; sanity checks in unsafe mode are still only counted."},
    {"raising_mode", as_function(&raising_mode), METH_NOARGS, "True while raising mode is on."},
    {"selftest_fatal", as_function(&failure_path_of<mivo_failure_fatal>), METH_VARARGS | METH_KEYWORDS,
     "selftest_fatal(lines)\n\nTakes the library's fatal-error path with these message lines."},
    {"selftest_stop", as_function(&failure_path_of<mivo_failure_stop_text>), METH_VARARGS | METH_KEYWORDS,
     "selftest_stop(lines)\n\nTakes the library's stop-text path with these lines as the text."},
    {"selftest_exit_status", as_function(&failure_path_of<mivo_failure_exit_status>),
     METH_VARARGS | METH_KEYWORDS,
     "selftest_exit_status(lines, exit_status)\n\nTakes the fatal-error path with an explicit exit status."},
    {"selftest_warning", as_function(&failure_path_of<mivo_failure_warning>), METH_VARARGS | METH_KEYWORDS,
     "selftest_warning(lines)\n\nWrites these lines as a library warning."},
    {"selftest_sanity_check", as_function(&failure_path_of<mivo_failure_sanity_check>),
     METH_VARARGS | METH_KEYWORDS,
     "selftest_sanity_check(lines)\n\nFails a sanity check with these lines: stops, or counts in unsafe mode."},
    {"load_boozer_equilibrium", as_function(&load_boozer_equilibrium), METH_VARARGS | METH_KEYWORDS,
     "load_boozer_equilibrium(record, vmec_file, radial_spline_order=5, angular_spline_order=5, grid_refinement=5,\n"
     "                        threads=1, toroidal_grid='per_turn')\n\n"
     "Reads the VMEC file and transforms it to Boozer coordinates into an equilibrium of the\n"
     "record's own (a boozer_field_t handle, or an object with _handle), and sets the record's\n"
     "nfp, psi_tor_edge and r. Every _mivo function then evaluates the record on it. Unlike\n"
     "boozer_field_init this may be done any number of times per process; the equilibrium\n"
     "lives as long as a record uses it. The splines and the transform are computed on up to\n"
     "`threads` threads; the equilibrium is the same bit for bit for any thread count.\n"
     "toroidal_grid: 'per_turn' (boozer_field_init's grid: grid_refinement intervals per period of\n"
     "the highest toroidal harmonic n*nfp over one field period) or 'per_period' (per period of\n"
     "the highest harmonic n of one field period: nfp times fewer toroidal nodes)."},
    {"load_boozer_equilibrium_from_arrays", as_function(&load_boozer_equilibrium_from_arrays),
     METH_VARARGS | METH_KEYWORDS,
     "load_boozer_equilibrium_from_arrays(record, nfp, xm, xn, phi, iotaf, rmnc, zmns, lmns, rmns=None, zmnc=None,\n"
     "                                    lmnc=None, rmajor_p=0, radial_spline_order=5, angular_spline_order=5,\n"
     "                                    grid_refinement=5, threads=1, toroidal_grid='per_turn')\n\n"
     "load_boozer_equilibrium from the variables of a wout file held in memory (VMEC++'s output, say),\n"
     "in the file's units and layout: xm, xn (mnmax), phi, iotaf (ns), the amplitudes flat with the\n"
     "mode fastest (mnmax*ns; lmns and lmnc on the half grid), rmns, zmnc and lmnc only without\n"
     "stellarator symmetry. The same checks as for a file; nothing is written or read."},
    {"hold_unchanged", as_function(&hold_record<1>), METH_VARARGS | METH_KEYWORDS,
     "hold_unchanged(record)\n\n"
     "Marks the field record (a handle, or an object with _handle) as used by a running computation\n"
     "until release_unchanged(record): meanwhile its destructor and every call that would change it\n"
     "(fix_to_surface, component writes, a load into it) raise ValueError. Holds nest."},
    {"check_netcdf_complete", as_function(&check_netcdf_complete), METH_VARARGS | METH_KEYWORDS,
     "check_netcdf_complete(path)\n\n"
     "Raises FatalError (in raising mode) when the classic-format netCDF file at path holds fewer bytes\n"
     "than its header describes: the netCDF library reads such a missing tail as zeros."},
    {"release_unchanged", as_function(&hold_record<0>), METH_VARARGS | METH_KEYWORDS,
     "release_unchanged(record)\n\nGives back one hold_unchanged of the record."},
    // --- Threaded whole-surface routines
    {"make_flock_of_fieldlines", as_function(&make_flock_of_fieldlines), METH_VARARGS | METH_KEYWORDS,
     "make_flock_of_fieldlines(max_n_fieldlines, iota, field, m_pol, n_tor, nfp, threads=1, maxima_near=None,\n"
     "                         quadrature='adaptive')\n\n"
     "The flock of _mivo's make_flock_of_fieldlines, returned as (flock, split_maxima), with the maxima\n"
     "and integrals of the lines found on up to `threads` threads. The flock is the same bit for bit\n"
     "for any thread count. The interpreter lock is released meanwhile. maxima_near: two phi per line\n"
     "(a flat array, below and above phi_0, as the lines' phi_max); a line with more than two maxima is\n"
     "then bounded on each side by the one nearest to them instead of by the largest.\n"
     "quadrature='fixed_nodes': only the maxima that can bound a line are refined, by derivative steps,\n"
     "and the four integrals of a line are sums over one node set (kept for shaing_callen_both); the\n"
     "results stay within the adaptive integrals' tolerance (relative 1e-6) of the default's."},
    {"shaing_callen_both", as_function(&shaing_callen_both), METH_VARARGS | METH_KEYWORDS,
     "shaing_callen_both(flock, field, n_eta, dr_datheta, threads=1, quadrature='adaptive')\n\n"
     "(lambda_lc, remainder): the results of _mivo's calc_lambda_lc and get_non_omnigenous_remainder,\n"
     "bit for bit, from one pass over the line integrals (a third of their cost), the lines on up to\n"
     "`threads` threads. The interpreter lock is released meanwhile. quadrature='fixed_nodes': every\n"
     "line's pitch integrals as one dense sum over a fixed node set (the flock's, when it was built\n"
     "with fixed_nodes), within the adaptive integrals' tolerance of the default's results."},
    // --- end of the threaded routines
    {"fourier_field_with_sine_modes", as_function(&fourier_field_with_sine_modes), METH_VARARGS | METH_KEYWORDS,
     "fourier_field_with_sine_modes(m, n, b_mn, b_mn_sin, b_theta_covariant, b_phi_covariant, nfp=1, n_grid=200)\n\n"
     "A fourier_field_t handle like _mivo's fourier_field_init, for a field without stellarator\n"
     "symmetry: B = sum b_mn cos(m theta - n nfp phi) + b_mn_sin sin(m theta - n nfp phi)."},
    {"set_boozer_frame", as_function(&set_boozer_frame), METH_VARARGS | METH_KEYWORDS,
     "set_boozer_frame(record, theta_shift=0, phi_shift=0, phi_sign=1, field_sign=1)\n\n"
     "The field operations of the boozer_field_t record then see its surface as\n"
     "B(theta + theta_shift, phi_sign*phi + phi_shift), with d/dphi, B_phi and the Jacobian times\n"
     "phi_sign and both covariant components times field_sign (-1: the field reversed).\n"
     "evaluate and get_iota keep the equilibrium's own angles."},
    {"b_mod_many", as_function(&b_mod_many), METH_VARARGS | METH_KEYWORDS,
     "b_mod_many(field, theta, phi, b)\n\nB of the field (a handle) at (theta[i], phi[i]) written into b[i]; the\n"
     "three arrays have one length."},
    {"collect_messages", as_function(&collect_messages), METH_VARARGS | METH_KEYWORDS,
     "collect_messages(on=True)\n\nWith collection on, the library's warnings, the lines of sanity checks\n"
     "counted in unsafe mode and its progress notes of the calling thread's computations, including those of\n"
     "the library's helper threads for them, are kept for take_messages instead of written to standard\n"
     "output. Each thread\n"
     "has its own collection."},
    {"take_messages", as_function(&take_messages), METH_NOARGS,
     "take_messages()\n\nThe calling thread's messages collected so far, oldest first, each a pair\n"
     "(kind, tuple of its lines), kind 'warning', 'sanity_check' or 'progress'; the collection is emptied."},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 keeps the module's state in globals (the api pointer) rather than in per-module
// state. Such a module cannot be re-initialized in the same process.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_mivo_support",
    "Companion of _mivo: raising mode for library failures and self-test hooks of the failure paths.",
    -1, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__mivo_support(void) {
  // Imports _mivo and returns the pointer stored in its capsule named MIVO_SUPPORT_CAPSULE. It
  // yields null with an exception set when _mivo fails to import or the capsule name differs.
  api = static_cast<const mivo_support_api*>(PyCapsule_Import(MIVO_SUPPORT_CAPSULE, 0));
  if (api == nullptr) return nullptr;
  // Every entry that the wrappers call is taken to be present from version 6 on. An older table is
  // refused at import, so no entry can be reached that the table does not have.
  if (api->version < 6) {
    PyErr_SetString(PyExc_ImportError, "_mivo_support needs a newer _mivo");
    return nullptr;
  }
  // Created only after the version check, which is what lets every wrapper trust api.
  PyObject* module = PyModule_Create(&definition);
  if (module == nullptr) return nullptr;
  // PyModule_AddObjectRef adds its own reference instead of stealing one, so the class stays owned
  // by the capsule's table as well. FatalError is the very object the api gives as
  // fatal_error_type, so library failures raised in raising mode are caught by except
  // _mivo_support.FatalError. If adding fails, the half-built module is released.
  if (PyModule_AddObjectRef(module, "FatalError", api->fatal_error_type) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
