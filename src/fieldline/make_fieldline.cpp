#include "fieldline/make_fieldline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "fieldline/field_along_fieldline.h"
#include "fieldline/field_checks.h"
#include "fieldline/fieldline_integrals.h"
#include "fieldline/fieldline_labels.h"
#include "fieldline/maxima_search.h"
#include "utils/error_handling.h"
#include "utils/find_extrema.h"
#include "utils/interrupt.h"
#include "utils/parallel.h"
#include "utils/utils.h"

namespace mivo {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Tolerance of the integer and resonance tests of the input: 1e-15 as a
// single-precision literal.
constexpr double input_tolerance = static_cast<double>(1e-15f);  // 1.0000000036274937e-15
// Points of the symmetry test along one field period.
constexpr std::int32_t symmetry_samples = 1000;
// 1 - 2^-51: eta_b stays just below 1/B_max, so that lambda^2 = 1 - eta_b*B
// cannot turn negative at the largest maximum through rounding.
constexpr double eta_b_numerator = 0.9999999999999996;
constexpr double machine_epsilon = 2.220446049250313e-16;

constexpr std::string_view rule = "---------------------------------------------------------";

void add_rules(std::vector<std::string>& lines) {
  for (int i = 0; i < 3; ++i) lines.push_back(message_line(rule));
}

// A label followed by every value of a list, on one line.
std::string values_line(std::string_view label, std::span<const double> values) {
  std::string line = message_line(label);
  for (const double value : values) line += format_item(value);
  return line;
}

// What the maxima search saw on one line, for the failure blocks of the
// construction.
void add_search_context(std::vector<std::string>& lines, const fieldline_t& fieldline,
                        std::array<double, 2> interval, const maxima_t& maxima) {
  lines.push_back(message_line("theta_0: ", fieldline.theta_0));
  lines.push_back(message_line("phi_0: ", fieldline.phi_0));
  lines.push_back(message_line("interval: ", interval[0], interval[1]));
  lines.push_back(values_line("phi_max: ", maxima.phi));
  lines.push_back(values_line("B_max: ", maxima.b));
}

[[noreturn]] void fail_fewer_than_two_maxima(const fieldline_t& fieldline, std::array<double, 2> interval,
                                             const maxima_t& maxima) {
  std::vector<std::string> lines;
  add_rules(lines);
  lines.push_back(message_line("Found less than two maxima in provided interval!"));
  add_search_context(lines, fieldline, interval, maxima);
  add_rules(lines);
  fatal(std::move(lines));
}

// More than two maxima, all on one side of phi_0: the line has no bounding
// maximum on the other side, so there is nothing to choose from.
[[noreturn]] void fail_maxima_on_one_side(const fieldline_t& fieldline, std::array<double, 2> interval,
                                          const maxima_t& maxima, bool none_below) {
  std::vector<std::string> lines;
  add_rules(lines);
  lines.push_back(message_line(none_below ? "Found more than two maxima but none below phi_0!"
                                          : "Found more than two maxima but none above phi_0!"));
  add_search_context(lines, fieldline, interval, maxima);
  add_rules(lines);
  fatal(std::move(lines));
}

void warn_split_maxima() {
  std::vector<std::string> lines;
  add_rules(lines);
  lines.push_back(message_line("warning in make_flock_from_labels: "));
  lines.push_back(message_line("The provided field violates omnigeneity too strongly!"));
  lines.push_back(message_line("-> Found more than two local maxima per period", " for at least one fieldline!"));
  lines.push_back(message_line("Calculation done with biggest maximum in each half period!"));
  lines.push_back(message_line("Final result for bootstrap deviation can not be trusted!"));
  add_rules(lines);
  warning(lines);
}

// Finds the two maxima that bound the line within half_width of phi_0 and
// moves them inward; true when more than two were found and the two were
// chosen among them (tol: the field's symmetry violation; near: none, or
// the two phi that the chosen maxima lie nearest to).
bool find_bounding_maxima(const field_t& field, fieldline_t& fieldline, double half_width, double tol,
                          const std::optional<std::array<double, 2>>& near, bool contending);

bool any_below(std::span<const double> phi, double phi_0) {
  for (const double value : phi) {
    if (value < phi_0) return true;
  }
  return false;
}

bool any_above(std::span<const double> phi, double phi_0) {
  for (const double value : phi) {
    if (value > phi_0) return true;
  }
  return false;
}

// The two tests of the field before a flock is built on it.
struct field_tests {
  double symmetry_violation = nan;
  origin_well origin;
  std::optional<fatal_error> origin_failure;  // held back until the symmetry verdict is out
};

// The tests are independent, so with threads they run side by side. A
// failure of the origin search is held back: run one after the other, the
// symmetry verdict comes first, and so it does here.
field_tests test_field(const field_t& field, double iota, double m_pol, double n_tor, double nfp,
                       std::int32_t threads) {
  field_tests tests;
  parallel_for(2, threads, [&](std::size_t k) {
    if (k == 0) {
      tests.symmetry_violation = estimate_symmetry_violation(field, iota, nfp);
      return;
    }
    const scoped_deferred_failures deferred;
    try {
      tests.origin = search_origin_well(field, m_pol, n_tor);
    } catch (const fatal_error& failure) {
      tests.origin_failure = failure;
    }
  });
  return tests;
}

}  // namespace

// ---------------------------------------------------------------------------
// Maxima along a field line

void find_maxima_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                                 std::array<double, 2> interval, maxima_t& maxima) {
  // The arrays are emptied, not freed: a maxima_t reused for every line of a
  // flock keeps its storage.
  maxima.n = 0;
  maxima.phi.clear();
  maxima.b.clear();
  maxima.b_error.clear();
  maxima.phi_error.clear();

  // The field and line travel with the sampled function, not through the
  // module's current pair, so that lines can be searched side by side.
  const auto b_along_line = [&](std::span<const double> phi, std::span<double> b) {
    b_mod_along_fieldline(field, fieldline, phi, b);
  };
  maxima.phi = find_local_maxima(b_along_line, interval, &maxima.phi_error);
  const std::size_t n = maxima.phi.size();
  maxima.n = static_cast<std::int32_t>(n);
  maxima.b.resize(n);
  maxima.b_error.resize(n);
  b_mod_along_fieldline(field, fieldline, maxima.phi, maxima.b);
  // The error of B at a maximum found to within phi_error: the slope there
  // times the position error (the slope vanishes only at the exact maximum).
  db_dphi_along_fieldline(field, fieldline, maxima.phi, maxima.b_error);
  for (std::size_t i = 0; i < n; ++i) maxima.b_error[i] = std::abs(maxima.b_error[i]) * maxima.phi_error[i];
}

std::size_t pick_maximum(std::span<const double> phi, std::span<const double> b, double phi_0,
                         std::span<const double> b_error, double tol, std::span<const bool> mask) {
  const std::size_t n = phi.size();

  // The largest masked B, the first on ties, NaN skipped; the first masked
  // entry when all masked values are NaN.
  std::size_t largest = n;
  bool has_value = false;
  for (std::size_t j = 0; j < n; ++j) {
    if (!mask[j]) continue;
    if (largest == n) largest = j;
    if (std::isnan(b[j])) continue;
    if (!has_value || b[j] > b[largest]) {
      largest = j;
      has_value = true;
    }
  }
  if (largest == n) return n;

  // Candidates: maxima whose B cannot be told apart from the largest within
  // both error estimates plus the relative tolerance. Of these the one
  // nearest phi_0 bounds the line, the first on ties. The comparisons are the
  // quiet forms: NaN entries simply fail them.
  std::size_t chosen = n;
  double chosen_distance = nan;
  for (std::size_t j = 0; j < n; ++j) {
    if (!mask[j]) continue;
    const bool candidate =
        j == largest ||
        std::isgreaterequal(b_error[j] + b_error[largest] + 2.0 * tol * b[j], std::abs(b[j] - b[largest]));
    if (!candidate) continue;
    const double distance = std::abs(phi[j] - phi_0);
    if (chosen == n || std::isless(distance, chosen_distance) ||
        (std::isnan(chosen_distance) && !std::isnan(distance))) {
      chosen = j;
      chosen_distance = distance;
    }
  }
  return chosen;
}

void pick_maximum_on_each_side(const maxima_t& maxima, double phi_0, double tol, std::array<double, 2>& phi_max,
                               std::array<double, 2>& phi_max_error) {
  const std::size_t n = maxima.phi.size();
  const std::unique_ptr<bool[]> mask(new bool[n]);
  const std::span<const bool> mask_view(mask.get(), n);

  for (int side = 0; side < 2; ++side) {
    for (std::size_t j = 0; j < n; ++j) mask[j] = side == 0 ? maxima.phi[j] < phi_0 : maxima.phi[j] > phi_0;
    const std::size_t k = pick_maximum(maxima.phi, maxima.b, phi_0, maxima.b_error, tol, mask_view);
    if (k == n) {
      std::vector<std::string> lines;
      add_rules(lines);
      lines.push_back(message_line(side == 0 ? "Found no maximum below phi_0!" : "Found no maximum above phi_0!"));
      lines.push_back(message_line("phi_0: ", phi_0));
      lines.push_back(values_line("phi_max: ", maxima.phi));
      lines.push_back(values_line("B_max: ", maxima.b));
      add_rules(lines);
      fatal(std::move(lines));
    }
    phi_max[side] = maxima.phi[k];
    phi_max_error[side] = maxima.phi_error[k];
  }
}

void pick_maximum_near(const maxima_t& maxima, double phi_0, std::array<double, 2> near,
                       std::array<double, 2>& phi_max, std::array<double, 2>& phi_max_error) {
  const std::size_t n = maxima.phi.size();
  for (int side = 0; side < 2; ++side) {
    std::size_t chosen = n;
    for (std::size_t j = 0; j < n; ++j) {
      const bool on_side = side == 0 ? maxima.phi[j] < phi_0 : maxima.phi[j] > phi_0;
      if (on_side && (chosen == n || std::abs(maxima.phi[j] - near[side]) <
                                         std::abs(maxima.phi[chosen] - near[side]))) {
        chosen = j;
      }
    }
    if (chosen == n) {
      fatal({message_line(side == 0 ? "Found no maximum below phi_0!" : "Found no maximum above phi_0!"),
             message_line("phi_0: ", phi_0), values_line("phi_max: ", maxima.phi)});
    }
    phi_max[side] = maxima.phi[chosen];
    phi_max_error[side] = maxima.phi_error[chosen];
  }
}

// The positions of the maxima are known to within their errors; moving each
// end inward by its error keeps the integration path on the inner side of
// both maxima.
void nudge_maxima_inward(const field_t& field, fieldline_t& fieldline) {
  fieldline.phi_max[0] = fieldline.phi_max[0] + fieldline.phi_max_error[0];
  fieldline.phi_max[1] = fieldline.phi_max[1] - fieldline.phi_max_error[1];
  for (std::size_t i = 0; i < 2; ++i) {
    const double theta = fieldline.get_theta_scalar(fieldline.phi_max[i]);
    fieldline.b_max[i] = field.compute_b_mod(theta, fieldline.phi_max[i]);
  }
}

double get_global_b_max(const flock_of_fieldlines_t& flock) {
  if (flock.fieldlines.empty()) return std::numeric_limits<double>::lowest();
  // NaN when every value is NaN: such a flock has no largest maximum.
  double largest = nan;
  for (const fieldline_t& fieldline : flock.fieldlines) {
    for (const double value : fieldline.b_max) {
      if (!std::isnan(value) && (std::isnan(largest) || value > largest)) largest = value;
    }
  }
  return largest;
}

namespace {

bool find_bounding_maxima(const field_t& field, fieldline_t& fieldline, double half_width, double tol,
                          const std::optional<std::array<double, 2>>& near, bool contending) {
  const std::array<double, 2> interval{fieldline.phi_0 - half_width, fieldline.phi_0 + half_width};
  maxima_t maxima;
  // The maxima the choice below picks from: all of them, or the refined
  // contenders of the faster search.
  std::optional<maxima_t> contenders;
  if (contending) {
    contending_maxima found = find_contending_maxima(field, fieldline, interval, tol, near);
    contenders = found.contenders();
    maxima = std::move(found.maxima);
  } else {
    find_maxima_along_fieldline(field, fieldline, interval, maxima);
  }
  const maxima_t& pool = contenders ? *contenders : maxima;
  if (maxima.phi.size() < 2) fail_fewer_than_two_maxima(fieldline, interval, maxima);
  const bool split = maxima.phi.size() > 2;
  if (!split) {
    fieldline.phi_max = {maxima.phi[0], maxima.phi[1]};
    fieldline.phi_max_error = {maxima.phi_error[0], maxima.phi_error[1]};
  } else {
    if (!any_below(maxima.phi, fieldline.phi_0)) fail_maxima_on_one_side(fieldline, interval, maxima, true);
    if (!any_above(maxima.phi, fieldline.phi_0)) fail_maxima_on_one_side(fieldline, interval, maxima, false);
    // Maxima of equal height within the field's own accuracy are told
    // apart by their distance to phi_0, unless an earlier choice is given.
    if (near) {
      pick_maximum_near(pool, fieldline.phi_0, *near, fieldline.phi_max, fieldline.phi_max_error);
    } else {
      pick_maximum_on_each_side(pool, fieldline.phi_0, tol, fieldline.phi_max, fieldline.phi_max_error);
    }
  }
  nudge_maxima_inward(field, fieldline);
  return split;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tests of the input and the field

bool is_not_integer(double x, double tol) {
  const double nearest = std::round(x);  // halves away from zero
  constexpr double int32_low = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double int32_high = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  // Written so that NaN lands here as well.
  if (!(nearest >= int32_low && nearest <= int32_high)) return true;
  return std::abs(x - nearest) > tol;
}

void check_if_valid_input(double m_pol, double n_tor, double nfp, double iota) {
  std::vector<std::string> lines;
  if (is_not_integer(m_pol, input_tolerance)) lines.push_back(message_line("M_pol must be integer"));
  if (is_not_integer(n_tor, input_tolerance)) lines.push_back(message_line("N_tor must be integer"));
  if (is_not_integer(nfp, input_tolerance)) lines.push_back(message_line("nfp must be integer"));
  // Nearest integers, as doubles so that no conversion can overflow; the
  // tests are written so that NaN fails them.
  const double nearest_m = std::round(m_pol);
  const double nearest_n = std::round(n_tor);
  if (!(std::round(nfp) >= 1.0)) lines.push_back(message_line("nfp must be positiv"));
  if (nearest_n != 0.0 && not_same_scalar(n_tor, nfp, input_tolerance, 0.0)) {
    lines.push_back(message_line("nonzero N_tor must be equal nfp"));
  }
  if (nearest_n == 0.0 && nearest_m != 1.0) lines.push_back(message_line("M_pol must be 1 if N_tor=0"));
  // On a resonant line the contour phase M*theta - N*phi never changes: the
  // line stays on one contour and meets no maxima.
  const double phase_rate = std::abs(m_pol * iota - n_tor);
  if (!(phase_rate >= input_tolerance)) {
    lines.push_back(message_line("Error: (M_pol*iota - N_tor) must not be (close) zero."));
    lines.push_back(message_line("abs(M_pol*iota - N_tor) = ", phase_rate));
  }
  if (lines.empty()) return;

  lines.push_back(message_line("Error: not valid input:"));
  lines.push_back(message_line("M_pol: ", m_pol));
  lines.push_back(message_line("N_tor: ", n_tor));
  lines.push_back(message_line("nfp: ", nfp));
  lines.push_back(message_line("iota: ", iota));
  fatal(std::move(lines), failure_kind::input);
}

// Stellarator symmetry means B(theta, phi) = B(-theta, -phi); the field line
// through the origin over one period and its mirror image sample both.
double estimate_symmetry_violation(const field_t& field, double iota, double nfp) {
  std::array<double, symmetry_samples> phi{};
  linspace(0.0, two_pi / nfp, symmetry_samples, phi);
  double largest = nan;
  for (const double p : phi) {
    const double theta = iota * p;
    const double b_plus = field.compute_b_mod(theta, p);
    const double b_minus = field.compute_b_mod(-theta, -p);
    const double violation = std::abs(b_plus - b_minus) / b_plus;
    if (!std::isnan(violation) && (std::isnan(largest) || violation > largest)) largest = violation;
  }
  return largest;
}

// ---------------------------------------------------------------------------
// Flock construction

void make_flock_of_fieldlines(flock_of_fieldlines_t& flock, std::int32_t max_n_fieldlines, double iota,
                              const field_t& field, double m_pol, double n_tor, double nfp, bool* split_maxima,
                              std::int32_t threads, std::span<const double> maxima_near, flock_method method) {
  std::vector<double> xi_0;
  double rational_iota = 0.0;
  get_labels(max_n_fieldlines, iota, m_pol, n_tor, nfp, xi_0, rational_iota);
  make_flock_from_labels(flock, xi_0, rational_iota, field, m_pol, n_tor, nfp, split_maxima, threads, maxima_near,
                         method);
}

void make_flock_from_labels(flock_of_fieldlines_t& flock, std::span<const double> xi_0, double iota,
                            const field_t& field, double m_pol, double n_tor, double nfp, bool* split_maxima,
                            std::int32_t threads, std::span<const double> maxima_near, flock_method method) {
  if (split_maxima != nullptr) *split_maxima = false;
  check_if_valid_input(m_pol, n_tor, nfp, iota);

  const std::size_t n = xi_0.size();
  if (!maxima_near.empty() && maxima_near.size() != 2 * n) {
    fatal({message_line("maxima_near must hold two values per field line"),
           message_line("field lines: ", static_cast<std::int32_t>(n)),
           message_line("values: ", static_cast<std::int32_t>(maxima_near.size()))});
  }
  flock.fieldlines.assign(n, fieldline_t{});
  flock.iota = iota;
  flock.m_pol = m_pol;
  flock.n_tor = n_tor;
  flock.nfp = nfp;
  for (std::size_t k = 0; k < n; ++k) {
    flock.fieldlines[k].xi_0 = xi_0[k];
    flock.fieldlines[k].iota = iota;
  }

  const field_tests tests = test_field(field, iota, m_pol, n_tor, nfp, threads);

  // A field that breaks stellarator symmetry beyond its own accuracy is not
  // the kind of field the construction assumes. NaN fails the test too.
  const double violation = tests.symmetry_violation;
  if (!(violation <= field.rel_accuracy_b())) {
    sanity_check_failed({message_line("error: provided field violates stellarator symmetry too strongly!"),
                         message_line("symmetry violation (max|B(theta, phi) - B(-theta, -phi)|/B): ", violation)});
  }

  // The lines start on the minimum contour through the origin; the origin
  // must therefore be the minimum. The check's own lines travel with ours.
  if (tests.origin_failure) reissue_fatal_error(*tests.origin_failure);
  std::vector<std::string> origin_lines;
  if (origin_not_minimum(tests.origin, violation, &origin_lines)) {
    origin_lines.push_back(message_line("error: The origin of the IDEAL omnigenous configuration"));
    origin_lines.push_back(message_line("(theta=phi=0) must be a global and local minimum!"));
    origin_lines.push_back(message_line("Origin of provided field suggests that this is not the case!"));
    sanity_check_failed(std::move(origin_lines));
  }

  // The minimum contour M*theta - N*phi = 0, parametrised by the label.
  for (fieldline_t& fieldline : flock.fieldlines) {
    fieldline.theta_0 = fieldline.xi_0 * n_tor / nfp;
    fieldline.phi_0 = fieldline.xi_0 * m_pol / nfp;
  }
  flock.iota_p = calc_iota_p(iota, m_pol, n_tor, nfp);

  // The contour phase changes by 3pi/2 on either side of phi_0 within the
  // search interval: past the neighbouring maximum contours (at a phase of pi)
  // on both sides, short of the next minimum contour beyond them.
  const double half_width = (3.0 * pi / 2.0) / std::abs(n_tor - iota * m_pol);
  // One flag per line, each written by its own line only.
  std::vector<char> split_lines(n, 0);
  parallel_for(n, threads, [&](std::size_t k) {
    check_for_interrupt();
    std::optional<std::array<double, 2>> near;
    if (!maxima_near.empty()) near = std::array<double, 2>{maxima_near[2 * k], maxima_near[2 * k + 1]};
    const bool split =
        find_bounding_maxima(field, flock.fieldlines[k], half_width, violation, near, method.contending_maxima);
    split_lines[k] = split ? 1 : 0;
  });
  if (std::find(split_lines.begin(), split_lines.end(), 1) != split_lines.end()) {
    warn_split_maxima();
    if (split_maxima != nullptr) *split_maxima = true;
  }

  // The boundary between trapped and passing particles: the pitch that just
  // reflects at the largest maximum of the surface.
  flock.eta_b = eta_b_numerator / get_global_b_max(flock);
  for (fieldline_t& fieldline : flock.fieldlines) fieldline.eta_b = flock.eta_b;

  const bool on_nodes = method.quadrature == line_quadrature::fixed_nodes;
  flock.node_sets.assign(on_nodes ? n : 0, line_nodes{});
  parallel_for(n, threads, [&](std::size_t k) {
    check_for_interrupt();
    if (on_nodes) {
      flock.node_sets[k] = calc_fieldline_integrals_on_nodes(field, flock.fieldlines[k]);
    } else {
      calc_fieldline_integrals(field, flock.fieldlines[k]);
    }
  });

  for (fieldline_t& fieldline : flock.fieldlines) fieldline.delta_eta = 1.0 / fieldline.b_max[0] - flock.eta_b;

  // In Boozer coordinates dl/B = (B_phi + iota*B_theta)/B^2 dphi along a
  // line, so this factor turns the integrals over phi into integrals over the
  // length of the line. It must be positive (NaN is not).
  const covariant_components covariant = field.get_covariant_components();
  const double covariant_factor = covariant.b_phi + iota * covariant.b_theta;
  if (!(covariant_factor > machine_epsilon)) {
    fatal({message_line("error: covariant factor B_phi + iota*B_theta must be positive."),
           message_line("B_phi_covariant = ", covariant.b_phi), message_line("B_theta_covariant = ", covariant.b_theta),
           message_line("iota = ", iota)},
          failure_kind::input);
  }

  // i_ref is the square of the harmonic mean of the sqrt(I_k); each line's
  // delta_aspect_ratio is the relative deviation of sqrt(i_ref/I_k) from 1.
  std::vector<double> bounce_integrals(n);
  double inverse_root_sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    bounce_integrals[k] = covariant_factor * flock.fieldlines[k].integral_lambda_b_over_b_squared;
    inverse_root_sum += std::pow(bounce_integrals[k], -0.5);
  }
  const double mean = static_cast<double>(n) / inverse_root_sum;
  flock.i_ref = mean * mean;
  for (std::size_t k = 0; k < n; ++k) {
    flock.fieldlines[k].delta_aspect_ratio = std::sqrt(flock.i_ref / bounce_integrals[k]) - 1.0;
  }
}

}  // namespace mivo
