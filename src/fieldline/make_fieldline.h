// Construction of a flock of field lines, and the maxima of B that bound each line.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"
#include "fieldline/line_quadrature.h"

namespace mivo {

// Maxima of B found along one field line, in the order of the scan.
struct maxima_t {
  std::int32_t n = 0;             // number of maxima found
  std::vector<double> phi;        // phi of each maximum
  std::vector<double> b;          // B there
  std::vector<double> b_error;    // |dB/dphi| times the phi error
  std::vector<double> phi_error;  // error estimate of each phi
};

// Finds every local maximum of B along the line on the phi interval.
void find_maxima_along_fieldline(const field_t& field, const fieldline_t& fieldline,
                                 std::array<double, 2> interval, maxima_t& maxima);

// Index (from 0) of the masked maximum chosen: among those whose B cannot be
// told apart from the largest within their errors and 2*tol*B, the one
// closest to phi_0. phi.size() when the mask selects no entry. All four
// arrays have the same length (the caller's duty).
std::size_t pick_maximum(std::span<const double> phi, std::span<const double> b, double phi_0,
                         std::span<const double> b_error, double tol, std::span<const bool> mask);

// One maximum below and one above phi_0; fatal when a side has none.
void pick_maximum_on_each_side(const maxima_t& maxima, double phi_0, double tol,
                               std::array<double, 2>& phi_max, std::array<double, 2>& phi_max_error);

// One maximum below and one above phi_0, on each side the one nearest to
// near[side] (the first on ties); fatal when a side has none.
void pick_maximum_near(const maxima_t& maxima, double phi_0, std::array<double, 2> near,
                       std::array<double, 2>& phi_max, std::array<double, 2>& phi_max_error);

// Moves phi_max inward by its errors and sets b_max there.
void nudge_maxima_inward(const field_t& field, fieldline_t& fieldline);

// Largest b_max over all lines and both ends (NaN skipped, NaN when all are);
// the most negative finite double for a flock without lines.
double get_global_b_max(const flock_of_fieldlines_t& flock);

// ---------------------------------------------------------------------------
// Tests of the input and the field before a flock is built

// |x - nearest(x)| > tol, nearest(x) the nearest 32-bit integer (halves away
// from zero). NaN and values outside the 32-bit range are not integers.
bool is_not_integer(double x, double tol);

// Returns when (m_pol, n_tor, nfp, iota) describe supported contours: nfp a
// positive integer, n_tor = 0 with m_pol = 1 or n_tor = nfp with any integer
// m_pol, and m_pol*iota != n_tor. Otherwise prints every failing test and the
// input, then stops.
void check_if_valid_input(double m_pol, double n_tor, double nfp, double iota);

// max |B(theta, phi) - B(-theta, -phi)|/B(theta, phi) over one field period of
// the line theta = iota*phi through the origin (NaN terms skipped, NaN when
// all are NaN): how strongly the field breaks stellarator symmetry.
double estimate_symmetry_violation(const field_t& field, double iota, double nfp);

// ---------------------------------------------------------------------------

// How the lines of a flock are searched and integrated. The defaults are the
// search of find_maxima_along_fieldline (every maximum refined on value
// grids) and one adaptive integral per line integral; contending_maxima
// refines only the maxima that can bound a line, by derivative steps
// (maxima_search.h), and fixed_nodes takes the four integrals of a line on
// one node set (line_quadrature.h), kept in flock.node_sets for the
// Shaing-Callen integrals. The lines then move by less than the tolerance of
// the adaptive integrals (relative 1e-6); the maxima, and so b_max and
// eta_b, by less than 1e-8 rad and a few units of 1e-16 relative.
struct flock_method {
  bool contending_maxima = false;
  line_quadrature quadrature = line_quadrature::adaptive;
};

// Builds the flock: labels from iota and the contour numbers, then the lines,
// their maxima, eta_b, integrals, i_ref and shape quantities. When given,
// *split_maxima tells whether some line had more than two maxima. The maxima
// and integrals of the lines are found on up to `threads` threads; the flock
// is the same bit for bit whatever their number, and a failure is that of the
// first failing line, as in a one-thread run.
//
// maxima_near, when not empty, holds two phi per line in label order (below
// and above phi_0, as phi_max): a line with more than two maxima is bounded
// on each side by the maximum nearest to them instead of by the largest. The
// maxima of a flock on a nearby field given here carry its choice over, so
// that the lines stay bounded by the same maxima while these move
// continuously, where a choice by height would switch between maxima of
// nearly equal B. Fatal when it does not hold two values per line.
void make_flock_of_fieldlines(flock_of_fieldlines_t& flock, std::int32_t max_n_fieldlines, double iota,
                              const field_t& field, double m_pol, double n_tor, double nfp,
                              bool* split_maxima = nullptr, std::int32_t threads = 1,
                              std::span<const double> maxima_near = {}, flock_method method = {});

// Builds the flock for the given labels.
void make_flock_from_labels(flock_of_fieldlines_t& flock, std::span<const double> xi_0, double iota,
                            const field_t& field, double m_pol, double n_tor, double nfp,
                            bool* split_maxima = nullptr, std::int32_t threads = 1,
                            std::span<const double> maxima_near = {}, flock_method method = {});

}  // namespace mivo
