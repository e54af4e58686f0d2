#include "fieldline/line_quadrature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// The 15-point Kronrod rule on [-1, 1]: abscissae x_i (i = 0 .. 6 in pairs
// +-x_i, x_7 = 0 the centre) and weights; the embedded 7-point Gauss rule
// uses x_1, x_3, x_5 and the centre.
constexpr std::array<double, 8> kronrod_x = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851, 0.864864423359769072789712788640926,
    0.741531185599394439863864773280788, 0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.0};
constexpr std::array<double, 8> kronrod_w = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204, 0.104790010322250183839876322541518,
    0.140653259715525918745189590510238, 0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr std::array<double, 4> gauss_w = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                                           0.381830050505118944950369775488975, 0.417959183673469387755102040816327};
constexpr std::size_t rule_points = 15;

// The 15 points of the rule on [-1, 1] in the order nodes are stored: the
// pairs from the outside in, then the centre.
constexpr std::array<double, rule_points> unit_points() {
  std::array<double, rule_points> x{};
  for (std::size_t i = 0; i < 7; ++i) {
    x[2 * i] = -kronrod_x[i];
    x[2 * i + 1] = kronrod_x[i];
  }
  x[14] = 0.0;
  return x;
}
constexpr std::array<double, rule_points> rule_x = unit_points();

// Kronrod and Gauss weights of the stored points (0 for the Gauss rule at
// the points it does not use).
constexpr std::array<double, rule_points> weights(bool gauss) {
  std::array<double, rule_points> w{};
  for (std::size_t i = 0; i < 7; ++i) {
    const double value = gauss ? (i % 2 == 1 ? gauss_w[i / 2] : 0.0) : kronrod_w[i];
    w[2 * i] = value;
    w[2 * i + 1] = value;
  }
  w[14] = gauss ? gauss_w[3] : kronrod_w[7];
  return w;
}
constexpr std::array<double, rule_points> rule_kronrod_w = weights(false);
constexpr std::array<double, rule_points> rule_gauss_w = weights(true);

// One panel [u_low, u_high] of one half of the line, with the probes at its
// nodes and its Kronrod sums and error estimates per probe.
struct panel {
  int half;  // 0: phi = a + u^2, 1: phi = b - u^2
  double u_low, u_high;
  std::vector<double> phi, weight, values;  // values[p*15 + j]
  std::vector<double> sum, error;
};

class panel_builder {
 public:
  panel_builder(line_probe probe, std::span<const probe_tolerance> tolerances, double a, double b)
      : probe_(probe), tolerances_(tolerances), a_(a), b_(b), values_(tolerances.size() * rule_points) {}

  panel make(int half, double u_low, double u_high) {
    panel p{half, u_low, u_high, std::vector<double>(rule_points), std::vector<double>(rule_points), {}, {}, {}};
    const double centre = 0.5 * (u_low + u_high);
    const double half_width = 0.5 * (u_high - u_low);
    for (std::size_t j = 0; j < rule_points; ++j) {
      const double u = centre + half_width * rule_x[j];
      p.phi[j] = half == 0 ? a_ + u * u : b_ - u * u;
      // dphi = 2u du on both halves (the upper one taken in reverse).
      p.weight[j] = rule_kronrod_w[j] * half_width * 2.0 * u;
    }
    probe_(p.phi, values_);
    p.values = values_;
    const std::size_t n_probes = tolerances_.size();
    p.sum.assign(n_probes, 0.0);
    p.error.assign(n_probes, 0.0);
    std::array<double, rule_points> g{};  // the substituted integrand f*2u at the nodes
    for (std::size_t q = 0; q < n_probes; ++q) {
      double kronrod = 0.0, gauss = 0.0;
      for (std::size_t j = 0; j < rule_points; ++j) {
        const double f = values_[q * rule_points + j];
        if (!std::isfinite(f)) {
          fatal({message_line("Error in the line integrals: an integrand is not finite at phi =", p.phi[j]),
                 message_line("integrand", static_cast<std::int64_t>(q + 1), "value", f)});
        }
        g[j] = f * 2.0 * (centre + half_width * rule_x[j]);
        kronrod += rule_kronrod_w[j] * g[j];
        gauss += rule_gauss_w[j] * g[j];
      }
      p.sum[q] = kronrod * half_width;
      p.error[q] = error_estimate(g, kronrod, gauss) * half_width;
    }
    return p;
  }

 private:
  // The error estimate of the integrators of QUADPACK (and of integrate_1d):
  // |K15 - G7| scaled by how much the integrand varies over the panel, so
  // that it falls like the Kronrod sum's own error once the panel resolves
  // the integrand, and never below 50 rounding errors of the sum.
  static double error_estimate(const std::array<double, rule_points>& g, double kronrod, double gauss) {
    const double mean = 0.5 * kronrod;
    double variation = 0.0, magnitude = 0.0;
    for (std::size_t j = 0; j < rule_points; ++j) {
      variation += rule_kronrod_w[j] * std::abs(g[j] - mean);
      magnitude += rule_kronrod_w[j] * std::abs(g[j]);
    }
    double error = std::abs(kronrod - gauss);
    if (variation != 0.0 && error != 0.0) {
      const double ratio = std::min(1.0, 200.0 * error / variation);
      error = variation * ratio * std::sqrt(ratio);  // ratio^1.5
    }
    constexpr double rounding = 50.0 * std::numeric_limits<double>::epsilon();
    return std::max(rounding * magnitude, error);
  }

  line_probe probe_;
  std::span<const probe_tolerance> tolerances_;
  double a_, b_;
  std::vector<double> values_;
};

// The panels of the two halves, each in order of u.
using halves = std::array<std::vector<panel>, 2>;

// The allowed error of every probe, from its integral over both halves; and
// whether the summed estimates are within it. Each half is summed in order
// of u and the two sums added: the same numbers when the halves trade places
// (a line and its mirror image).
struct allowance {
  std::vector<double> allowed;
  bool done = true;
};

allowance allowance_of(const halves& panels, std::span<const probe_tolerance> tolerances) {
  allowance result;
  result.allowed.assign(tolerances.size(), 0.0);
  for (std::size_t q = 0; q < tolerances.size(); ++q) {
    std::array<double, 2> sum{}, error{};
    for (std::size_t half = 0; half < 2; ++half) {
      for (const panel& p : panels[half]) {
        sum[half] += p.sum[q];
        error[half] += p.error[q];
      }
    }
    const double allowed = std::max(tolerances[q].relative * std::abs(sum[0] + sum[1]), tolerances[q].absolute);
    result.allowed[q] = allowed;
    if (error[0] + error[1] > allowed) result.done = false;
  }
  return result;
}

// How far a panel's estimate is from the allowed error: the largest ratio
// over the probes (probes carried along ask nothing).
double error_ratio(const panel& p, const allowance& state) {
  double ratio = 0.0;
  for (std::size_t q = 0; q < state.allowed.size(); ++q) {
    const double allowed = state.allowed[q];
    if (std::isinf(allowed)) continue;
    ratio = std::max(ratio, allowed > 0.0 ? p.error[q] / allowed : (p.error[q] > 0.0 ? HUGE_VAL : 0.0));
  }
  return ratio;
}

// The panels of a round are those within a factor 2 of the worst: nearly
// the order in which a worst-first bisection would take them, but as a set,
// the same whichever half is visited first.
constexpr double round_fraction = 0.5;

line_nodes collect(const halves& panels, std::size_t n_probes) {
  line_nodes nodes;
  nodes.n_probes = n_probes;
  const std::size_t count = panels[0].size() + panels[1].size();
  const std::size_t n = count * rule_points;
  nodes.phi.reserve(n);
  nodes.weight.reserve(n);
  nodes.values.assign(n_probes * n, 0.0);
  std::size_t k = 0;
  for (const std::vector<panel>& half : panels) {
    for (const panel& p : half) {
      nodes.phi.insert(nodes.phi.end(), p.phi.begin(), p.phi.end());
      nodes.weight.insert(nodes.weight.end(), p.weight.begin(), p.weight.end());
      for (std::size_t q = 0; q < n_probes; ++q) {
        std::copy_n(&p.values[q * rule_points], rule_points, &nodes.values[q * n + k * rule_points]);
      }
      ++k;
    }
  }
  return nodes;
}

}  // namespace

std::size_t initial_panels(double length) {
  const double panels = std::ceil(length / initial_panel_length);
  return std::clamp<std::size_t>(std::isfinite(panels) ? static_cast<std::size_t>(std::max(panels, 0.0)) : 2, 2,
                                 max_panels_per_half);
}

double line_nodes::integral(std::size_t p) const {
  const double* f = &values[p * phi.size()];
  double sum = 0.0;
  for (std::size_t k = 0; k < phi.size(); ++k) sum += weight[k] * f[k];
  return sum;
}

void line_nodes::keep_only(std::size_t p) {
  const auto first = values.begin() + static_cast<std::ptrdiff_t>(p * phi.size());
  values = std::vector<double>(first, first + static_cast<std::ptrdiff_t>(phi.size()));
  n_probes = 1;
}

line_nodes build_line_nodes(line_probe probe, std::span<const probe_tolerance> tolerances, double a, double b) {
  if (a > b) fatal({message_line("Error in integrate_1d_substituted: b < a")});
  line_nodes empty;
  empty.n_probes = tolerances.size();
  if (a == b) return empty;
  const double u_max = std::sqrt((b - a) * 0.5);
  panel_builder builder(probe, tolerances, a, b);
  const std::size_t initial = initial_panels(b - a);
  halves panels;
  for (int half = 0; half < 2; ++half) {
    for (std::size_t k = 0; k < initial; ++k) {
      const double low = u_max * static_cast<double>(k) / static_cast<double>(initial);
      const double high =
          k + 1 == initial ? u_max : u_max * static_cast<double>(k + 1) / static_cast<double>(initial);
      panels[static_cast<std::size_t>(half)].push_back(builder.make(half, low, high));
    }
  }
  // Rounds in which every panel within a factor 2 of the worst is bisected:
  // the panels chosen do not depend on an order of visits, so a line and its
  // mirror image get mirrored node sets.
  for (allowance state = allowance_of(panels, tolerances); !state.done;
       state = allowance_of(panels, tolerances)) {
    double worst = 0.0;
    for (const std::vector<panel>& half : panels) {
      for (const panel& p : half) worst = std::max(worst, error_ratio(p, state));
    }
    for (std::size_t half = 0; half < 2; ++half) {
      std::vector<panel> refined;
      for (const panel& p : panels[half]) {
        if (error_ratio(p, state) < round_fraction * worst) {
          refined.push_back(p);
          continue;
        }
        const double middle = 0.5 * (p.u_low + p.u_high);
        refined.push_back(builder.make(p.half, p.u_low, middle));
        refined.push_back(builder.make(p.half, middle, p.u_high));
      }
      if (refined.size() > max_panels_per_half) {
        fatal({message_line("Error in the line integrals: the tolerance is not reached with",
                            static_cast<std::int64_t>(max_panels_per_half), "panels per half of the line"),
               message_line("from phi =", a, "to", b)});
      }
      panels[half] = std::move(refined);
    }
  }
  return collect(panels, tolerances.size());
}

}  // namespace mivo
