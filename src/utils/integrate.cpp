#include "utils/integrate.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// Settings of every adaptive integration: the 61-point Gauss-Kronrod rule and
// at most 500 subintervals, with integration_relative_tolerance. Without an
// absolute tolerance the accuracy demanded scales with the result.
constexpr int gauss_kronrod_rule = GSL_INTEG_GAUSS61;
constexpr std::size_t max_subintervals = 500;

struct workspace_deleter {
  void operator()(gsl_integration_workspace* w) const { gsl_integration_workspace_free(w); }
};

// One workspace per thread, created on its first integral. The integrator is
// not re-entrant, so one per thread is enough, and threads integrating side
// by side need their own; creating one per call would put a heap allocation
// of several kilobytes into every integral.
gsl_integration_workspace* thread_workspace() {
  static std::once_flag handler_off;
  // GSL's default handler aborts the process; every failure of the
  // integrator is reported through its status and handled below instead.
  std::call_once(handler_off, [] { gsl_set_error_handler_off(); });
  thread_local const std::unique_ptr<gsl_integration_workspace, workspace_deleter> workspace = [] {
    gsl_integration_workspace* w = gsl_integration_workspace_alloc(max_subintervals);
    if (w == nullptr) fatal({message_line("Error in integrate_1d: cannot allocate the integration workspace")});
    return std::unique_ptr<gsl_integration_workspace, workspace_deleter>(w);
  }();
  return workspace.get();
}

// GSL calls the integrand through a C function pointer; the integrand
// reference travels in the context pointer.
double integrand_trampoline(double x, void* context) { return (*static_cast<const integrand_ref*>(context))(x); }

// QUADPACK's error flag ier for a status of GSL's QAG, so that the warning
// line reports the flag users of QUADPACK know:
//   1  maximum number of subdivisions reached
//   2  roundoff error prevents reaching the tolerance
//   3  extremely bad integrand behaviour somewhere in the interval
//   5  the integral is probably divergent (QUADPACK's code for divergence,
//      used by its extrapolating integrators)
//   6  invalid input
// GSL_EFAILED is QAG's answer when the loop ends neither converged nor with a
// named cause, which happens when the error estimates turn NaN, i.e. when the
// integrand returns non-finite values: flag 3. Any other unexpected status
// is also taken as a failure of the integrand and flagged 3.
std::int32_t quadpack_error_flag(int status) {
  switch (status) {
    case GSL_SUCCESS:
      return 0;
    case GSL_EMAXITER:
      return 1;
    case GSL_EROUND:
      return 2;
    case GSL_ESING:
      return 3;
    case GSL_EDIVERGE:
      return 5;
    case GSL_EINVAL:
    case GSL_EBADTOL:
      return 6;
    default:
      return 3;
  }
}

}  // namespace

double integrate_1d(integrand_ref f, double a, double b, double absolute_tolerance) {
  return detail::integrate_1d_callback(&integrand_trampoline, &f, a, b, absolute_tolerance);
}

double detail::integrate_1d_callback(double (*integrand_function)(double, void*), void* context, double a,
                                     double b, double absolute_tolerance) {
  if (std::isnan(a) || std::isnan(b)) {
    fatal({message_line("Integration limits must not be NaN!"), message_line("a =", a, "b =", b)});
  }

  gsl_function integrand{integrand_function, context};
  double result = 0.0;
  double error_estimate = 0.0;
  const int status = gsl_integration_qag(&integrand, a, b, absolute_tolerance, integration_relative_tolerance, max_subintervals,
                                         gauss_kronrod_rule, thread_workspace(), &result, &error_estimate);
  const std::int32_t ier = quadpack_error_flag(status);

  // The tests run in this order and their lines accumulate. Despite their
  // wording both warnings are fatal, but the process stops only after the
  // NaN test has added its line.
  std::vector<std::string> lines;
  const double required_error = std::abs(result) * integration_relative_tolerance + absolute_tolerance;
  if (error_estimate > required_error) {
    lines.push_back(message_line("Integration warning: absolute error =", error_estimate));
    lines.push_back(message_line("bigger than required ", required_error));
    lines.push_back(message_line("relative error", error_estimate / std::abs(result)));
  }
  if (ier != 0) lines.push_back(message_line("Integration warning: error =", ier));
  if (std::isnan(result)) lines.push_back(message_line("Integration result is NaN!"));
  if (!lines.empty()) fatal(std::move(lines));
  return result;
}

double sum_trapez_1d(std::span<const double> x, std::span<const double> y) {
  if (x.size() != y.size()) fatal({message_line("Error in sum_trapez_1d: x and y need to have same length!")});
  if (x.size() < 2) fatal({message_line("Error in sum_trapez_1d: len(x) must be at least 2!")});
  double sum = 0.0;
  for (std::size_t i = 1; i < x.size(); ++i) sum += (x[i] - x[i - 1]) * (y[i] + y[i - 1]);
  return 0.5 * sum;
}

}  // namespace mivo
