// Bootstrap coefficients of a flock.
#include "_mivo/families.h"
#include "runtime/field_handles.h"
#include "runtime/fieldline_handles.h"
#include "offset/coefficients.h"

namespace mivo::binding {
namespace {

// Resolves the flock, converts the major radius r and returns calc_nu_star_crit of them as a
// Python float.
PyObject* calc_nu_star_crit(PyObject* args, PyObject* kwargs) {
  const auto [flock, r] = parse_arguments<2>(args, kwargs, "OO", {"flock", "r"});
  call_frame frame;
  // The flock handle is resolved before r is converted, so a bad flock is reported first.
  const flock_of_fieldlines_t& f = flock_argument(flock);
  const double major_radius = frame.real_scalar(r, "r");
  return frame.finish(float_result(mivo::calc_nu_star_crit(f, major_radius)));
}

// Returns the two offset coefficients as the tuple (lambda_a, lambda_b), in that order.
PyObject* calc_offset_coefficients(PyObject* args, PyObject* kwargs) {
  const auto [flock, r, dr_datheta] = parse_arguments<3>(args, kwargs, "OOO", {"flock", "r", "dr_datheta"});
  call_frame frame;
  const flock_of_fieldlines_t& f = flock_argument(flock);
  const double major_radius = frame.real_scalar(r, "r");
  const double scaling = frame.real_scalar(dr_datheta, "dr_datheta");
  // Both start at zero, so they hold defined values before the library writes them through its
  // reference parameters.
  double lambda_a = 0, lambda_b = 0;
  mivo::calc_offset_coefficients(f, major_radius, scaling, lambda_a, lambda_b);
  return frame.finish(tuple_result({float_result(lambda_a), float_result(lambda_b)}));
}

// Returns the scaling factor computed from the flock, the edge toroidal flux psi_tor_edge and the
// sign sign_sqrtg.
PyObject* calc_gradient_scaling_factor_r_eff(PyObject* args, PyObject* kwargs) {
  const auto [flock, psi_tor_edge, sign_sqrtg] =
      parse_arguments<3>(args, kwargs, "OOO", {"flock", "psi_tor_edge", "sign_sqrtg"});
  call_frame frame;
  const flock_of_fieldlines_t& f = flock_argument(flock);
  const double flux = frame.real_scalar(psi_tor_edge, "psi_tor_edge");
  // Unlike the other arguments, sign_sqrtg is converted as a 32-bit integer rather than a real.
  const std::int32_t sign = frame.integer_scalar(sign_sqrtg, "sign_sqrtg");
  return frame.finish(float_result(mivo::calc_gradient_scaling_factor_r_eff(f, flux, sign)));
}

// Needs both a flock and a field; field_argument accepts any field handle, so either field
// module's records can be passed.
PyObject* calc_finite_boundary_layer_correction(PyObject* args, PyObject* kwargs) {
  const auto [flock, field, r, dr_datheta] =
      parse_arguments<4>(args, kwargs, "OOOO", {"flock", "field", "r", "dr_datheta"});
  call_frame frame;
  const flock_of_fieldlines_t& f = flock_argument(flock);
  const field_t& b = field_argument(field, "field");
  const double major_radius = frame.real_scalar(r, "r");
  const double scaling = frame.real_scalar(dr_datheta, "dr_datheta");
  // The correction is returned as a single Python float.
  return frame.finish(float_result(mivo::calc_finite_boundary_layer_correction(f, b, major_radius, scaling)));
}

}  // namespace

// Four exported names, each with its library's docstring as the help text.
std::span<const PyMethodDef> coefficients_functions() {
  static const PyMethodDef functions[] = {
      exported<calc_nu_star_crit>("f90wrap_coefficients__calc_nu_star_crit",
                                  "Critical collisionality marking the lower limit of validity for the\n"
                                  "asymptotic model. Collisionality is defined by major radius R.\n\n"),
      exported<calc_offset_coefficients>("f90wrap_coefficients__calc_offset_coefficients",
                                         "Compute offset coefficients Lambda_A and Lambda_B.\n\n"),
      exported<calc_gradient_scaling_factor_r_eff>("f90wrap_coefficients__calc_gradient_scaling_factor_r_eff",
                                                   "Scaling factor dr/dA_theta for choice of effective radius\n\n"),
      exported<calc_finite_boundary_layer_correction>(
          "f90wrap_coefficients__calc_finite_boundary_layer_correction",
          "Finite boundary layer correction Lambda_S to the bootstrap current.\n\n"),
  };
  return functions;
}

}  // namespace mivo::binding
