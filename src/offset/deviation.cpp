#include "offset/deviation.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "fieldline/surface_averages.h"
#include "offset/fit_functions.h"
#include "utils/error_handling.h"

namespace mivo {

namespace {

constexpr double pi = std::numbers::pi;
// The thresholds are single-precision literals widened to double.
constexpr double sin_part_absolute = static_cast<double>(1e-8f);         // 9.99999993922529e-9
constexpr double sin_to_cos_ratio = static_cast<double>(1e-3f);           // 0.0010000000474974513
constexpr double symmetric_to_antisymmetric = static_cast<double>(1e-12f);  // 9.999999960041972e-13

double sum_abs(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += std::abs(v);
  return sum;
}

// The lines reporting sine content of one even quantity.
void append_sin_part_lines(std::vector<std::string>& lines, const char* heading, const modes_t& modes) {
  lines.push_back(message_line(heading));
  lines.push_back(message_line("sin part: ", sum_abs(modes.sin_coeffs)));
  lines.push_back(message_line("cos part: ", sum_abs(modes.cos_coeffs)));
}

// The two halves of one deviation sum,
//   antisymmetric = pi * sum_j weight(iota_p*k_j) * R.s_j * X.c_j,
//   symmetric     = pi * sum_j weight(iota_p*k_j) * R.c_j * X.s_j,
// with R the radial drift and X the even partner quantity. For an odd drift
// and an even partner only the antisymmetric half survives.
struct deviation_sums {
  double antisymmetric;
  double symmetric;
};

deviation_sums sum_modes(double (*weight)(double), double iota_p, const modes_t& drift, const modes_t& partner) {
  double antisymmetric = 0.0;
  double symmetric = 0.0;
  for (std::size_t j = 0; j < partner.mode_numbers.size(); ++j) {
    const double w = weight(iota_p * partner.mode_numbers[j]);
    antisymmetric += w * drift.sin_coeffs[j] * partner.cos_coeffs[j];
    symmetric += w * drift.cos_coeffs[j] * partner.sin_coeffs[j];
  }
  return {pi * antisymmetric, pi * symmetric};
}

// The size of the products that a deviation sums: pi times the sums of the
// absolute mode amplitudes of the drift and of its partner.
double size_of_products(const modes_t& drift, const modes_t& partner) {
  return pi * (sum_abs(drift.cos_coeffs) + sum_abs(drift.sin_coeffs)) *
         (sum_abs(partner.cos_coeffs) + sum_abs(partner.sin_coeffs));
}

// Warns when the symmetric half is not negligible against the other. 0/0
// (both halves vanish) is NaN and stays silent; x/0 is infinite and warns.
// Near omnigenity the antisymmetric half is itself tiny, and two sums made of
// rounding noise give any ratio: the symmetric half must also exceed the same
// fraction of the size of the products it is made of, the size the
// deviation would have without cancellation.
void warn_if_symmetric_part(const char* heading, const deviation_sums& sums, double size) {
  const double ratio = sums.symmetric / sums.antisymmetric;
  if (std::abs(ratio) > symmetric_to_antisymmetric &&
      std::abs(sums.symmetric) > symmetric_to_antisymmetric * size) {
    warning({message_line(heading), message_line("symmetric: ", sums.symmetric),
             message_line("antisymmetric: ", sums.antisymmetric), message_line("ratio: ", ratio)});
  }
}

}  // namespace

bool has_sin_modes(const modes_t& modes) {
  const double sin_sum = sum_abs(modes.sin_coeffs);
  const double cos_sum = sum_abs(modes.cos_coeffs);
  if (cos_sum > sin_part_absolute) return sin_sum / cos_sum > sin_to_cos_ratio;
  return sin_sum > sin_part_absolute;
}

void calc_deviation(const flock_of_fieldlines_t& flock, double& deviation_a, double& deviation_b) {
  fieldline_modes_t modes;
  fourier_transform_over_label(flock, modes);

  // Aspect-ratio and eta variations must be even in the label; both findings
  // are reported before the check counts, and it counts once.
  std::vector<std::string> sin_lines;
  if (has_sin_modes(modes.delta_aspect_ratio)) {
    append_sin_part_lines(sin_lines, "error: non-vanishing sin part of delta aspect ratio: ",
                          modes.delta_aspect_ratio);
  }
  if (has_sin_modes(modes.delta_eta)) {
    append_sin_part_lines(sin_lines, "error: non-vanishing sin part of delta eta: ", modes.delta_eta);
  }
  if (!sin_lines.empty()) sanity_check_failed(std::move(sin_lines));

  surface_average_t averages;
  calc_surface_averages(flock, averages);

  const deviation_sums a = sum_modes(s_a, flock.iota_p, modes.radial_drift, modes.delta_aspect_ratio);
  warn_if_symmetric_part("warning: non-vanishing symmetric part of deviation A: ", a,
                         size_of_products(modes.radial_drift, modes.delta_aspect_ratio));
  deviation_a = a.antisymmetric * averages.b_squared / averages.lambda_b * std::sqrt(flock.eta_b) *
                std::sqrt(flock.i_ref) / averages.normalization;

  const deviation_sums b = sum_modes(s_b, flock.iota_p, modes.radial_drift, modes.delta_eta);
  warn_if_symmetric_part("warning: non-vanishing symmetric part of deviation B: ", b,
                         size_of_products(modes.radial_drift, modes.delta_eta));
  deviation_b = averages.b_squared * b.antisymmetric / averages.lambda_b * 0.5 / averages.normalization;
}

}  // namespace mivo
