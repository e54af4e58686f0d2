// What _mivo offers its companion module _mivo_support through a capsule.
// The companion holds no library state of its own: everything it does acts on
// the state inside _mivo, reached through these entries.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define MIVO_SUPPORT_CAPSULE "_mivo._support_api"

// The failure paths that the self-test entry can take.
enum mivo_failure_kind {
  mivo_failure_fatal = 0,          // message lines, exit status 1
  mivo_failure_stop_text = 1,      // stop text on standard error, exit status 1
  mivo_failure_exit_status = 2,    // message lines, given exit status
  mivo_failure_warning = 3,        // lines, then the call returns
  mivo_failure_sanity_check = 4,   // lines, then stop or count (unsafe mode)
};

struct mivo_support_api {
  int version;
  // Exception class of library failures while raising mode is on.
  PyObject* fatal_error_type;
  // Raising mode: library failures become Python exceptions instead of
  // ending the process.
  void (*set_raising_mode)(int on);
  int (*raising_mode)(void);
  // Runs one failure path of the library with the given lines (a sequence of
  // str) and exit status, through the same guard as every exported function.
  PyObject* (*run_failure_path)(int kind, PyObject* lines, int exit_status);
  // load_boozer_equilibrium(record, vmec_file, radial_spline_order=5,
  // angular_spline_order=5, grid_refinement=5, threads=1): loads a private
  // equilibrium on up to `threads` threads and attaches it to the
  // boozer_field_t record.
  PyObject* (*load_boozer_equilibrium)(PyObject* args, PyObject* kwargs);

  // hold_unchanged(record) / release_unchanged(record): while held, the record
  // counts as used by a running call: its destructor and the calls that
  // would change it (fix_to_surface, component writes, a load) raise
  // ValueError. `hold` 1 takes a hold, 0 gives one back.
  PyObject* (*hold_record)(PyObject* args, PyObject* kwargs, int hold);

  // check_netcdf_complete(path): the library's check that a classic netCDF
  // file holds every byte its header describes (a fatal error otherwise).
  PyObject* (*check_netcdf_complete)(PyObject* args, PyObject* kwargs);

  // --- Threaded whole-surface routines (they release the interpreter lock)
  PyObject* (*make_flock_of_fieldlines)(PyObject* args, PyObject* kwargs);
  PyObject* (*shaing_callen_both)(PyObject* args, PyObject* kwargs);
  // --- end of the threaded routines

  // --- Surfaces as devices come
  // fourier_field_with_sine_modes(m, n, b_mn, b_mn_sin, b_theta_covariant,
  // b_phi_covariant, nfp=1, n_grid=200): a Fourier-mode field handle with
  // cosine and sine amplitudes (no stellarator symmetry).
  PyObject* (*fourier_field_with_sine_modes)(PyObject* args, PyObject* kwargs);
  // set_boozer_frame(record, theta_shift=0, phi_shift=0, phi_sign=1,
  // field_sign=1): the frame in which the field operations of the
  // boozer_field_t record see its surface.
  PyObject* (*set_boozer_frame)(PyObject* args, PyObject* kwargs);
  // b_mod_many(field, theta, phi, b): B of the field at (theta[i], phi[i])
  // into b[i], for arrays of one length.
  PyObject* (*b_mod_many)(PyObject* args, PyObject* kwargs);
  // Library messages (warnings, sanity checks counted in unsafe mode,
  // progress notes) of the calling thread's computations: collected instead
  // of written to standard output while the thread's collection is on;
  // take_messages returns the thread's collected ones, oldest first, as a
  // list of pairs (kind: "warning", "sanity_check" or "progress", tuple of
  // lines), and empties the collection.
  void (*collect_messages)(int on);
  PyObject* (*take_messages)(void);

  // load_boozer_equilibrium_from_arrays(record, nfp, xm, xn, phi, iotaf, rmnc,
  // zmns, lmns, rmns=None, zmnc=None, lmnc=None, rmajor_p=0, the options of
  // load_boozer_equilibrium): the same load from a wout file's variables in
  // memory (amplitudes flat, mode fastest), no file involved.
  PyObject* (*load_boozer_equilibrium_from_arrays)(PyObject* args, PyObject* kwargs);
};
