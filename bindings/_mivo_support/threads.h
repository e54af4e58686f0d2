// Entries of the threaded whole-surface routines, offered to _mivo_support.
#pragma once

#include <cstdint>

#include "runtime/frame.h"

namespace mivo::binding {

// The `threads` argument of a threaded routine: 1 when left out or None,
// ValueError below 1.
std::int32_t thread_count(call_frame& frame, PyObject* object);

// make_flock_of_fieldlines(max_n_fieldlines, iota, field, m_pol, n_tor, nfp,
// threads=1) -> (flock, split_maxima)
PyObject* support_make_flock_of_fieldlines(PyObject* args, PyObject* kwargs);

// shaing_callen_both(flock, field, n_eta, dr_datheta, threads=1)
// -> (lambda_lc, remainder)
PyObject* support_shaing_callen_both(PyObject* args, PyObject* kwargs);

}  // namespace mivo::binding
