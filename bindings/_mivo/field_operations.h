// Bindings of the six field-interface operations. They serve any field
// handle and are exported under the names of both field modules.
#pragma once

#include "runtime/numpy_api.h"

namespace mivo::binding::field_operations {

PyObject* compute_b_sqrtg_db_dx(PyObject* args, PyObject* kwargs);
PyObject* compute_b_and_db_dx(PyObject* args, PyObject* kwargs);
PyObject* compute_b_mod(PyObject* args, PyObject* kwargs);
PyObject* compute_nabla_s(PyObject* args, PyObject* kwargs);
PyObject* rel_accuracy_b(PyObject* args, PyObject* kwargs);
PyObject* get_covariant_components(PyObject* args, PyObject* kwargs);

}  // namespace mivo::binding::field_operations
