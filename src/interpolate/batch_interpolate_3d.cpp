#include "interpolate/batch_interpolate_3d.h"

#include <cstddef>
#include <string>

#include "interpolate/batch_support.h"
#include "interpolate/batch_threads.h"
#include "interpolate/interpolate.h"
#include "interpolate/spline_build_lines.h"
#include "interpolate/spline_cell.h"
#include "interpolate/spline_coefficients.h"
#include "utils/error_handling.h"

namespace mivo {

namespace {

using detail::stop_in;
using index3 = std::array<std::size_t, 3>;

// ---------------------------------------------------------------------------
// Construction

constexpr detail::construction_rules plain_rules{"Need at least 2 points in each dimension",
                                                 "Need at least 1 quantity",
                                                 "Orders must be between 3 and 5", false};
// The line form uses different stop texts and passes true as the final rule flag to
// check_batch_construction, where the plain form passes false.
constexpr detail::construction_rules line_rules{"Need at least 2 points",
                                                "Need at least 1 quantity",
                                                "Order must be between 3 and 5", true};

// The three grid extents n1, n2, n3; the fourth extent of y_shape is the quantity count and is
// dropped.
std::array<std::int32_t, 3> grid_points(const std::array<std::int32_t, 4>& y_shape) {
  return {y_shape[0], y_shape[1], y_shape[2]};
}

// Thin wrapper that hands the 3D arrays to the shared checker as raw pointers, with y_shape[3] as
// the quantity count and y_size for the sample-count check.
void check_construction(const char* name, const detail::construction_rules& rules,
                        const std::array<double, 3>& x_min, const std::array<double, 3>& x_max,
                        std::size_t y_size, const std::array<std::int32_t, 4>& y_shape,
                        const std::array<std::int32_t, 3>& order,
                        const std::array<bool, 3>& periodic) {
  detail::check_batch_construction<3>(name, rules, y_shape.data(), y_shape[3], order.data(),
                                      periodic.data(), x_min.data(), x_max.data(), y_size);
}

// Writes only the scalar grid fields; callers run it after all checks, so a stop never leaves a
// half-updated record.
void store_grid(SplineBatch3D& spl, const std::array<double, 3>& x_min,
                const std::array<double, 3>& x_max, const std::array<std::int32_t, 4>& y_shape,
                const std::array<std::int32_t, 3>& order, const std::array<bool, 3>& periodic) {
  spl.order = order;
  spl.num_points = grid_points(y_shape);
  spl.periodic = periodic;
  spl.x_min = x_min;
  for (std::size_t j = 0; j < 3; ++j) {
    // h = (x_max - x_min)/(n - 1); for example x from 0 to 2 with n = 5 gives h = 0.5 and
    // inv_h_step = 2.
    spl.h_step[j] = (x_max[j] - x_min[j]) / (y_shape[j] - 1);
    spl.inv_h_step[j] = 1.0 / spl.h_step[j];
    // Rebuilt from h rather than taken as x_max - x_min, so it is exactly (n - 1) times the stored
    // step.
    spl.period[j] = (y_shape[j] - 1) * spl.h_step[j];
  }
  spl.num_quantities = y_shape[3];
}

// Extents of one quantity's coefficients in the single-quantity layout
// (k1, k2, k3, i1, i2, i3): the block of one cell and the number of cells.
struct one_quantity_shape {
  // Coefficients of one cell of one quantity: (order1+1)(order2+1)(order3+1), for example 4*5*6 =
  // 120 for orders (3, 4, 5).
  std::size_t block;
  std::size_t cells;
  std::size_t points;  // samples of one quantity, n1*n2*n3
};

// Block is the product of order+1 over the dimensions, and cells the product of the point counts.
// Each grid node owns one block, so cells and points are the same number.
one_quantity_shape shape_of(const std::array<std::int32_t, 3>& order,
                            const std::array<std::int32_t, 4>& y_shape) {
  // Starts every product at 1; points is copied from cells after the loop.
  one_quantity_shape s{1, 1, 1};
  for (std::size_t j = 0; j < 3; ++j) {
    s.block *= static_cast<std::size_t>(order[j]) + 1;
    s.cells *= static_cast<std::size_t>(y_shape[j]);
  }
  s.points = s.cells;
  return s;
}

// coeff(q, :, cell) = one(:, cell) for every cell: quantity q of the batch
// from the coefficients of one quantity.
void scatter_quantity(const std::vector<double>& one, const one_quantity_shape& s,
                      std::size_t q, std::size_t nq, double* coeff) {
  // Power k of the one-quantity block goes nq entries further than power k-1, because all
  // quantities of one power are contiguous. Example with nq = 3, q = 1, block 64: from[k] of cell
  // c lands at coeff[1 + 192*c + 3*k].
  for (std::size_t cell = 0; cell < s.cells; ++cell) {
    const double* from = one.data() + s.block * cell;
    // Start of quantity q in the cell's batch block of nq*block values.
    double* to = coeff + q + nq * s.block * cell;
    for (std::size_t k = 0; k < s.block; ++k) to[nq * k] = from[k];
  }
}

// The tensor-product splines of every quantity, built where they belong in the
// batch layout coeff(q, k1, k2, k3, i1, i2, i3): the samples into the entries
// of power 0, then along dimension 3, along dimension 2 for every power of
// t3, and along dimension 1 for every power pair (k2, k3), each line with the
// one-dimensional builder of its dimension (the coefficients of
// construct_splines_3d, quantity by quantity). Within a pass the quantities
// and powers run fastest, so consecutive lines share their cells; the lines
// of a pass are spread over the cores.
void build_in_place(const std::array<double, 3>& x_min, const std::array<double, 3>& x_max,
                    std::span<const double> y_batch, const std::array<std::int32_t, 4>& y_shape,
                    const std::array<std::int32_t, 3>& order, const std::array<bool, 3>& periodic,
                    double* coeff) {
  // Extents as size_t, so every offset product below is formed without int overflow.
  const std::array<std::size_t, 3> n = {static_cast<std::size_t>(y_shape[0]), static_cast<std::size_t>(y_shape[1]),
                                        static_cast<std::size_t>(y_shape[2])};
  const std::size_t nq = static_cast<std::size_t>(y_shape[3]);
  const std::array<std::size_t, 3> kn = {static_cast<std::size_t>(order[0]) + 1,
                                         static_cast<std::size_t>(order[1]) + 1,
                                         static_cast<std::size_t>(order[2]) + 1};
  // Strides in the batch array of the powers k_j and of the nodes i_j.
  const std::array<std::ptrdiff_t, 3> k_step = {static_cast<std::ptrdiff_t>(nq),
                                                static_cast<std::ptrdiff_t>(nq * kn[0]),
                                                static_cast<std::ptrdiff_t>(nq * kn[0] * kn[1])};
  // Values per cell in the batch array. Example: nq = 2 and orders (3, 3, 3) give kn = 4 each,
  // k_step = {2, 8, 32} and block = 128, so i_step = {128, 128*n1, 128*n1*n2}.
  const std::size_t block = nq * kn[0] * kn[1] * kn[2];
  // The flat cell index i1 + n1*(i2 + n2*i3) times block is the cell's offset, matching the
  // evaluators' lookup.
  const std::array<std::ptrdiff_t, 3> i_step = {static_cast<std::ptrdiff_t>(block),
                                                static_cast<std::ptrdiff_t>(block * n[0]),
                                                static_cast<std::ptrdiff_t>(block * n[0] * n[1])};

  // The samples, spread over the threads of the passes: for a fresh array
  // this first touches its pages, in parallel.
  const std::size_t points = n[0] * n[1] * n[2];
  // Samples are read as y_batch(i1, i2, i3, q) with the point index fastest and stored as power 0
  // of each quantity in each cell.
  detail::for_each_range(points, 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t cell = first; cell < last; ++cell) {
      for (std::size_t q = 0; q < nq; ++q) coeff[q + block * cell] = y_batch[cell + points * q];
    }
  });
  // One pass builds every line along dimension j (zero-based); running lists the {count, stride}
  // indices that name the lines, and each line starts at the sum of its index times its stride.
  const auto pass = [&](std::size_t j, const std::vector<detail::running_index>& running) {
    const double h = (x_max[j] - x_min[j]) / (y_shape[j] - 1);
    spl_line_builder check(order[j], periodic[j], y_shape[j], h);  // reports before any thread starts
    // The factory runs once per worker and makes that worker its own builder, so no two threads
    // call build on the same builder.
    detail::for_each_line(running, 64, [&] {
      // Each line reads its nodes i_step[j] apart and writes power k of node i at k*k_step[j] +
      // i*i_step[j] from the same start, replacing its power-0 input.
      return [&, builder = spl_line_builder(order[j], periodic[j], y_shape[j], h)](std::ptrdiff_t offset) mutable {
        double* line = coeff + offset;
        // Input and output share the start address: the power-0 entries hold the data and are
        // overwritten with the power-0 coefficients.
        builder.build(line, i_step[j], line, k_step[j], i_step[j]);
      };
    });
  };
  // Along x3, lines over q, i1 and i2 at powers (0, 0, 0). This fills every k3 power.
  pass(2, {{nq, 1}, {n[0], i_step[0]}, {n[1], i_step[1]}});
  // Along x2, lines over q, every k3, i1 and i3, with k1 = k2 = 0. This fills the k2 powers of
  // every k3.
  pass(1, {{nq, 1}, {kn[2], k_step[2]}, {n[0], i_step[0]}, {n[2], i_step[2]}});
  // Along x1, last: lines over q, every (k2, k3), i2 and i3, with k1 = 0. The order x3, x2, x1
  // must hold because each pass reads the powers the previous one wrote.
  pass(0, {{nq, 1}, {kn[1], k_step[1]}, {kn[2], k_step[2]}, {n[1], i_step[1]}, {n[2], i_step[2]}});
}

// One pass of the line-builder form over the coefficients t(k1, k2, k3, i1,
// i2, i3) of one quantity: along dimension j (zero-based) every line whose
// powers in the dimensions before j are still 0 (not yet built) and whose
// powers after j run over all values. The lines are gathered into
// lines(1:n_j, 1:L, 0:order_j), built, and the powers scattered back.
void build_pass(const char* name, std::size_t j, const std::array<std::int32_t, 3>& order,
                const std::array<std::int32_t, 3>& n, const std::array<bool, 3>& periodic,
                const std::array<double, 3>& h, std::vector<double>& t) {
  // Layout of t: powers k1, k2, k3 fastest, then the nodes i1, i2, i3; strides and loop counts are
  // built for that order.
  index3 k_stride{}, i_stride{}, k_count{}, i_count{};
  std::size_t stride = 1;
  for (std::size_t m = 0; m < 3; ++m) {
    k_stride[m] = stride;
    stride *= static_cast<std::size_t>(order[m]) + 1;
    // Only powers of dimensions after j run; those before j and of j itself stay 0. The k1 loop
    // therefore always has count 1.
    k_count[m] = m > j ? static_cast<std::size_t>(order[m]) + 1 : 1;
  }
  for (std::size_t m = 0; m < 3; ++m) {
    i_stride[m] = stride;
    stride *= static_cast<std::size_t>(n[m]);
    // The node of dimension j is the position along the line, so it is not a line index.
    i_count[m] = m == j ? 1 : static_cast<std::size_t>(n[m]);
  }
  // Offsets of the first node of every line.
  std::vector<std::size_t> starts;
  // Example with orders (3, 3, 3), n = (10, 20, 30), j = 1: i_count = {10, 1, 30} and k_count =
  // {1, 1, 4}, giving 1200 line starts.
  for (std::size_t i3 = 0; i3 < i_count[2]; ++i3)
    for (std::size_t i2 = 0; i2 < i_count[1]; ++i2)
      for (std::size_t i1 = 0; i1 < i_count[0]; ++i1)
        for (std::size_t k3 = 0; k3 < k_count[2]; ++k3)
          for (std::size_t k2 = 0; k2 < k_count[1]; ++k2) {
            starts.push_back(i1 * i_stride[0] + i2 * i_stride[1] + i3 * i_stride[2] +
                             k2 * k_stride[1] + k3 * k_stride[2]);
          }

  // Length of each line; with the example above nj = 20 and rows = 4, so the work array holds
  // 20*1200*4 = 96000 values.
  const std::size_t nj = static_cast<std::size_t>(n[j]);
  const std::size_t lines_count = starts.size();
  const std::size_t rows = static_cast<std::size_t>(order[j]) + 1;
  const std::string work_name = "work" + std::to_string(j + 1);
  // The work array is named work1..work3 after the dimension, for the allocation stop text.
  std::vector<double> lines = detail::allocate_or_stop(name, work_name.c_str(), nj * lines_count * rows);
  for (std::size_t l = 0; l < lines_count; ++l) {
    // Gathers the power-0 values of each line into lines(1:nj, l), the leading slice that the
    // in-place builder reads.
    for (std::size_t i = 0; i < nj; ++i) lines[i + nj * l] = t[starts[l] + i * i_stride[j]];
  }
  for (std::size_t l = 0; l < lines_count; ++l) {
    // Builds line l (1-based) of lines_count lines in place, filling its rows 0..order_j in
    // lines(1:nj, l, k).
    spl_build_line_inplace(order[j], periodic[j], n[j], h[j], lines,
                           static_cast<std::int32_t>(lines_count), static_cast<std::int32_t>(l + 1));
  }
  // Scatters back only powers k >= 1; the power-0 entries of t keep the values gathered above.
  for (std::size_t l = 0; l < lines_count; ++l) {
    // Power k of dimension j lies k*k_stride[j] past the line's power-0 entry.
    for (std::size_t k = 1; k < rows; ++k) {
      for (std::size_t i = 0; i < nj; ++i) {
        t[starts[l] + i * i_stride[j] + k * k_stride[j]] = lines[i + nj * (l + lines_count * k)];
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Evaluation
//
// The cell's polynomials of W quantities side by side and their partial
// derivatives: r[d1][d2][d3][w] = d^(d1+d2+d3) S / dx1^d1 dx2^d2 dx3^d3 of
// quantity w of the chunk, for d1+d2+d3 <= D (other entries are not written).
// Nested Horner schemes, innermost over x1: per power pair (k2, k3) the
// x1-polynomial and its D derivatives; per k3 and per x1-derivative d1 the
// x2-polynomial with D-d1 derivatives; finally per (d1, d2) the
// x3-polynomial with D-d1-d2 derivatives. The coefficients are read where
// they stand in the cell block: one power triple of the chunk is W
// contiguous values, `stride` (the number of quantities) apart from the next.

// The x2 and x3 stages on the x1 sums a[k3][k2][d1][w] of one cell, which
// either the x1 stage below has just formed or a slice at fixed x1 holds
// (see slice_batch_splines_3d_x1); both paths run this same code, so their
// results agree bit for bit.
template <int O2, int O3, int D, int W>
struct x2_x3_stages {
  using result = double[D + 1][D + 1][D + 1][W];
  using x1_sums = double[O3 + 1][O2 + 1][D + 1][W];

  // Derivatives up to total order `top` (at most D) are formed; the others
  // are not written.
  [[gnu::always_inline]] static void evaluate(const x1_sums& a, double t2, double t3, result& r,
                                              int top = D) {
    // Distance between consecutive k2 entries of a[k3][k2][d1], so the x2 Horner walks one
    // x1-derivative across all k2.
    constexpr std::integral_constant<std::size_t, (D + 1) * W> a_stride;
    constexpr std::integral_constant<std::size_t, (D + 1) * (D + 1) * W> b_stride;
    // b[k3][d1][d2][w]: the x2-polynomials with their x2 derivatives, one per k3 power and
    // x1-derivative order.
    double b[O3 + 1][D + 1][D + 1][W];
    for (std::size_t k3 = 0; k3 <= O3; ++k3) {
      for (int d1 = 0; d1 <= top; ++d1) {
        // Horner over k2 at t2 yields the x2 derivatives 0..top-d1 of x1-derivative d1, keeping
        // the total order within top.
        detail::horner_derivatives<O2, D, W>(a[k3][0][d1], a_stride, t2, b[k3][d1], top - d1);
      }
    }
    for (int d1 = 0; d1 <= top; ++d1) {
      for (int d2 = 0; d2 <= top - d1; ++d2) {
        // Consecutive k3 entries of b are b_stride apart. This Horner over k3 at t3 finishes
        // r[d1][d2][0..top-d1-d2].
        detail::horner_derivatives<O3, D, W>(b[0][d1][d2], b_stride, t3, r[d1][d2], top - d1 - d2);
      }
    }
  }
};

// The W quantities of one chunk read their coefficients in lockstep; O1..O3 and D are compile-time
// so every loop bound is fixed.
template <int O1, int O2, int O3, int D, int W>
struct cell_kernel {
  static constexpr std::size_t n1 = O1 + 1;
  static constexpr std::size_t n2 = O2 + 1;
  static constexpr std::size_t block = n1 * n2 * (O3 + 1);
  using stages = x2_x3_stages<O2, O3, D, W>;
  using result = typename stages::result;

  // The x1 stage: per power pair (k2, k3) the x1-polynomial at t1 and its D
  // derivatives.
  template <class Stride>
  [[gnu::always_inline]] static void sum_x1(const double* c, Stride stride, double t1,
                                            typename stages::x1_sums& a) {
    // Power pair (k2, k3) starts at stride*n1*(k2 + n2*k3) from the quantity's first value, and k1
    // steps by stride.
    for (std::size_t k3 = 0; k3 <= O3; ++k3) {
      for (std::size_t k2 = 0; k2 <= O2; ++k2) {
        // a[k3][k2][d1][w] receives the x1-polynomial and its derivatives up to D for each
        // quantity of the chunk.
        detail::horner_derivatives<O1, D, W>(c + stride * n1 * (k2 + n2 * k3), stride, t1, a[k3][k2]);
      }
    }
  }

  template <class Stride>
  [[gnu::always_inline]] static void evaluate(const double* c, Stride stride, const double* t,
                                              result& r) {
    typename stages::x1_sums a;
    sum_x1(c, stride, t[0], a);
    stages::evaluate(a, t[1], t[2], r);
  }
};

// Calls emit(q, j, r, w) with the derivatives r[..][..][..][w] of every
// quantity q at every point j of x(3, m). A record of one quantity takes a
// path whose coefficient stride is a compile-time 1.
template <int D, class Emit>
void evaluate_points(const SplineBatch3D& spl, const double* x, std::size_t m, Emit&& emit) {
  // Axes are made once per call, so their setup is shared by all m points.
  detail::axis ax[3];
  for (std::size_t j = 0; j < 3; ++j) {
    ax[j] = detail::make_axis(spl.x_min[j], spl.h_step[j], spl.num_points[j], spl.periodic[j]);
  }
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  const std::size_t n1 = static_cast<std::size_t>(spl.num_points[0]);
  const std::size_t n2 = static_cast<std::size_t>(spl.num_points[1]);
  // Turns the three runtime orders (3..5 each) into compile-time constants, one kernel instance
  // per order triple.
  detail::with_order(spl.order[0], [&](auto o1) {
    detail::with_order(spl.order[1], [&](auto o2) {
      detail::with_order(spl.order[2], [&](auto o3) {
        constexpr int O1 = decltype(o1)::value, O2 = decltype(o2)::value, O3 = decltype(o3)::value;
        constexpr std::size_t block = cell_kernel<O1, O2, O3, D, 1>::block;
        for (std::size_t p = 0; p < m; ++p) {
          double t[3];
          const std::size_t i1 = detail::locate(ax[0], x[3 * p], t[0]);
          const std::size_t i2 = detail::locate(ax[1], x[3 * p + 1], t[1]);
          const std::size_t i3 = detail::locate(ax[2], x[3 * p + 2], t[2]);
          // Cell block start: nq*block values per cell, cell index i1 + n1*(i2 + n2*i3) as laid
          // out by construction.
          const double* cell = spl.coeff.data() + nq * block * (i1 + n1 * (i2 + n2 * i3));
          // With one quantity every coefficient is adjacent, so the kernel gets a constant stride
          // of 1 and the chunk loop is skipped.
          if (nq == 1) {
            using kernel = cell_kernel<O1, O2, O3, D, 1>;
            typename kernel::result r;
            kernel::evaluate(cell, std::integral_constant<std::size_t, 1>{}, t, r);
            emit(0, p, r, 0);
            continue;
          }
          // Splits the nq quantities into chunks whose width is a compile-time value; q is the
          // chunk's first quantity.
          detail::for_each_quantity_chunk(nq, [&](std::size_t q, auto width) {
            using kernel = cell_kernel<O1, O2, O3, D, decltype(width)::value>;
            typename kernel::result r;
            // Offset q selects the chunk's first quantity, and stride nq steps to the next power
            // of the same quantity.
            kernel::evaluate(cell + q, nq, t, r);
            for (int w = 0; w < decltype(width)::value; ++w) emit(q + w, p, r, w);
          });
        }
      });
    });
  });
}

// Checks the record's orders, points and coefficient count via the shared 3D checker, stopping
// with the caller's name.
void check_record(const char* name, const SplineBatch3D& spl) {
  detail::check_batch_record<3>(name, spl.order.data(), spl.num_points.data(),
                                spl.num_quantities, spl.coeff.size());
}

// Output pointers of the derivative evaluators; null where not wanted.
struct outputs {
  double* y = nullptr;
  double* dy = nullptr;
  double* d2y = nullptr;
  double* d2y_rmix = nullptr;
  double* d3y = nullptr;
};

// Writes the derivatives of quantity q at point p into the outputs, index
// (component, q, p) with nq quantities.
template <int D, class Result>
void store(const outputs& out, std::size_t q, std::size_t p, std::size_t nq, const Result& r,
           int w) {
  // Flat index of (q, p): with nq = 4, quantity 2 at point 3 is 14, so its dy starts at 42 and its
  // d2y at 84.
  const std::size_t qp = q + nq * p;
  out.y[qp] = r[0][0][0][w];
  if constexpr (D >= 1) {
    double* dy = out.dy + 3 * qp;
    dy[0] = r[1][0][0][w];
    dy[1] = r[0][1][0][w];
    dy[2] = r[0][0][1][w];
  }
  if constexpr (D >= 2) {
    // Null when the rmix form takes the second derivatives instead; y, dy and d3y are always set
    // when D reaches them.
    if (out.d2y != nullptr) {
      double* d2y = out.d2y + 6 * qp;
      d2y[0] = r[2][0][0][w];
      d2y[1] = r[1][1][0][w];
      d2y[2] = r[1][0][1][w];
      d2y[3] = r[0][2][0][w];
      d2y[4] = r[0][1][1][w];
      d2y[5] = r[0][0][2][w];
    }
    // Only the three second derivatives that involve x1: d2/dx1^2, d2/dx1dx2 and d2/dx1dx3.
    if (out.d2y_rmix != nullptr) {
      double* rmix = out.d2y_rmix + 3 * qp;
      rmix[0] = r[2][0][0][w];
      rmix[1] = r[1][1][0][w];
      rmix[2] = r[1][0][1][w];
    }
  }
  if constexpr (D >= 3) {
    double* d3y = out.d3y + 10 * qp;
    d3y[0] = r[3][0][0][w];
    d3y[1] = r[2][1][0][w];
    d3y[2] = r[2][0][1][w];
    d3y[3] = r[1][2][0][w];
    d3y[4] = r[1][1][1][w];
    d3y[5] = r[1][0][2][w];
    d3y[6] = r[0][3][0][w];
    d3y[7] = r[0][2][1][w];
    d3y[8] = r[0][1][2][w];
    d3y[9] = r[0][0][3][w];
  }
}

// The derivative evaluators for m points of x(3, m): checks, then the kernel.
// Up to derivative order D; with `rmix` the second derivatives go to
// d2y_rmix (those involving x1) instead of d2y.
struct output_spans {
  std::span<double> y{}, dy{}, d2y{}, d2y_rmix{}, d3y{};
};

// Serves both single-point and many-point forms; a std::array x of 3 converts to a span of 3, that
// is m = 1.
template <int D, bool rmix = false>
void evaluate_derivatives(const char* name, const SplineBatch3D& spl, std::span<const double> x,
                          const output_spans& spans) {
  check_record(name, spl);
  // An x length not divisible by 3 cannot be read as x(3, m), so it stops.
  if (x.size() % 3 != 0) stop_in(name, "x must hold 3 coordinates per point");
  const std::size_t m = x.size() / 3;
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  outputs out;
  // Each requested output must hold values*nq*m doubles, for example dy 3*nq*m; a shorter span
  // stops before any value is written.
  auto take = [&](const char* what, std::span<double> s, std::size_t values, double*& to) {
    detail::check_output(name, what, s, values * nq * m);
    to = s.data();
  };
  // Which outputs are checked depends on D and rmix; outputs not taken stay null and store never
  // touches them.
  take("y", spans.y, 1, out.y);
  if constexpr (D >= 1) take("dy", spans.dy, 3, out.dy);
  if constexpr (D >= 2 && rmix) take("d2y_rmix", spans.d2y_rmix, 3, out.d2y_rmix);
  if constexpr (D >= 2 && !rmix) take("d2y", spans.d2y, 6, out.d2y);
  if constexpr (D >= 3) take("d3y", spans.d3y, 10, out.d3y);
  // Each point writes only its own (q, p) entries, so output order does not depend on the chunk
  // order.
  evaluate_points<D>(spl, x.data(), m, [&](std::size_t q, std::size_t p, const auto& r, int w) {
    store<D>(out, q, p, nq, r, w);
  });
}

// The value form into y_batch(first >= nq, m) from x(3, m), with its own texts.
struct many_texts {
  const char* x_rows;
  const char* first_too_small;
  const char* second_mismatch;
};

// The point count comes from x_shape rather than the span length; x and y_batch extents are
// checked against each other first.
void evaluate_many_values(const char* name, const many_texts& texts, const SplineBatch3D& spl,
                          std::span<const double> x, const std::array<std::int32_t, 2>& x_shape,
                          std::span<double> y_batch, const std::array<std::int32_t, 2>& y_shape) {
  check_record(name, spl);
  if (x_shape[0] != 3) stop_in(name, texts.x_rows);
  if (y_shape[0] < spl.num_quantities) stop_in(name, texts.first_too_small);
  if (y_shape[1] != x_shape[1]) stop_in(name, texts.second_mismatch);
  // A negative second extent counts as zero points, so nothing is written.
  const std::size_t m = x_shape[1] > 0 ? static_cast<std::size_t>(x_shape[1]) : 0;
  // x may be longer than 3*m but not shorter.
  if (x.size() / 3 < m) stop_in(name, "x holds fewer points than its extents give");
  const std::size_t leading = static_cast<std::size_t>(y_shape[0]);
  // With m = 0 even an empty y_batch is accepted.
  if (m > 0) detail::check_output(name, "y_batch", y_batch, leading * m);
  double* y = y_batch.data();
  evaluate_points<0>(spl, x.data(), m, [&](std::size_t q, std::size_t p, const auto& r, int w) {
    // Leading extent y_shape[0] may exceed nq; rows nq..leading-1 of each column are left
    // unchanged.
    y[q + leading * p] = r[0][0][0][w];
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void construct_batch_splines_3d(const std::array<double, 3>& x_min,
                                const std::array<double, 3>& x_max,
                                std::span<const double> y_batch,
                                const std::array<std::int32_t, 4>& y_shape,
                                const std::array<std::int32_t, 3>& order,
                                const std::array<bool, 3>& periodic, SplineBatch3D& spl) {
  const char* name = "construct_batch_splines_3d";
  check_construction(name, plain_rules, x_min, x_max, y_batch.size(), y_shape, order, periodic);
  const std::size_t nq = static_cast<std::size_t>(y_shape[3]);
  const one_quantity_shape s = shape_of(order, y_shape);

  // A record rebuilt with the shape it has keeps its coefficient array.
  const bool same_shape = spl.order == order && spl.num_points == grid_points(y_shape) &&
                          spl.num_quantities == y_shape[3] &&
                          spl.coeff.size() == nq * s.block * s.cells;
  // Left empty when the record's array is reused.
  overwrite_vector fresh;
  if (!same_shape) {
    fresh = detail::allocate_coefficients<3, overwrite_vector>(name, order.data(), y_shape.data(), y_shape[3]);
  }
  // On a reshaped build, the new coefficients go into fresh, and the record keeps its old array
  // until all of them are built.
  double* coeff = same_shape ? spl.coeff.data() : fresh.data();
  // With same_shape the existing coefficients are overwritten in place.
  build_in_place(x_min, x_max, y_batch, y_shape, order, periodic, coeff);
  store_grid(spl, x_min, x_max, y_shape, order, periodic);
  // Moved in last, after store_grid, so the scalar fields and the coefficients change together.
  if (!same_shape) spl.coeff = std::move(fresh);
}

void construct_batch_splines_3d_resident(const std::array<double, 3>& x_min,
                                         const std::array<double, 3>& x_max,
                                         std::span<const double> y_batch,
                                         const std::array<std::int32_t, 4>& y_shape,
                                         const std::array<std::ptrdiff_t, 4>& y_strides,
                                         const std::array<std::int32_t, 3>& order,
                                         const std::array<bool, 3>& periodic, SplineBatch3D& spl) {
  const char* name = "construct_batch_splines_3d_resident";
  // Count of logical elements and the largest offset the strides reach; the copy reads nothing
  // beyond that offset.
  std::size_t count = 1;
  std::size_t last = 0;  // offset of the last element
  for (std::size_t d = 0; d < 4; ++d) {
    if (y_shape[d] < 0 || y_strides[d] < 0) stop_in(name, "extents and strides must not be negative");
    count *= static_cast<std::size_t>(y_shape[d]);
    // Highest offset is the sum of (extent-1)*stride. Example: shape (2, 3, 4, 5) with strides (1,
    // 2, 6, 24) gives 1 + 4 + 18 + 96 = 119, so y_batch needs at least 120 values.
    if (y_shape[d] > 0) last += static_cast<std::size_t>(y_shape[d] - 1) * static_cast<std::size_t>(y_strides[d]);
  }
  // With a zero extent nothing is read, so the size is not checked; construct_batch_splines_3d
  // then checks the extents.
  if (count > 0 && last >= y_batch.size()) {
    stop_in(name, "y_batch is smaller than its extents and strides reach");
  }
  std::vector<double> plain = detail::allocate_or_stop(name, "y_batch copy", count);
  // Gathers the strided samples into the dense (n1, n2, n3, nq) order that
  // construct_batch_splines_3d expects.
  for (std::size_t flat = 0; flat < count; ++flat) {
    std::size_t rest = flat, offset = 0;
    for (std::size_t d = 0; d < 4; ++d) {
      const std::size_t extent = static_cast<std::size_t>(y_shape[d]);
      // Splits the flat index into (i1, i2, i3, q) digits, first dimension fastest, and adds each
      // digit times its stride.
      offset += (rest % extent) * static_cast<std::size_t>(y_strides[d]);
      rest /= extent;
    }
    plain[flat] = y_batch[offset];
  }
  // All checks, texts and grid storage are those of the plain form, under the plain form's
  // procedure name.
  construct_batch_splines_3d(x_min, x_max, plain, y_shape, order, periodic, spl);
}

void construct_batch_splines_3d_lines(const std::array<double, 3>& x_min,
                                      const std::array<double, 3>& x_max,
                                      std::span<const double> y_batch,
                                      const std::array<std::int32_t, 4>& y_shape,
                                      const std::array<std::int32_t, 3>& order,
                                      const std::array<bool, 3>& periodic, SplineBatch3D& spl) {
  const char* name = "construct_batch_splines_3d_lines";
  check_construction(name, line_rules, x_min, x_max, y_batch.size(), y_shape, order, periodic);
  const std::size_t nq = static_cast<std::size_t>(y_shape[3]);
  const one_quantity_shape s = shape_of(order, y_shape);
  // Always a fresh array, unlike the plain form, which can reuse it.
  overwrite_vector coeff =
      detail::allocate_coefficients<3, overwrite_vector>(name, order.data(), y_shape.data(), y_shape[3]);
  std::array<double, 3> h{};
  for (std::size_t j = 0; j < 3; ++j) h[j] = (x_max[j] - x_min[j]) / (y_shape[j] - 1);

  // Work array of one quantity in the single-quantity layout (k1, k2, k3, i1, i2, i3), reused for
  // every quantity.
  std::vector<double> one = detail::allocate_or_stop(name, "temp_coeff", s.block * s.cells);
  for (std::size_t q = 0; q < nq; ++q) {
    // Cleared for each quantity so no power of the previous quantity remains in the entries the
    // passes do not write.
    std::fill(one.begin(), one.end(), 0.0);
    // Power 0 of each cell gets the sample of quantity q at that node.
    for (std::size_t cell = 0; cell < s.cells; ++cell) one[s.block * cell] = y_batch[cell + s.points * q];
    // j runs 2, 1, 0, the same dimension order as build_in_place.
    for (std::size_t j = 3; j-- > 0;) build_pass(name, j, order, grid_points(y_shape), periodic, h, one);
    // Copies the finished quantity into its interleaved place in the batch array.
    scatter_quantity(one, s, q, nq, coeff.data());
  }
  store_grid(spl, x_min, x_max, y_shape, order, periodic);
  spl.coeff = std::move(coeff);
}

// Swapping with an empty array leaves the record with no coefficients; the scalar grid fields keep
// their values.
void destroy_batch_splines_3d(SplineBatch3D& spl) { overwrite_vector().swap(spl.coeff); }

// ---------------------------------------------------------------------------
// Single point

void evaluate_batch_splines_3d(const SplineBatch3D& spl, const std::array<double, 3>& x,
                               std::span<double> y) {
  // Single point as m = 1: y needs nq values.
  evaluate_derivatives<0>("evaluate_batch_splines_3d", spl, x, {.y = y});
}

void evaluate_batch_splines_3d_der(const SplineBatch3D& spl, const std::array<double, 3>& x,
                                   std::span<double> y, std::span<double> dy) {
  evaluate_derivatives<1>("evaluate_batch_splines_3d_der", spl, x, {.y = y, .dy = dy});
}

void evaluate_batch_splines_3d_der2(const SplineBatch3D& spl, const std::array<double, 3>& x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y) {
  evaluate_derivatives<2>("evaluate_batch_splines_3d_der2", spl, x,
                          {.y = y, .dy = dy, .d2y = d2y});
}

// Output d2y_rmix(3, nq) holds only the three second derivatives that involve x1.
void evaluate_batch_splines_3d_der2_rmix(const SplineBatch3D& spl,
                                         const std::array<double, 3>& x, std::span<double> y,
                                         std::span<double> dy, std::span<double> d2y_rmix) {
  const char* name = "evaluate_batch_splines_3d_der2_rmix";
  // The output is d2y_rmix(3, nq): anything shorter cannot have first extent 3.
  if (spl.num_quantities > 0 &&
      d2y_rmix.size() < 3 * static_cast<std::size_t>(spl.num_quantities)) {
    stop_in(name, "d2y_batch_rmix first dim must be 3");
  }
  // The rmix flag routes the second derivatives to d2y_rmix, and d2y stays unused.
  evaluate_derivatives<2, true>(name, spl, x, {.y = y, .dy = dy, .d2y_rmix = d2y_rmix});
}

void evaluate_batch_splines_3d_der3(const SplineBatch3D& spl, const std::array<double, 3>& x,
                                    std::span<double> y, std::span<double> dy,
                                    std::span<double> d2y, std::span<double> d3y) {
  evaluate_derivatives<3>("evaluate_batch_splines_3d_der3", spl, x,
                          {.y = y, .dy = dy, .d2y = d2y, .d3y = d3y});
}

// ---------------------------------------------------------------------------
// Many points

void evaluate_batch_splines_3d_many(const SplineBatch3D& spl, std::span<const double> x,
                                    const std::array<std::int32_t, 2>& x_shape,
                                    std::span<double> y_batch,
                                    const std::array<std::int32_t, 2>& y_shape) {
  // Same path as the resident form; only the stop texts and the procedure name differ.
  evaluate_many_values("evaluate_batch_splines_3d_many",
                       {"First dimension of x must be 3", "First dimension too small",
                        "y_batch second dim mismatch"},
                       spl, x, x_shape, y_batch, y_shape);
}

void evaluate_batch_splines_3d_many_resident(const SplineBatch3D& spl, std::span<const double> x,
                                             const std::array<std::int32_t, 2>& x_shape,
                                             std::span<double> y_batch,
                                             const std::array<std::int32_t, 2>& y_shape) {
  evaluate_many_values("evaluate_batch_splines_3d_many_resident",
                       {"x first dim must be 3", "y_batch dim1 too small", "y_batch dim2 mismatch"},
                       spl, x, x_shape, y_batch, y_shape);
}

void evaluate_batch_splines_3d_many_der(const SplineBatch3D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy) {
  evaluate_derivatives<1>("evaluate_batch_splines_3d_many_der", spl, x, {.y = y, .dy = dy});
}

void evaluate_batch_splines_3d_many_der2(const SplineBatch3D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y) {
  evaluate_derivatives<2>("evaluate_batch_splines_3d_many_der2", spl, x,
                          {.y = y, .dy = dy, .d2y = d2y});
}

// ---------------------------------------------------------------------------
// Slices at fixed x1

namespace {

// The sums of one slice cell: those of the first-derivative evaluators,
// whose layout the slice keeps, quantity after quantity.
template <int O2, int O3>
using slice_stages = x2_x3_stages<O2, O3, 1, 1>;

// Doubles per slice cell and quantity: (O3+1)(O2+1)*2, for example 32 for orders (3, 3).
template <int O2, int O3>
constexpr std::size_t slice_block = sizeof(typename slice_stages<O2, O3>::x1_sums) / sizeof(double);

// Derivatives of quantity q of the slice at (x2, x3) up to total order top.
template <int O2, int O3>
void evaluate_slice_cell(const SplineBatch3DSlice& slice, std::size_t q, double x2, double x3, int top,
                         typename slice_stages<O2, O3>::result& r) {
  // Cells in x2 and x3 are found on the slice's own axes, which were copied from the record at cut
  // time.
  double t2 = 0.0, t3 = 0.0;
  const std::size_t i2 = detail::locate(slice.axes[0], x2, t2);
  const std::size_t i3 = detail::locate(slice.axes[1], x3, t3);
  // Cells per x2 row of the sums, taken from the axis; the cut stores n2-1 cells per row.
  const std::size_t cells2 = static_cast<std::size_t>(slice.axes[0].last_cell) + 1;
  const std::size_t nq = static_cast<std::size_t>(slice.num_quantities);
  // Sums are laid out per quantity fastest, then cell (i2, i3): block*(q + nq*(i2 + cells2*i3)).
  const double* sums = slice.sums.data() + slice_block<O2, O3> * (q + nq * (i2 + cells2 * i3));
  // Reads the flat block as the x1_sums array the stages expect; the layout is the same one sum_x1
  // writes.
  slice_stages<O2, O3>::evaluate(*reinterpret_cast<const typename slice_stages<O2, O3>::x1_sums*>(sums), t2,
                                 t3, r, top);
}

template <class F>
void with_slice_orders(const SplineBatch3DSlice& slice, F&& f) {
  detail::with_order(slice.order[0], [&](auto o2) {
    detail::with_order(slice.order[1], [&](auto o3) { f(o2, o3); });
  });
}

void check_slice_quantity(const char* name, const SplineBatch3DSlice& slice, std::size_t q) {
  // An empty slice stops here; a default slice or one released by its owner has no sums.
  if (slice.sums.empty()) stop_in(name, "slice has no sums (cut it from a spline first)");
  if (q >= static_cast<std::size_t>(slice.num_quantities)) stop_in(name, "quantity index out of range");
}

}  // namespace

// Evaluates the x1 stage once at x1 for every (i2, i3) cell, so later slice evaluations run only
// the x2 and x3 stages.
void slice_batch_splines_3d_x1(const SplineBatch3D& spl, double x1, SplineBatch3DSlice& slice,
                               std::int32_t leading_quantities) {
  const char* name = "slice_batch_splines_3d_x1";
  check_record(name, spl);
  // Only the first leading_quantities quantities are kept; zero or a negative value keeps all of
  // them.
  if (leading_quantities > spl.num_quantities) stop_in(name, "the spline holds fewer quantities");
  const detail::axis ax1 = detail::make_axis(spl.x_min[0], spl.h_step[0], spl.num_points[0], spl.periodic[0]);
  double t1 = 0.0;
  const std::size_t i1 = detail::locate(ax1, x1, t1);
  SplineBatch3DSlice cut;
  cut.order = {spl.order[1], spl.order[2]};
  // The slice's quantity count is the kept count, which sets the stride of its sums.
  cut.num_quantities = leading_quantities > 0 ? leading_quantities : spl.num_quantities;
  cut.x1 = x1;
  for (std::size_t j = 0; j < 2; ++j) {
    cut.axes[j] = detail::make_axis(spl.x_min[j + 1], spl.h_step[j + 1], spl.num_points[j + 1], spl.periodic[j + 1]);
  }
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  const std::size_t kept = static_cast<std::size_t>(cut.num_quantities);
  const std::size_t n1 = static_cast<std::size_t>(spl.num_points[0]);
  const std::size_t n2 = static_cast<std::size_t>(spl.num_points[1]);
  // One cell fewer than nodes in x2 and x3: only cells between two nodes are cut.
  const std::size_t cells2 = n2 - 1;
  const std::size_t cells3 = static_cast<std::size_t>(spl.num_points[2]) - 1;
  detail::with_order(spl.order[0], [&](auto o1) {
    with_slice_orders(cut, [&](auto o2, auto o3) {
      constexpr int O1 = decltype(o1)::value, O2 = decltype(o2)::value, O3 = decltype(o3)::value;
      using kernel = cell_kernel<O1, O2, O3, 1, 1>;
      constexpr std::size_t block = slice_block<O2, O3>;
      // Sized inside the order dispatch because the block depends on the compile-time orders.
      cut.sums.resize(block * kept * cells2 * cells3);
      for (std::size_t i3 = 0; i3 < cells3; ++i3) {
        for (std::size_t i2 = 0; i2 < cells2; ++i2) {
          // The x1 cell i1 is fixed; the batch block of each (i2, i3) cell is addressed as in
          // evaluate_points.
          const double* cell = spl.coeff.data() + nq * kernel::block * (i1 + n1 * (i2 + n2 * i3));
          for (std::size_t q = 0; q < kept; ++q) {
            // Kept quantities are packed contiguously, so the slice stride is kept and not the
            // record's nq.
            double* sums = cut.sums.data() + block * (q + kept * (i2 + cells2 * i3));
            // With D = 1 each block holds the x1-polynomial and its x1-derivative per (k2, k3),
            // the sums of the first-derivative evaluators.
            kernel::sum_x1(cell + q, nq, t1, *reinterpret_cast<typename kernel::stages::x1_sums*>(sums));
          }
        }
      }
    });
  });
  slice = std::move(cut);
}

namespace {

// Value and x1-derivative at x1 of the line spline through every node line of
// the samples y(n1, n2, n3): v(i2, i3) and d(i2, i3).
void line_values_at_x1(std::span<const double> y, const std::array<std::size_t, 3>& n, std::int32_t order,
                       bool periodic, double h, std::size_t cell, double t, std::vector<double>& v,
                       std::vector<double>& d) {
  // One builder for all node lines along x1 of this quantity.
  spl_line_builder builder(order, periodic, static_cast<std::int32_t>(n[0]), h);
  std::vector<double> rows((static_cast<std::size_t>(order) + 1) * n[0]);
  v.resize(n[1] * n[2]);
  d.resize(n[1] * n[2]);
  // Nodes run over the flat (i2, i3) index; each one's n1 samples are contiguous in y.
  for (std::size_t node = 0; node < n[1] * n[2]; ++node) {
    builder.build(y.data() + n[0] * node, 1, rows.data(), static_cast<std::ptrdiff_t>(n[0]), 1);
    // Rows hold power k of node i at k*n1 + i, and only the row of the cell that holds x1 is read.
    const auto c = [&](std::int32_t k) { return rows[static_cast<std::size_t>(k) * n[0] + cell]; };
    // Horner for the value with its derivative alongside. With order 3 this ends in value = ((c3 t
    // + c2) t + c1) t + c0 and derivative = (3 c3 t + 2 c2) t + c1.
    double value = c(order), derivative = 0.0;
    for (std::int32_t k = order - 1; k >= 0; --k) {
      value = value * t + c(k);
      derivative = derivative * t + (k + 1) * c(k + 1);
    }
    v[node] = value;
    d[node] = derivative;
  }
}

// The 2D tensor-product spline of samples f(n2, n3) along x3, then along x2
// for every x3 power: coefficients c(k2, k3, i2, i3), k2 fastest.
std::vector<double> angular_spline(const std::vector<double>& f, std::size_t n2, std::size_t n3,
                                   const std::array<std::int32_t, 3>& order, const std::array<bool, 3>& periodic,
                                   const std::array<double, 3>& h) {
  // Each node owns a k2n*k3n block, k2 fastest, so power k3 of node (i2, i3) starts k2n*k3 into
  // it.
  const std::size_t k2n = static_cast<std::size_t>(order[1]) + 1, k3n = static_cast<std::size_t>(order[2]) + 1;
  const std::size_t block = k2n * k3n;
  std::vector<double> c(block * n2 * n3, 0.0);
  // Samples become power (0, 0) of each node; every other entry starts at zero.
  for (std::size_t node = 0; node < n2 * n3; ++node) c[block * node] = f[node];
  const auto i2_step = static_cast<std::ptrdiff_t>(block), i3_step = static_cast<std::ptrdiff_t>(block * n2);
  // First along x3, one line per i2 from its power-(0, 0) entries; power k3 goes k2n further.
  spl_line_builder along3(order[2], periodic[2], static_cast<std::int32_t>(n3), h[2]);
  for (std::size_t i2 = 0; i2 < n2; ++i2) {
    double* line = c.data() + block * i2;
    along3.build(line, i3_step, line, static_cast<std::ptrdiff_t>(k2n), i3_step);
  }
  // Then along x2, one line per i3 and k3 power, on the x3 powers just built; power k2 is the next
  // value.
  spl_line_builder along2(order[1], periodic[1], static_cast<std::int32_t>(n2), h[1]);
  for (std::size_t i3 = 0; i3 < n3; ++i3) {
    for (std::size_t k3 = 0; k3 < k3n; ++k3) {
      // Start of power (0, k3) of node (0, i3); nodes in x2 are one block apart.
      double* line = c.data() + block * n2 * i3 + k2n * k3;
      along2.build(line, i2_step, line, 1, i2_step);
    }
  }
  return c;
}

}  // namespace

// Checks the input, allocates and sets up the record, and returns the x1 rows of every node line.
// The coefficients are filled later by fill_batch_splines_3d_x1_node, once for each x1 node.
std::vector<double> prepare_batch_splines_3d_x1_nodes(const std::array<double, 3>& x_min,
                                                      const std::array<double, 3>& x_max,
                                                      std::span<const std::span<const double>> quantities,
                                                      const std::array<std::int32_t, 3>& num_points,
                                                      const std::array<std::int32_t, 3>& order,
                                                      const std::array<bool, 3>& periodic, SplineBatch3D& spl) {
  const char* name = "prepare_batch_splines_3d_x1_nodes";
  const std::array<std::int32_t, 4> shape = {num_points[0], num_points[1], num_points[2],
                                             static_cast<std::int32_t>(quantities.size())};
  if (quantities.empty()) stop_in(name, plain_rules.too_few_quantities);
  const std::size_t points = static_cast<std::size_t>(num_points[0]) * static_cast<std::size_t>(num_points[1]) *
                             static_cast<std::size_t>(num_points[2]);
  for (const std::span<const double> y : quantities) {
    check_construction(name, plain_rules, x_min, x_max, y.size() * quantities.size(), shape, order, periodic);
    if (y.size() != points) stop_in(name, "every quantity needs n1*n2*n3 samples");
  }
  spl.coeff = detail::allocate_coefficients<3, overwrite_vector>(name, order.data(), shape.data(), shape[3]);
  store_grid(spl, x_min, x_max, shape, order, periodic);
  // Each node line splined along x1 into its rows, k1 fastest.
  const std::size_t n1 = static_cast<std::size_t>(num_points[0]), k1n = static_cast<std::size_t>(order[0]) + 1;
  // Rows are laid out (k1, i1, line) with k1 fastest, and lines count (i2, i3) for each quantity,
  // quantity slowest.
  std::vector<double> rows = detail::allocate_or_stop(name, "x1 rows", k1n * points * quantities.size());
  spl_line_builder along1(order[0], periodic[0], num_points[0], spl.h_step[0]);
  // Each quantity has points/n1 x1-lines. Example n = (10, 20, 30) and 2 quantities gives 600
  // lines each, 1200 in all, and 4*6000*2 = 48000 rows for order 3.
  for (std::size_t line = 0; line < points / n1 * quantities.size(); ++line) {
    const std::span<const double> y = quantities[line / (points / n1)];
    // Line l reads n1 contiguous samples of quantity l/(points/n1) and writes power k of node i at
    // k + k1n*i of its row block.
    along1.build(y.data() + n1 * (line % (points / n1)), 1, rows.data() + k1n * n1 * line, 1,
                 static_cast<std::ptrdiff_t>(k1n));
  }
  // Returned to the caller, which keeps it while it fills each node.
  return rows;
}

// Fills the coefficients of every cell at x1 node i1 from the rows that
// prepare_batch_splines_3d_x1_nodes returned. Calls for different i1 write disjoint entries, so
// any order of calls gives the same record.
void fill_batch_splines_3d_x1_node(std::span<const double> x1_rows, std::size_t i1, SplineBatch3D& spl) {
  const std::array<std::size_t, 3> n = {static_cast<std::size_t>(spl.num_points[0]),
                                        static_cast<std::size_t>(spl.num_points[1]),
                                        static_cast<std::size_t>(spl.num_points[2])};
  const std::array<std::size_t, 3> kn = {static_cast<std::size_t>(spl.order[0]) + 1,
                                         static_cast<std::size_t>(spl.order[1]) + 1,
                                         static_cast<std::size_t>(spl.order[2]) + 1};
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities), nodes = n[1] * n[2];
  const std::size_t block = nq * kn[0] * kn[1] * kn[2];
  // One x1 power of one quantity at this node over every (i2, i3) node.
  std::vector<double> layer(nodes);
  for (std::size_t q = 0; q < nq; ++q) {
    for (std::size_t k1 = 0; k1 < kn[0]; ++k1) {
      // Rows index (k1, i1, node, q), matching the layout the prepare step wrote.
      for (std::size_t node = 0; node < nodes; ++node) layer[node] = x1_rows[k1 + kn[0] * (i1 + n[0] * (node + nodes * q))];
      const std::vector<double> c = angular_spline(layer, n[1], n[2], spl.order, spl.periodic, spl.h_step);
      for (std::size_t node = 0; node < nodes; ++node) {
        // Entry (q, k1, 0, 0) of cell (i1, i2, i3); the 2D powers (k2, k3) follow at nq*kn1*(k2 +
        // kn2*k3).
        double* to = spl.coeff.data() + q + nq * k1 + block * (i1 + n[0] * node);
        const double* from = c.data() + kn[1] * kn[2] * node;
        for (std::size_t k3 = 0; k3 < kn[2]; ++k3) {
          for (std::size_t k2 = 0; k2 < kn[1]; ++k2) to[nq * kn[0] * (k2 + kn[1] * k3)] = from[k2 + kn[1] * k3];
        }
      }
    }
  }
}

// Cell index along x1 that holds x1; the offset within the cell is discarded.
std::size_t batch_splines_3d_x1_cell(const SplineBatch3D& spl, double x1) {
  double t = 0.0;
  return detail::locate(detail::make_axis(spl.x_min[0], spl.h_step[0], spl.num_points[0], spl.periodic[0]), x1, t);
}

// Builds the same kind of slice straight from samples without a full record: line splines in x1
// give the value and x1-derivative at every (i2, i3) node, and 2D splines of those two give the
// sums.
void slice_batch_splines_3d_x1_from_samples(const std::array<double, 3>& x_min, const std::array<double, 3>& x_max,
                                            std::span<const std::span<const double>> quantities,
                                            const std::array<std::int32_t, 3>& num_points,
                                            const std::array<std::int32_t, 3>& order,
                                            const std::array<bool, 3>& periodic, double x1,
                                            SplineBatch3DSlice& slice) {
  const char* name = "slice_batch_splines_3d_x1_from_samples";
  const std::array<std::int32_t, 4> shape = {num_points[0], num_points[1], num_points[2],
                                             static_cast<std::int32_t>(quantities.size())};
  const std::size_t points = static_cast<std::size_t>(num_points[0]) * static_cast<std::size_t>(num_points[1]) *
                             static_cast<std::size_t>(num_points[2]);
  if (quantities.empty()) stop_in(name, plain_rules.too_few_quantities);
  for (const std::span<const double> y : quantities) {
    check_construction(name, plain_rules, x_min, x_max, y.size() * quantities.size(), shape, order, periodic);
    if (y.size() != points) stop_in(name, "every quantity needs n1*n2*n3 samples");
  }
  std::array<double, 3> h{};
  for (std::size_t j = 0; j < 3; ++j) h[j] = (x_max[j] - x_min[j]) / (num_points[j] - 1);
  const std::array<std::size_t, 3> n = {static_cast<std::size_t>(num_points[0]),
                                        static_cast<std::size_t>(num_points[1]),
                                        static_cast<std::size_t>(num_points[2])};
  double t1 = 0.0;
  // Locates x1 on the same x1 axis a record built from these samples would use.
  const std::size_t i1 = detail::locate(detail::make_axis(x_min[0], h[0], num_points[0], periodic[0]), x1, t1);

  SplineBatch3DSlice cut;
  cut.order = {order[1], order[2]};
  cut.num_quantities = static_cast<std::int32_t>(quantities.size());
  cut.x1 = x1;
  for (std::size_t j = 0; j < 2; ++j) cut.axes[j] = detail::make_axis(x_min[j + 1], h[j + 1], num_points[j + 1], periodic[j + 1]);
  const std::size_t k2n = static_cast<std::size_t>(order[1]) + 1, k3n = static_cast<std::size_t>(order[2]) + 1;
  // Same layout as slice_stages' x1_sums (k3 outermost, then k2, then d1), so evaluate_slice_cell
  // reads either kind of slice alike.
  const std::size_t block = 2 * k2n * k3n;  // (0:order3, 0:order2, 0:1), the x1-derivative fastest
  const std::size_t nq = quantities.size(), cells2 = n[1] - 1, cells3 = n[2] - 1;
  cut.sums.resize(block * nq * cells2 * cells3);
  std::vector<double> value, derivative;
  for (std::size_t q = 0; q < nq; ++q) {
    // Per quantity: value and x1-derivative at x1 of every (i2, i3) node line.
    line_values_at_x1(quantities[q], n, order[0], periodic[0], h[0], i1, t1, value, derivative);
    // Two 2D splines, c[0] of the values and c[1] of the x1-derivatives, interleaved below as d1 =
    // 0 and 1.
    const std::vector<double> c[2] = {angular_spline(value, n[1], n[2], order, periodic, h),
                                      angular_spline(derivative, n[1], n[2], order, periodic, h)};
    for (std::size_t i3 = 0; i3 < cells3; ++i3) {
      for (std::size_t i2 = 0; i2 < cells2; ++i2) {
        double* sums = cut.sums.data() + block * (q + nq * (i2 + cells2 * i3));
        // Coefficients of node (i2, i3) in the angular_spline layout, where nodes run over the
        // full n2 in x2.
        const std::size_t from = k2n * k3n * (i2 + n[1] * i3);
        for (std::size_t k3 = 0; k3 < k3n; ++k3) {
          for (std::size_t k2 = 0; k2 < k2n; ++k2) {
            // Example: k2n = k3n = 4 puts d1 of power (k2, k3) at d1 + 2*(k2 + 4*k3), within 32
            // values.
            for (std::size_t d1 = 0; d1 < 2; ++d1) sums[d1 + 2 * (k2 + k2n * k3)] = c[d1][from + k2 + k2n * k3];
          }
        }
      }
    }
  }
  // The output slice is replaced whole, after every quantity is done.
  slice = std::move(cut);
}

namespace {

// The derivatives of quantity q at (x2, x3) up to total order top (0 or 1),
// r[d1][d2][d3][0]; the layout does not depend on the orders.
using slice_result = double[2][2][2][1];

// Dispatches the slice's two orders to a compile-time cell evaluation; the result layout stays
// 2x2x2x1 for every order.
void slice_derivatives(const SplineBatch3DSlice& slice, std::size_t q, double x2, double x3, int top,
                       slice_result& r) {
  with_slice_orders(slice, [&](auto o2, auto o3) {
    evaluate_slice_cell<decltype(o2)::value, decltype(o3)::value>(slice, q, x2, x3, top, r);
  });
}

}  // namespace

// Value of quantity q (zero-based) of the slice at (x2, x3), at the x1 of the cut.
double evaluate_batch_splines_3d_slice(const SplineBatch3DSlice& slice, std::size_t q, double x2, double x3) {
  check_slice_quantity("evaluate_batch_splines_3d_slice", slice, q);
  slice_result r;
  slice_derivatives(slice, q, x2, x3, 0, r);
  return r[0][0][0][0];
}

// Returns the value and writes the gradient (d/dx1, d/dx2, d/dx3); the x1 part comes from the
// stored x1-derivative sums.
double evaluate_batch_splines_3d_slice_der(const SplineBatch3DSlice& slice, std::size_t q, double x2, double x3,
                                           std::array<double, 3>& dy) {
  check_slice_quantity("evaluate_batch_splines_3d_slice_der", slice, q);
  slice_result r;
  slice_derivatives(slice, q, x2, x3, 1, r);
  // Only entries of total order up to 1 are formed, and these are the ones read here.
  dy = {r[1][0][0][0], r[0][1][0][0], r[0][0][1][0]};
  return r[0][0][0][0];
}

}  // namespace mivo
