// Real Fourier transform of samples of a 2*pi-periodic function on an
// equidistant grid that leaves out the end point. A direct sum: the grids of
// the library are small (one point per field line).
#pragma once

#include <span>

namespace mivo {

// Cosine amplitudes a[0 .. N/2] and sine amplitudes b[0 .. N/2] of the N
// samples y on the grid x, such that
//   y(x_j) = a_0 + sum_{k=1}^{N/2} (a_k cos(k x_j) + b_k sin(k x_j)).
// The amplitudes refer to x itself, so a grid that does not start at 0 still
// gives the amplitudes of the function of x. For even N the last mode is the
// Nyquist mode, whose sine part vanishes on the grid. x must pass both grid
// checks below (fatal otherwise); x and y have the same length and a, b at
// least N/2 + 1 elements (the caller's duty).
void real_ft(std::span<const double> x, std::span<const double> y, std::span<double> a, std::span<double> b);

// Returns when all steps of x are equal to the first one to within
// 1e-13*step + 1e-14 (single-precision constants); fatal error otherwise.
void check_is_equidistant(std::span<const double> x);

// Returns when x spans one period 2*pi less one step, to within 1e-13
// relative (single-precision constant); fatal error otherwise.
void check_has_correct_endpoints(std::span<const double> x);

}  // namespace mivo
