// Local and global extrema of a function of one variable on an interval.
//
// The local search scans a dense grid, then refines every candidate on
// 11-point grids until the function values around it can no longer be told
// apart or the bracket reaches the resolution of double precision. The width
// of the last bracket is the error estimate of the position.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "utils/utils.h"

namespace mivo {

// A sampled function fills y[i] with the function value at x[i]; one call
// evaluates a whole grid. x and y have the same length.
using sampled_function_ref = function_ref<void(std::span<const double> x, std::span<double> y)>;

// Positions of the local maxima of func inside interval = {start, end}, in
// order of the scan, one per candidate of the coarse scan (a plateau gives one
// per grid point). When errors is given it is resized to the number of maxima
// and receives the error estimates. A function without interior maxima gives
// an empty list. A NaN position or error is a fatal error. The caller's
// floating-point exception flags are left as they were.
std::vector<double> find_local_maxima(sampled_function_ref func, std::array<double, 2> interval,
                                      std::vector<double>* errors = nullptr);

// The same for the local minima (the maxima of -func).
std::vector<double> find_local_minima(sampled_function_ref func, std::array<double, 2> interval,
                                      std::vector<double>* errors = nullptr);

// {position of the largest sample, position of the smallest sample} of func
// on an equidistant grid over interval, the first on ties, NaN samples
// skipped. The grid has int(|end - start|/resolution) + 2 points when a
// resolution is given, 1000 otherwise. No refinement: the accuracy is the step.
std::array<double, 2> find_global_extrema(sampled_function_ref func, std::array<double, 2> interval,
                                          std::optional<double> resolution = std::nullopt);

// The coarse scan of find_local_maxima: the grid over the interval, the
// values there and the indices (into x) of the candidates, every interior
// point not below either neighbour.
struct maxima_scan {
  std::vector<double> x, y;
  std::vector<std::size_t> candidates;
};
maxima_scan scan_for_local_maxima(sampled_function_ref func, std::array<double, 2> interval,
                                  std::size_t points = 1001);

// A maximum placed within [position - error, position + error].
struct refined_maximum {
  double position;
  double error;
};

// The refinement of find_local_maxima: the bracket [a, b] shrunk on 11-point
// grids until the values around the best point cannot be told apart.
refined_maximum refine_maximum_on_grid(sampled_function_ref func, double a, double b);

// The refinement by derivative steps: the root of the derivative in [a, b]
// by false position (the Illinois variant, which shrinks the bracket from
// both sides), until the bracket is at most `resolution` wide. Superlinear:
// about ten derivatives instead of about two hundred values on the grids.
// The error is the width of the last bracket, which holds the root. Nothing
// when the derivative does not fall from positive at a to negative at b.
std::optional<refined_maximum> refine_maximum_by_derivative(function_ref<double(double)> derivative, double a,
                                                            double b, double resolution);

// True when y1 and y2 agree to within 2^-51 absolute: at the edge of a
// refinement grid the maximum cannot be placed more precisely.
bool cannot_resolve_at_edge(double y1, double y2);

// True when y1 or y3 agrees with the middle value y2 to within 2^-51.
bool cannot_resolve(double y1, double y2, double y3);

}  // namespace mivo
