#include "fieldline/surface_averages.h"

#include <cmath>
#include <cstddef>

#include "utils/error_handling.h"
#include "utils/utils.h"

namespace mivo {

namespace {

constexpr double machine_epsilon = 2.220446049250313e-16;

}  // namespace

void calc_surface_averages(const flock_of_fieldlines_t& flock, surface_average_t& averages) {
  // The integrals of a line may be NaN; the comparisons below must not leave
  // FE_INVALID behind for the caller.
  const fp_flags_guard guard;

  const std::vector<fieldline_t>& lines = flock.fieldlines;
  const std::size_t n = lines.size();
  if (n < 2) fatal({message_line("error: at least two fieldlines are required to calculate surface averages.")});

  // Equidistant labels: the spacing follows from the first and the last.
  const double delta_xi = (lines[n - 1].xi_0 - lines[0].xi_0) / static_cast<double>(n - 1);

  double sum_one = 0.0;
  double sum_length = 0.0;
  double sum_lambda_b = 0.0;
  double sum_nabla_s = 0.0;
  for (const fieldline_t& line : lines) {
    sum_one += line.integral_one_over_b_squared;
    // int B^2/B^2 dphi is the length of the line in phi.
    sum_length += line.phi_max[1] - line.phi_max[0];
    sum_lambda_b += line.integral_lambda_b_over_b_squared;
    sum_nabla_s += line.integral_nabla_s_over_b_squared;
  }

  averages.normalization = delta_xi * sum_one;
  fp_order_barrier(averages.normalization);
  if (std::abs(averages.normalization) < machine_epsilon) {
    fatal({message_line("error: surface average normalization is zero.")});
  }
  // Each sum is scaled by the spacing before the division, as the
  // normalisation is; the spacing cancels in the averages.
  averages.b_squared = delta_xi * sum_length / averages.normalization;
  averages.lambda_b = delta_xi * sum_lambda_b / averages.normalization;
  averages.nabla_s = delta_xi * sum_nabla_s / averages.normalization;
  fp_order_barrier(averages.b_squared, averages.lambda_b, averages.nabla_s);

  // A NaN <lambda_b> or <B^2> passes: only values known to be non-positive stop.
  if (averages.lambda_b < machine_epsilon) fatal({message_line("error: average lambda_b <= 0.")});
  if (averages.b_squared < machine_epsilon) fatal({message_line("error: average B_squared <= 0.")});
  if (std::isnan(averages.nabla_s)) fatal({message_line("error: average sqrt_g11 is NaN.")});
}

}  // namespace mivo
