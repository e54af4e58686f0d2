// Adaptive quadrature of a smooth integrand and the trapezoid sum of sampled
// data.
#pragma once

#include <span>

#include "utils/utils.h"

namespace mivo {

// Relative tolerance of every adaptive integral: 1e-6 as the single-precision
// literal widened to double (9.999999974752427e-7).
inline constexpr double integration_relative_tolerance = static_cast<double>(1e-6f);

// A real integrand of one real variable, borrowed for the duration of a call.
using integrand_ref = function_ref<double(double)>;

// The integral of f from a to b by adaptive 61-point Gauss-Kronrod quadrature
// (GSL's QAG, at most 500 subintervals, relative tolerance 1e-6 in single
// precision). The absolute tolerance is 0 unless the caller knows the scale of
// an integral that may cancel to nothing (see calc_fieldline_integrals). Any
// shortfall of accuracy, an error flag of the integrator or a NaN result is a
// fatal error. Not re-entrant: f must not itself call the integrator; several
// threads may integrate side by side (each has its own workspace).
double integrate_1d(integrand_ref f, double a, double b, double absolute_tolerance = 0.0);

namespace detail {
// The quadrature behind integrate_1d, with the integrand in the form the
// integrator calls: a C function and its context pointer. A wrapper that
// builds its own integrand (a substitution, say) passes it here directly and
// saves one indirect call per evaluation.
double integrate_1d_callback(double (*integrand)(double x, void* context), void* context, double a, double b,
                             double absolute_tolerance = 0.0);
}  // namespace detail

// Composite trapezoid sum of y over the grid x (any order of x; a decreasing
// grid gives the opposite sign). Both arrays need the same length, at least 2.
double sum_trapez_1d(std::span<const double> x, std::span<const double> y);

}  // namespace mivo
