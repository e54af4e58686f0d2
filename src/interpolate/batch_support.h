// Pieces shared by the batch splines in one and three dimensions: the Horner
// scheme with derivatives over one coefficient column, compile-time loops,
// and the checks every constructor and evaluator runs once per call.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"

namespace mivo::detail {

// k (k-1) ... (k-d+1): the factor that the d-th derivative puts on t^k.
constexpr double falling_factorial(int k, int d) {
  double f = 1.0;
  for (int m = 0; m < d; ++m) f *= k - m;
  return f;
}

// W polynomials at once, p_w(t) = sum_{k=0..O} c[k*stride + w] t^k for
// w = 0 .. W-1 (W quantities that lie side by side), and their derivatives:
// out[d][w] = p_w^(d)(t) for d = 0 .. min(count, D). Each derivative is its
// own Horner scheme from the top power down, with the factor k(k-1)..(k-d+1)
// on power k, so the d-th derivative costs O - d multiply-adds per
// polynomial; the innermost loop runs over the W contiguous quantities.
// `stride` may be a std::integral_constant, which lets the compiler fold the
// index arithmetic. All loop bounds are compile-time constants once inlined,
// so the schemes unroll completely (hence the forced inlining).
template <int O, int D>
struct derivative_factors {
  // value[d][k] = falling_factorial(k, d), a table so that a loop the
  // compiler does not unroll still reads each factor with one load.
  static constexpr auto value = [] {
    std::array<std::array<double, O + 1>, D + 1> table{};
    for (int d = 0; d <= D; ++d) {
      for (int k = 0; k <= O; ++k) table[d][k] = falling_factorial(k, d);
    }
    return table;
  }();
};

template <int O, int D, int W, class Stride>
[[gnu::always_inline]] inline void horner_derivatives(const double* c, Stride stride, double t,
                                                      double (*out)[W], int count = D) {
  constexpr auto& factor = derivative_factors<O, D>::value;
#pragma GCC unroll 4
  for (int d = 0; d <= D && d <= count; ++d) {
    if (d > O) {
      for (int w = 0; w < W; ++w) out[d][w] = 0.0;
      continue;
    }
    double r[W];
    for (int w = 0; w < W; ++w) r[w] = factor[d][O] * c[O * stride + w];
#pragma GCC unroll 6
    for (int k = O - 1; k >= d; --k) {
      for (int w = 0; w < W; ++w) r[w] = r[w] * t + factor[d][k] * c[k * stride + w];
    }
    for (int w = 0; w < W; ++w) out[d][w] = r[w];
  }
}

// Quantities evaluated together by the batch evaluators: a chunk of
// `quantity_chunk` where the record holds that many, single quantities for
// the rest. The chunk's partial sums live on the stack, so the scratch of an
// evaluation does not depend on the number of quantities.
inline constexpr int quantity_chunk = 4;

// Calls f(q, width) over the quantities 0 .. nq-1 in chunks, with width a
// std::integral_constant: quantity_chunk while a full chunk remains, then 1.
template <class F>
inline void for_each_quantity_chunk(std::size_t nq, F&& f) {
  std::size_t q = 0;
  for (; q + quantity_chunk <= nq; q += quantity_chunk) {
    f(q, std::integral_constant<int, quantity_chunk>{});
  }
  for (; q < nq; ++q) f(q, std::integral_constant<int, 1>{});
}

// "<name>: <text>" as the text of a stop.
[[noreturn]] inline void stop_in(const char* name, const std::string& text) {
  stop(std::string(name) + ": " + text);
}

// a*b in size_t; false when it overflows.
inline bool multiply_into(std::size_t& a, std::size_t b) { return !__builtin_mul_overflow(a, b, &a); }

// A zeroed vector of `count` doubles; an allocation failure stops with
// "<name>: Allocation failed for <what>".
inline std::vector<double> allocate_or_stop(const char* name, const char* what,
                                            std::size_t count) {
  try {
    return std::vector<double>(count, 0.0);
  } catch (const std::bad_alloc&) {
    stop_in(name, std::string("Allocation failed for ") + what);
  }
}

template <std::size_t D>
std::size_t batch_coefficient_count(const std::int32_t* order, const std::int32_t* num_points,
                                    std::int32_t num_quantities);

// The coefficient array of a batch record of this shape, zeroed or (as an
// overwrite_vector) uninitialised; a size that overflows or a failed
// allocation stops with "<name>: Allocation failed for coeff".
template <std::size_t D, class Vector = std::vector<double>>
Vector allocate_coefficients(const char* name, const std::int32_t* order, const std::int32_t* num_points,
                             std::int32_t num_quantities) {
  const std::size_t count = batch_coefficient_count<D>(order, num_points, num_quantities);
  if (count == 0) stop_in(name, "Allocation failed for coeff");
  try {
    return Vector(count);
  } catch (const std::bad_alloc&) {
    stop_in(name, "Allocation failed for coeff");
  }
}

// An output of a single-point or many-point evaluator must hold `needed`
// values: nothing is written past what the caller passed.
inline void check_output(const char* name, const char* what, std::span<double> out,
                         std::size_t needed) {
  if (out.size() < needed) {
    stop_in(name, std::string("output ") + what + " holds " + std::to_string(out.size()) +
                      " values, needs " + std::to_string(needed));
  }
}

// Number of coefficients of a batch record with these orders, point counts
// and quantities, or 0 when the shape is not a valid one or its size overflows.
template <std::size_t D>
std::size_t batch_coefficient_count(const std::int32_t* order, const std::int32_t* num_points,
                                    std::int32_t num_quantities) {
  if (num_quantities < 1) return 0;
  std::size_t count = static_cast<std::size_t>(num_quantities);
  for (std::size_t j = 0; j < D; ++j) {
    if (order[j] < 3 || order[j] > 5 || num_points[j] < 2) return 0;
    if (!multiply_into(count, static_cast<std::size_t>(order[j]) + 1) ||
        !multiply_into(count, static_cast<std::size_t>(num_points[j]))) {
      return 0;
    }
  }
  return count;
}

// Evaluating a record without coefficients, or whose fields do not describe
// its coefficient array (filled by hand), would read outside the array.
template <std::size_t D>
void check_batch_record(const char* name, const std::int32_t* order,
                        const std::int32_t* num_points, std::int32_t num_quantities,
                        std::size_t coeff_size) {
  if (coeff_size == 0) stop_in(name, "spline has no coefficients (construct it first)");
  if (batch_coefficient_count<D>(order, num_points, num_quantities) != coeff_size) {
    stop_in(name, "spline's orders, point counts and quantities do not match its coefficients");
  }
}

// The texts of the three basic construction checks, which differ between the
// constructors, and which point rule applies: the one the builders need
// (`spline_min_points`), or the stricter one of the line-builder form (order
// plus one points for quartics and quintics, periodic or not).
struct construction_rules {
  const char* too_few_points;
  const char* too_few_quantities;
  const char* bad_order;
  bool line_builder_points;
};

// Checks, in this order: every n_j >= 2, nq >= 1, every order 3..5, then per
// dimension the points its order needs, a finite step different from zero,
// and finally a sample array of exactly prod(n_j)*nq values. All before the
// record is touched, so a failed check leaves it as it was.
template <std::size_t D>
void check_batch_construction(const char* name, const construction_rules& rules,
                              const std::int32_t* num_points, std::int32_t num_quantities,
                              const std::int32_t* order, const bool* periodic,
                              const double* x_min, const double* x_max, std::size_t y_size) {
  for (std::size_t j = 0; j < D; ++j) {
    if (num_points[j] < 2) stop_in(name, rules.too_few_points);
  }
  if (num_quantities < 1) stop_in(name, rules.too_few_quantities);
  for (std::size_t j = 0; j < D; ++j) {
    if (order[j] < 3 || order[j] > 5) stop_in(name, rules.bad_order);
  }
  std::size_t samples = static_cast<std::size_t>(num_quantities);
  for (std::size_t j = 0; j < D; ++j) {
    const std::int32_t needed = rules.line_builder_points && order[j] > 3
                                    ? order[j] + 1
                                    : spline_min_points(order[j], periodic[j]);
    if (num_points[j] < needed) {
      std::string dimension;  // "(j)" where there is more than one
      if (D > 1) dimension.append("(").append(std::to_string(j + 1)).append(")");
      stop_in(name, "Need at least " + std::to_string(needed) + " points for " +
                        (periodic[j] && needed == 3 ? "periodic " : "") + "order" + dimension +
                        "=" + std::to_string(order[j]));
    }
    if (periodic_quartic_undetermined(order[j], periodic[j], num_points[j])) {
      stop_in(name, undetermined_quartic_text(num_points[j]));
    }
    const double h = (x_max[j] - x_min[j]) / (num_points[j] - 1);
    if (!(h != 0.0) || !std::isfinite(h)) {
      stop_in(name, "x_max must differ from x_min, both finite, in every dimension");
    }
    if (!multiply_into(samples, static_cast<std::size_t>(num_points[j]))) samples = 0;
  }
  if (samples != y_size) {
    stop_in(name, "y_batch holds " + std::to_string(y_size) + " values, its extents give " +
                      std::to_string(samples));
  }
}

}  // namespace mivo::detail
