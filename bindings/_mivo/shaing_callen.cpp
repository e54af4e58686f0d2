// Shaing-Callen coefficient and the non-omnigenous remainder.
#include "_mivo/families.h"
#include "runtime/field_handles.h"
#include "runtime/fieldline_handles.h"
#include "shaing_callen/shaing_callen_coefficient.h"

namespace mivo::binding {
namespace {

using shaing_callen_procedure = double (*)(const flock_of_fieldlines_t&, const field_t&, std::int32_t, double);

// Both procedures take (flock, field, n_eta, dr_datheta) and return one real.
template <shaing_callen_procedure Procedure>
PyObject* shaing_callen(PyObject* args, PyObject* kwargs) {
  const auto [flock, field, n_eta, dr_datheta] =
      parse_arguments<4>(args, kwargs, "OOOO", {"flock", "field", "n_eta", "dr_datheta"});
  call_frame frame;
  const flock_of_fieldlines_t& f = flock_argument(flock);
  const field_t& b = field_argument(field, "field");
  const std::int32_t points = frame.integer_scalar(n_eta, "n_eta");
  const double scaling = frame.real_scalar(dr_datheta, "dr_datheta");
  // The eta grid and at least two arrays over it exist at once.
  require_fits_in_memory("n_eta", points, 3.0 * sizeof(double) * points);
  double result = 0;
  {
    const interruptible ctrl_c;
    result = Procedure(f, b, points, scaling);
  }
  return frame.finish(float_result(result));
}

// The two procedures as the functions specify them: on the calling thread.
double lambda_lc(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta, double dr_datheta) {
  return mivo::calc_lambda_lc(flock, field, n_eta, dr_datheta);
}
double remainder(const flock_of_fieldlines_t& flock, const field_t& field, std::int32_t n_eta, double dr_datheta) {
  return mivo::get_non_omnigenous_remainder(flock, field, n_eta, dr_datheta);
}

}  // namespace

std::span<const PyMethodDef> shaing_callen_mod_functions() {
  static const PyMethodDef functions[] = {
      exported<shaing_callen<&lambda_lc>>(
          "f90wrap_shaing_callen_mod__calc_lambda_lc",
          "Shaing-Callen lambda_LC: computed from the trapped particle fraction\n\n"),
      exported<shaing_callen<&remainder>>(
          "f90wrap_shaing_callen_mod__get_non_omnigenous_remainder",
          "Preliminary proxy to estimate the deviation of Lambda_LC from the\n"
          "true Shaing-Callen coefficient due to non-omnigeneity.\n\n"),
  };
  return functions;
}

}  // namespace mivo::binding
