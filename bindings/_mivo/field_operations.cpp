/*
 * Converts Python arguments for the six field-interface operations and calls them on whichever
 * field record the self handle names, through the member functions of field_t. The two operations
 * with derivatives share one parser, which checks that db_dx holds at least three elements before
 * the call; the three derivatives are written into it afterwards. The two point operations come
 * from one template over a pointer to a const member function. rel_accuracy_b and
 * get_covariant_components take only self and open no call_frame.
 */
#include "_mivo/field_operations.h"

#include <algorithm>
#include <array>
#include <span>

#include "runtime/field_handles.h"
#include "runtime/frame.h"

namespace mivo::binding::field_operations {
namespace {

// The arguments (self, theta, phi, db_dx) of the operations with derivatives.
// db_dx receives three values; a shorter array is refused before the call.
struct point_with_derivatives {
  // The field is held by reference, so the struct is valid only while the handle's record lives,
  // that is, within the call.
  const field_t& field;
  double theta;
  double phi;
  std::span<double> db_dx;
  // The original object is kept so that it can be returned as is in the result tuple.
  PyObject* db_dx_object;

  // Copies all three values; the parse check guarantees db_dx has room for them.
  void store(const std::array<double, 3>& derivatives) const {
    std::copy(derivatives.begin(), derivatives.end(), db_dx.begin());
  }
};

point_with_derivatives parse_point_with_derivatives(call_frame& frame, PyObject* args, PyObject* kwargs) {
  const auto [self, theta, phi, db_dx] = parse_arguments<4>(args, kwargs, "OOOO", {"self", "theta", "phi", "db_dx"});
  const field_t& field = field_argument(self, "self");
  const double theta_value = frame.real_scalar(theta, "theta");
  const double phi_value = frame.real_scalar(phi, "phi");
  const std::span<double> output = frame.real_array(db_dx, "db_dx", array_use::written);
  // The array is refused before any computation, so nothing is written into a short one.
  if (output.size() < 3) raise(PyExc_ValueError, "Argument db_dx must have at least 3 elements");
  return {field, theta_value, phi_value, output, db_dx};
}

// An operation of one point (theta, phi) with one real result.
template <double (field_t::*Operation)(double, double) const>
PyObject* point_operation(PyObject* args, PyObject* kwargs) {
  const auto [self, theta_arg, phi_arg] = parse_arguments<3>(args, kwargs, "OOO", {"self", "theta", "phi"});
  call_frame frame;
  const field_t& f = field_argument(self, "self");
  const double theta = frame.real_scalar(theta_arg, "theta");
  const double phi = frame.real_scalar(phi_arg, "phi");
  // Calls the operation chosen by the template parameter on the resolved record through a pointer
  // to a member function.
  return frame.finish(float_result((f.*Operation)(theta, phi)));
}

}  // namespace

// Returns (b, sqrtg, db_dx); sqrtg comes back through the reference parameter and the derivatives
// are copied into the caller's array.
PyObject* compute_b_sqrtg_db_dx(PyObject* args, PyObject* kwargs) {
  call_frame frame;
  const point_with_derivatives point = parse_point_with_derivatives(frame, args, kwargs);
  double sqrtg = 0;
  std::array<double, 3> derivatives{};
  // Derivatives land in a local array first and are copied into db_dx only after the call returns.
  const double b = point.field.compute_b_sqrtg_db_dx(point.theta, point.phi, sqrtg, derivatives);
  point.store(derivatives);
  return frame.finish(tuple_result({float_result(b), float_result(sqrtg), same_object(point.db_dx_object)}));
}

PyObject* compute_b_and_db_dx(PyObject* args, PyObject* kwargs) {
  call_frame frame;
  const point_with_derivatives point = parse_point_with_derivatives(frame, args, kwargs);
  std::array<double, 3> derivatives{};
  const double b = point.field.compute_b_and_db_dx(point.theta, point.phi, derivatives);
  point.store(derivatives);
  // Returns (b, db_dx), without sqrtg.
  return frame.finish(tuple_result({float_result(b), same_object(point.db_dx_object)}));
}

PyObject* compute_b_mod(PyObject* args, PyObject* kwargs) {
  return point_operation<&field_t::compute_b_mod>(args, kwargs);
}

PyObject* compute_nabla_s(PyObject* args, PyObject* kwargs) {
  return point_operation<&field_t::compute_nabla_s>(args, kwargs);
}

PyObject* rel_accuracy_b(PyObject* args, PyObject* kwargs) {
  const auto [self] = parse_arguments<1>(args, kwargs, "O", {"self"});
  // Only self is converted, so no frame is needed; the result goes straight to float_result.
  return float_result(field_argument(self, "self").rel_accuracy_b());
}

PyObject* get_covariant_components(PyObject* args, PyObject* kwargs) {
  const auto [self] = parse_arguments<1>(args, kwargs, "O", {"self"});
  const covariant_components components = field_argument(self, "self").get_covariant_components();
  // The tuple is (b_theta, b_phi).
  return tuple_result({float_result(components.b_theta), float_result(components.b_phi)});
}

}  // namespace mivo::binding::field_operations
