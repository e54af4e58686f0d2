// The families of exported functions, one per binding file. module.cpp joins
// them into the module's function table.
#pragma once

#include "runtime/numpy_api.h"

#include <span>

namespace mivo::binding {

std::span<const PyMethodDef> error_handling_functions();
std::span<const PyMethodDef> fourier_field_functions();
std::span<const PyMethodDef> boozer_field_functions();
std::span<const PyMethodDef> fieldline_mod_functions();
std::span<const PyMethodDef> make_fieldline_functions();
std::span<const PyMethodDef> surface_average_mod_functions();
std::span<const PyMethodDef> deviation_functions();
std::span<const PyMethodDef> coefficients_functions();
std::span<const PyMethodDef> shaing_callen_mod_functions();

// Capsule with the entries of the companion module _mivo_support.
PyObject* make_support_capsule();

}  // namespace mivo::binding
