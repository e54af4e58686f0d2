#include "fieldline/field_checks.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

#include "fieldline/field_along_fieldline.h"
#include "fieldline/fieldline_records.h"
#include "utils/error_handling.h"
#include "utils/find_extrema.h"

namespace mivo {

namespace {

constexpr double pi = std::numbers::pi;
// |M_pol*pi - N_tor| below this leaves no well to search: 1e-8 as a
// single-precision literal.
constexpr double vanishing_phase_rate = static_cast<double>(1e-8f);  // 9.99999993922529e-9
// B at the origin may lie this fraction of the B range above the lowest
// minimum of its well before the origin is suspected not to be the minimum.
constexpr double origin_tolerance = 0.3;
constexpr double origin_tolerance_percent = 30.0;
// Sample step of the global search, as a fraction of the well's width.
constexpr double global_resolution_fraction = 0.001;

// Index of the first value that no other non-NaN value beats, NaN values
// skipped; 0 when all are NaN.
template <class Beats>
std::size_t first_best_index(std::span<const double> values, Beats beats) {
  std::size_t best = 0;
  bool found = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) continue;
    if (!found || beats(values[i], values[best])) {
      best = i;
      found = true;
    }
  }
  return best;
}

void report_lines(std::vector<std::string> lines, std::vector<std::string>* report) {
  if (report == nullptr) {
    warning(lines);
    return;
  }
  report->insert(report->end(), lines.begin(), lines.end());
}

}  // namespace

// Along the line theta = pi*phi through the origin the contour phase
// M*theta - N*phi advances at the rate a = M*pi - N, so (-pi/a, pi/a) spans
// the well of B around the origin from one maximum contour to the next. The
// origin is expected at the bottom of that well.
origin_well search_origin_well(const field_t& field, double m_pol, double n_tor) {
  const double a = m_pol * pi - n_tor;
  if (std::abs(a) < vanishing_phase_rate) {
    fatal({message_line("Error: (M_pol*pi - N_tor) must not be (close) zero."),
           message_line("abs(M_pol*pi - N_tor) = ", std::abs(a))},
          failure_kind::input);
  }

  fieldline_t pseudo_line;
  pseudo_line.iota = pi;
  // Runs downwards for a < 0; the extrema search takes either direction.
  const std::array<double, 2> interval{-pi / a, pi / a};

  // B along the pseudo line as a sampled function. The line is this call's
  // own: a flock built on another thread meanwhile has its own, and the
  // process-wide current field and line stay as they were.
  const auto b_along_line = [&](std::span<const double> phi, std::span<double> b) {
    b_mod_along_fieldline(field, pseudo_line, phi, b);
  };
  const auto db_along_line = [&](std::span<const double> phi, std::span<double> db) {
    db_dphi_along_fieldline(field, pseudo_line, phi, db);
  };

  origin_well well;
  std::vector<double> position_errors;
  const std::vector<double> minima = find_local_minima(b_along_line, interval, &position_errors);
  if (minima.empty()) return well;
  well.has_minimum = true;
  std::vector<double> b(minima.size());
  std::vector<double> db_dphi(minima.size());
  b_along_line(minima, b);
  db_along_line(minima, db_dphi);
  const std::size_t lowest = first_best_index(b, [](double x, double y) { return x < y; });
  well.b_min = b[lowest];
  // On a downward interval the search reports its bracket widths with a
  // negative sign; an error bound is a magnitude either way.
  well.b_min_error = std::abs(db_dphi[lowest]) * std::abs(position_errors[lowest]);

  const double resolution = global_resolution_fraction * std::abs(interval[1] - interval[0]);
  const std::array<double, 2> extrema = find_global_extrema(b_along_line, interval, resolution);
  std::array<double, 2> b_extrema{};
  std::array<double, 2> db_extrema{};
  b_along_line(extrema, b_extrema);
  db_along_line(extrema, db_extrema);
  const std::size_t largest = first_best_index(b_extrema, [](double x, double y) { return x > y; });
  well.b_max = b_extrema[largest];
  // The global search does not refine: its position is good to one step.
  well.b_max_error = std::abs(db_extrema[largest]) * resolution;

  well.b_origin = field.compute_b_mod(0.0, 0.0);
  return well;
}

bool origin_not_minimum(const origin_well& well, std::optional<double> symmetry_violation,
                        std::vector<std::string>* report) {
  if (!well.has_minimum) {
    report_lines({message_line("Warning in suspect_omnigenous_origin_not_minimum: ",
                               "No local dB_dphifound in well around origin! ")},
                 report);
    return true;
  }

  const double range = well.b_max - well.b_min;
  const double range_error = well.b_max_error + well.b_min_error;
  const double difference = well.b_origin - well.b_min;
  // A field that breaks stellarator symmetry by a fraction v cannot place B
  // at the origin better than v*B.
  const double difference_error =
      symmetry_violation ? well.b_origin * *symmetry_violation + well.b_min_error : well.b_min_error;

  if (difference - difference_error > origin_tolerance * (range + range_error)) {
    report_lines({message_line("Detected that B at origin of provided field is"),
                  message_line("significantly above the minimum B i.e. difference > "),
                  message_line(origin_tolerance_percent, "% of the total B range!"),
                  message_line("(B_at_origin - B_min) = ", difference),
                  message_line("with estimated error = ", difference_error),
                  message_line("B_max = ", well.b_max, " B_min = ", well.b_min),
                  message_line("(B_max-B_min) = ", range),
                  message_line("with estimated error = ", range_error)},
                 report);
    return true;
  }
  return false;
}

bool suspect_omnigenous_origin_not_minimum(const field_t& field, double m_pol, double n_tor,
                                           std::optional<double> symmetry_violation,
                                           std::vector<std::string>* report) {
  return origin_not_minimum(search_origin_well(field, m_pol, n_tor), symmetry_violation, report);
}

}  // namespace mivo
