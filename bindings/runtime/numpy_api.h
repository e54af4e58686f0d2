// Python and NumPy C API for every translation unit of the extension module.
// module.cpp imports NumPy's function table; the other files share it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL mivo_ARRAY_API
#ifndef MIVO_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
