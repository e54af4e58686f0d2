// A fixed quadrature node set per field line, shared by the integrals along
// that line.
//
// The integrals along a line run from phi_max(1) = a to phi_max(2) = b, and
// their integrands behave like a square root of the distance to an end where
// B approaches 1/eta. As in integrate_1d_substituted, each half of the line
// is substituted, phi = a + u^2 below the midpoint and phi = b - u^2 above
// it (u in [0, sqrt((b - a)/2)]), which makes that behaviour smooth. Each
// half is cut into panels in u, and every panel carries the 15 nodes of the
// Gauss-Kronrod rule. The panels are chosen once per line:
//
//   1. start from initial_panels(b - a) equal panels per half;
//   2. evaluate a few probe integrands at the nodes of every panel; the
//      error estimate of a panel is that of QUADPACK's integrators (and of
//      integrate_1d): |K15 - G7| of each probe (the 15-point Kronrod sum
//      against the embedded 7-point Gauss sum), scaled by the variation of
//      the integrand over the panel as (200 |K15 - G7|/variation)^1.5;
//   3. while the summed estimate of some probe exceeds its tolerance (the
//      larger of a relative tolerance of its total and an absolute one),
//      bisect, in one round, every panel whose estimate against the
//      tolerances is within a factor 2 of the worst panel's. The rounds
//      visit no panel before another, and the two halves are alike: a line
//      and its mirror image get mirrored node sets, and their integrals
//      agree to rounding.
//
// The result is a node set {phi_k, w_k} (w_k holds the Kronrod weight, the
// panel's half-width and the Jacobian 2u of the substitution), after which
// every integral along the line is the fixed linear functional
//
//   I[f] = sum_k w_k f(B(phi_k), ...),
//
// for any integrand f: the four integrals of a flock line at eta_b, and the
// Shaing-Callen integrals of lambda/B^2 at every eta of a pitch grid
// (vectorised over eta). The node set is a discrete choice made before any
// integral is taken; derivatives of the integrals with respect to the field
// are then derivatives of a fixed sum over nodes (and of the node positions
// through a and b), which is what a reverse-mode gradient differentiates.
//
// The estimate is the one integrate_1d trusts for its tolerance of 1e-6;
// it stays above the error of the Kronrod sum for the smooth integrands
// here, so the integrals are within 1e-6 of the exact ones as the adaptive
// ones are.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "utils/utils.h"

namespace mivo {

// How the integrals over phi along a line are taken: one adaptive integral
// per integrand (integrate_1d_substituted), or sums over the line's fixed
// node set.
enum class line_quadrature { adaptive, fixed_nodes };

// Fills values[p*phi.size() + k] with probe p at phi[k], for every probe.
using line_probe = function_ref<void(std::span<const double> phi, std::span<double> values)>;

// When the panels of a probe are good enough: summed |K15 - G7| at most the
// larger of relative*|integral| and absolute. An infinite relative tolerance
// carries a quantity along (its values at the nodes) without asking anything
// of the panels.
struct probe_tolerance {
  double relative;
  double absolute = 0.0;
};

struct line_nodes {
  std::vector<double> phi;     // the nodes, lower half first, each half from its end inward
  std::vector<double> weight;  // sum_k weight[k]*f(phi[k]) integrates f from a to b
  std::size_t n_probes = 0;
  std::vector<double> values;  // the probes at the nodes: values[p*phi.size() + k]

  std::size_t size() const { return phi.size(); }
  // sum_k weight[k]*probe p at phi[k]: the integral of probe p.
  double integral(std::size_t p) const;
  // Drops every probe but p, which becomes probe 0.
  void keep_only(std::size_t p);
};

// Panels of each half at the start: one per initial_panel_length of the
// line in phi (rad), at least 2. B along a line varies on a scale of a
// fraction of a radian (the field periods and the poloidal turns it
// crosses): panels much longer than that are bisected anyway, and every
// bisection evaluates twice the nodes it keeps.
inline constexpr double initial_panel_length = 0.5;
std::size_t initial_panels(double length);
// Most panels per half: as many subintervals as integrate_1d may use.
inline constexpr std::size_t max_panels_per_half = 500;

// The node set of the line from a to b for the probes with these
// tolerances (one per probe). a = b gives no nodes (every integral 0);
// a > b is fatal, as is a probe value that is not finite and a line whose
// tolerances are not reached within max_panels_per_half panels per half.
line_nodes build_line_nodes(line_probe probe, std::span<const probe_tolerance> tolerances, double a, double b);

}  // namespace mivo
