/*
 * Builds and evaluates batches of 1-D splines that share one uniform grid, keeping every quantity
 * in a single coefficient array indexed coeff[q + nq*(k + (order+1)*i)]: quantity q fastest, then
 * coefficient row k, then cell i, so one cell's block is contiguous. Three constructors fill that
 * array: per quantity through the single-quantity builder, from a strided input copied to
 * contiguous storage, or by building all lines in place in a work array and transposing it. Each
 * constructor checks its input, allocates, fills the coefficients and then calls store_grid.
 * Evaluators check the record and the output sizes, then share evaluate_points, which locates the
 * cell and runs Horner for the value and D derivatives.
 */
#include "interpolate/batch_interpolate_1d.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "interpolate/batch_support.h"
#include "interpolate/interpolate.h"
#include "interpolate/spline_build_lines.h"
#include "interpolate/spline_cell.h"
#include "utils/error_handling.h"

namespace mivo {

namespace {

using detail::stop_in;

// ---------------------------------------------------------------------------
// Construction

constexpr detail::construction_rules plain_rules{"Need at least 2 points",
                                                 "Need at least 1 quantity",
                                                 "Order must be between 3 and 5", false};
// Same texts as plain_rules; only the final flag passed to check_batch_construction differs, so
// the lines builder is validated under that flag's variant.
constexpr detail::construction_rules line_rules{"Need at least 2 points",
                                                "Need at least 1 quantity",
                                                "Order must be between 3 and 5", true};

void check_construction(const char* name, const detail::construction_rules& rules, double x_min,
                        double x_max, std::size_t y_size,
                        const std::array<std::int32_t, 2>& y_shape, std::int32_t order,
                        bool periodic) {
  // The generic checker takes pointers to per-dimension values, so the 1-D call passes addresses
  // of single entries; y_shape[0] is the point count and y_shape[1] the quantity count.
  detail::check_batch_construction<1>(name, rules, &y_shape[0], y_shape[1], &order, &periodic,
                                      &x_min, &x_max, y_size);
}

// Grid fields of the record; its coefficients are set by the caller.
void store_grid(SplineBatch1D& spl, double x_min, double x_max,
                const std::array<std::int32_t, 2>& y_shape, std::int32_t order, bool periodic) {
  spl.order = order;
  spl.num_points = y_shape[0];
  spl.periodic = periodic;
  spl.x_min = x_min;
  // Uniform spacing from the end points: x_min = 0, x_max = 2 and 5 points give h_step = 0.5,
  // inv_h_step = 2 and period = 2, the full span x_max - x_min.
  spl.h_step = (x_max - x_min) / (y_shape[0] - 1);
  spl.inv_h_step = 1.0 / spl.h_step;
  spl.period = (y_shape[0] - 1) * spl.h_step;
  spl.num_quantities = y_shape[1];
}

// ---------------------------------------------------------------------------
// Evaluation
//
// out[d] receives the d-th derivative of quantity q at point j at
// out[d][q + leading * j].

template <int D>
void evaluate_points(const SplineBatch1D& spl, const double* x, std::size_t m,
                     double* const* out, std::size_t leading) {
  // The axis is rebuilt from the record on each call, so a record whose grid fields and
  // coefficients disagree is caught only by check_record beforehand.
  const detail::axis ax = detail::make_axis(spl.x_min, spl.h_step, spl.num_points, spl.periodic);
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  // with_order turns the run-time order into the compile-time constant O, so the Horner loops
  // below are unrolled per order.
  detail::with_order(spl.order, [&](auto o) {
    constexpr int O = decltype(o)::value;
    // One cell holds O+1 coefficient rows of nq quantities; locate returns the cell index and the
    // local coordinate t that the Horner step uses.
    const std::size_t block = nq * (O + 1);
    for (std::size_t j = 0; j < m; ++j) {
      double t;
      const double* cell = spl.coeff.data() + detail::locate(ax, x[j], t) * block;
      detail::for_each_quantity_chunk(nq, [&](std::size_t q, auto width) {
        constexpr int W = decltype(width)::value;
        double r[D + 1][W];
        // cell + q starts at quantity q of row 0, and stride nq steps to the same quantity in the
        // next row; W adjacent quantities are evaluated together.
        detail::horner_derivatives<O, D, W>(cell + q, nq, t, r);
        for (int d = 0; d <= D; ++d) {
          // Column-major output with stride `leading` between points: with nq = 3 and leading = 3,
          // point 2, quantity 1 lands at index 1 + 3*2 = 7.
          for (int w = 0; w < W; ++w) out[d][q + w + leading * j] = r[d][w];
        }
      });
    }
  });
}

void check_record(const char* name, const SplineBatch1D& spl) {
  detail::check_batch_record<1>(name, &spl.order, &spl.num_points, spl.num_quantities,
                                spl.coeff.size());
}

// Single point: every output holds nq values.
template <int D>
void evaluate_one(const char* name, const SplineBatch1D& spl, double x,
                  const std::array<std::span<double>, D + 1>& out) {
  // Validates the record before any pointer into coeff is formed; each output span must hold at
  // least nq values.
  check_record(name, spl);
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  double* pointers[D + 1];
  for (int d = 0; d <= D; ++d) {
    detail::check_output(name, d == 0 ? "y" : "derivative", out[d], nq);
    pointers[d] = out[d].data();
  }
  // One point with leading = nq, so each output is a plain vector of the nq quantities.
  evaluate_points<D>(spl, &x, 1, pointers, nq);
}

// m points into (nq, m) outputs.
template <int D>
void evaluate_many(const char* name, const SplineBatch1D& spl, std::span<const double> x,
                   const std::array<std::span<double>, D + 1>& out) {
  check_record(name, spl);
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  double* pointers[D + 1];
  for (int d = 0; d <= D; ++d) {
    detail::check_output(name, d == 0 ? "y" : "derivative", out[d], nq * x.size());
    pointers[d] = out[d].data();
  }
  evaluate_points<D>(spl, x.data(), x.size(), pointers, nq);
}

// The value form into y_batch(first >= nq, m), with its own texts.
struct many_texts {
  const char* first_too_small;
  const char* second_mismatch;
};

void evaluate_many_values(const char* name, const many_texts& texts, const SplineBatch1D& spl,
                          std::span<const double> x, std::span<double> y_batch,
                          const std::array<std::int32_t, 2>& y_shape) {
  check_record(name, spl);
  // A first extent larger than nq is allowed: rows nq..y_shape[0]-1 of each column are left
  // untouched.
  if (y_shape[0] < spl.num_quantities) stop_in(name, texts.first_too_small);
  // The sign test comes first so the cast to size_t cannot turn a negative extent into a huge
  // count.
  if (y_shape[1] < 0 || static_cast<std::size_t>(y_shape[1]) != x.size()) {
    stop_in(name, texts.second_mismatch);
  }
  const std::size_t leading = static_cast<std::size_t>(y_shape[0]);
  // With no points nothing is written, so an empty y_batch is accepted without the size check.
  if (x.size() > 0) detail::check_output(name, "y_batch", y_batch, leading * x.size());
  double* const pointers[1] = {y_batch.data()};
  evaluate_points<0>(spl, x.data(), x.size(), pointers, leading);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void construct_batch_splines_1d(double x_min, double x_max, std::span<const double> y_batch,
                                const std::array<std::int32_t, 2>& y_shape, std::int32_t order,
                                bool periodic, SplineBatch1D& spl) {
  const char* name = "construct_batch_splines_1d";
  check_construction(name, plain_rules, x_min, x_max, y_batch.size(), y_shape, order, periodic);
  const std::size_t n = static_cast<std::size_t>(y_shape[0]);
  const std::size_t nq = static_cast<std::size_t>(y_shape[1]);
  const std::size_t rows = static_cast<std::size_t>(order) + 1;
  std::vector<double> coeff =
      detail::allocate_coefficients<1>(name, &order, &y_shape[0], y_shape[1]);

  // One quantity at a time with the single-quantity record's builder, whose
  // coefficient array coeff(0:order, 1:n) is reused from quantity to quantity.
  SplineData1D line;
  for (std::size_t q = 0; q < nq; ++q) {
    // Quantity q's samples are the contiguous n values at q*n; line is rebuilt for each q and its
    // coeff(k + rows*i) is copied out right away, before the next quantity overwrites it.
    construct_splines_1d(x_min, x_max, y_batch.subspan(q * n, n), order, periodic, line);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < rows; ++k) coeff[q + nq * (k + rows * i)] = line.coeff[k + rows * i];
    }
  }
  // Grid fields are set only after all coefficients exist, so a stop during construction leaves
  // the record's earlier state in place.
  store_grid(spl, x_min, x_max, y_shape, order, periodic);
  spl.coeff = std::move(coeff);
}

void construct_batch_splines_1d_resident(double x_min, double x_max,
                                         std::span<const double> y_batch,
                                         const std::array<std::int32_t, 2>& y_shape,
                                         const std::array<std::ptrdiff_t, 2>& y_strides,
                                         std::int32_t order, bool periodic, SplineBatch1D& spl) {
  const char* name = "construct_batch_splines_1d_resident";
  // Checked before the casts, as negative values would wrap to huge unsigned extents or strides.
  if (y_shape[0] < 0 || y_shape[1] < 0 || y_strides[0] < 0 || y_strides[1] < 0) {
    stop_in(name, "extents and strides must not be negative");
  }
  const std::size_t n = static_cast<std::size_t>(y_shape[0]);
  const std::size_t nq = static_cast<std::size_t>(y_shape[1]);
  const std::size_t s0 = static_cast<std::size_t>(y_strides[0]);
  const std::size_t s1 = static_cast<std::size_t>(y_strides[1]);
  // The farthest element read is (n-1)*s0 + (nq-1)*s1: with n = 3, nq = 2, s0 = 1 and s1 = 4 it is
  // index 6, so y_batch needs at least 7 entries. Zero extents skip the test and are rejected by
  // the construction checks instead.
  if (n > 0 && nq > 0 && (n - 1) * s0 + (nq - 1) * s1 >= y_batch.size()) {
    stop_in(name, "y_batch is smaller than its extents and strides reach");
  }
  std::vector<double> plain = detail::allocate_or_stop(name, "y_batch copy", n * nq);
  for (std::size_t q = 0; q < nq; ++q) {
    // Gathers the strided samples into the (n, nq) column-major layout that
    // construct_batch_splines_1d expects.
    for (std::size_t i = 0; i < n; ++i) plain[i + n * q] = y_batch[i * s0 + q * s1];
  }
  construct_batch_splines_1d(x_min, x_max, plain, y_shape, order, periodic, spl);
}

void construct_batch_splines_1d_lines(double x_min, double x_max, std::span<const double> y_batch,
                                      const std::array<std::int32_t, 2>& y_shape,
                                      std::int32_t order, bool periodic, SplineBatch1D& spl) {
  const char* name = "construct_batch_splines_1d_lines";
  check_construction(name, line_rules, x_min, x_max, y_batch.size(), y_shape, order, periodic);
  const std::size_t n = static_cast<std::size_t>(y_shape[0]);
  const std::size_t nq = static_cast<std::size_t>(y_shape[1]);
  const std::size_t rows = static_cast<std::size_t>(order) + 1;
  std::vector<double> coeff =
      detail::allocate_coefficients<1>(name, &order, &y_shape[0], y_shape[1]);

  // work(1:n, 1:nq, 0:order): the samples are work(:, :, 0) as they stand.
  std::vector<double> work = detail::allocate_or_stop(name, "work", n * nq * rows);
  // The samples fill the k = 0 slice of work(i + n*(q + nq*k)), that is work(:, :, 0); the higher
  // rows are written by spl_build_line_inplace.
  std::copy(y_batch.begin(), y_batch.end(), work.begin());
  // The same spacing store_grid computes, so the built lines match the record's grid.
  const double h = (x_max - x_min) / (y_shape[0] - 1);
  // The line builder takes a 1-based quantity index, hence q from 1 to nq.
  for (std::int32_t q = 1; q <= y_shape[1]; ++q) {
    spl_build_line_inplace(order, periodic, y_shape[0], h, work, y_shape[1], q);
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < rows; ++k) {
      // Transposes work(i, q, k) into the batch order, where the quantity index varies fastest.
      for (std::size_t q = 0; q < nq; ++q) coeff[q + nq * (k + rows * i)] = work[i + n * (q + nq * k)];
    }
  }
  store_grid(spl, x_min, x_max, y_shape, order, periodic);
  spl.coeff = std::move(coeff);
}

// Swapping with an empty vector releases the storage, which clear() would keep as capacity.
void destroy_batch_splines_1d(SplineBatch1D& spl) { std::vector<double>().swap(spl.coeff); }

// ---------------------------------------------------------------------------
// Single point

void evaluate_batch_splines_1d(const SplineBatch1D& spl, double x, std::span<double> y_batch) {
  evaluate_one<0>("evaluate_batch_splines_1d", spl, x, {y_batch});
}

void evaluate_batch_splines_1d_single(const SplineBatch1D& spl, double x, std::int32_t iq,
                                      double& y) {
  const char* name = "evaluate_batch_splines_1d_single";
  check_record(name, spl);
  // iq is 1-based; its column within each cell block starts at offset iq - 1.
  if (iq < 1 || iq > spl.num_quantities) stop_in(name, "Invalid quantity index");
  // Only quantity iq: its column of the cell block, seen as one quantity.
  const detail::axis ax = detail::make_axis(spl.x_min, spl.h_step, spl.num_points, spl.periodic);
  const std::size_t nq = static_cast<std::size_t>(spl.num_quantities);
  detail::with_order(spl.order, [&](auto o) {
    constexpr int O = decltype(o)::value;
    double t;
    // A cell block spans nq*(O+1) values; the Horner call below reads one quantity from it with
    // stride nq, so only that quantity's coefficients are evaluated.
    const double* cell = spl.coeff.data() + detail::locate(ax, x, t) * nq * (O + 1);
    double r[1][1];
    detail::horner_derivatives<O, 0, 1>(cell + (iq - 1), nq, t, r);
    y = r[0][0];
  });
}

void evaluate_batch_splines_1d_der(const SplineBatch1D& spl, double x, std::span<double> y,
                                   std::span<double> dy) {
  evaluate_one<1>("evaluate_batch_splines_1d_der", spl, x, {y, dy});
}

void evaluate_batch_splines_1d_der2(const SplineBatch1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y) {
  evaluate_one<2>("evaluate_batch_splines_1d_der2", spl, x, {y, dy, d2y});
}

void evaluate_batch_splines_1d_der3(const SplineBatch1D& spl, double x, std::span<double> y,
                                    std::span<double> dy, std::span<double> d2y,
                                    std::span<double> d3y) {
  evaluate_one<3>("evaluate_batch_splines_1d_der3", spl, x, {y, dy, d2y, d3y});
}

// ---------------------------------------------------------------------------
// Many points

void evaluate_batch_splines_1d_many(const SplineBatch1D& spl, std::span<const double> x,
                                    std::span<double> y_batch,
                                    const std::array<std::int32_t, 2>& y_shape) {
  // Both many-point value entries share one implementation and differ only in their error texts.
  evaluate_many_values("evaluate_batch_splines_1d_many",
                       {"First dimension too small", "y_batch second dim mismatch"}, spl, x,
                       y_batch, y_shape);
}

void evaluate_batch_splines_1d_many_resident(const SplineBatch1D& spl, std::span<const double> x,
                                             std::span<double> y_batch,
                                             const std::array<std::int32_t, 2>& y_shape) {
  evaluate_many_values("evaluate_batch_splines_1d_many_resident",
                       {"y_batch dim1 too small", "y_batch dim2 mismatch"}, spl, x, y_batch,
                       y_shape);
}

void evaluate_batch_splines_1d_many_der(const SplineBatch1D& spl, std::span<const double> x,
                                        std::span<double> y, std::span<double> dy) {
  evaluate_many<1>("evaluate_batch_splines_1d_many_der", spl, x, {y, dy});
}

void evaluate_batch_splines_1d_many_der2(const SplineBatch1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y) {
  evaluate_many<2>("evaluate_batch_splines_1d_many_der2", spl, x, {y, dy, d2y});
}

void evaluate_batch_splines_1d_many_der3(const SplineBatch1D& spl, std::span<const double> x,
                                         std::span<double> y, std::span<double> dy,
                                         std::span<double> d2y, std::span<double> d3y) {
  evaluate_many<3>("evaluate_batch_splines_1d_many_der3", spl, x, {y, dy, d2y, d3y});
}

}  // namespace mivo
