#include "interpolate/spline_coefficients.h"

#include <cmath>
#include <cstddef>
#include <list>
#include <initializer_list>
#include <string>
#include <vector>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// The recurrences below are written with 1-based indices, as the banded
// systems are usually stated; these views keep that indexing without pointer
// arithmetic in front of an array.
struct in1 {
  const double* p;
  double operator()(std::int32_t i) const { return p[i - 1]; }
};
struct out1 {
  double* p;
  double& operator()(std::int32_t i) const { return p[i - 1]; }
};

// A 1-based work vector of n doubles.
struct work1 {
  std::vector<double> v;
  explicit work1(std::int32_t n) : v(static_cast<std::size_t>(n), 0.0) {}
  double& operator()(std::int32_t i) { return v[static_cast<std::size_t>(i - 1)]; }
};

// x^m by repeated squaring, the way integer powers of reals are formed in the
// periodic builders (m >= 0 here).
double powi(double x, std::int32_t m) {
  unsigned int k = static_cast<unsigned int>(m);
  double y = (k % 2) ? x : 1.0;
  while (k >>= 1) {
    x = x * x;
    if (k % 2) y = y * x;
  }
  return y;
}

// Roots of z^2 + p*z + 1 for the three-term operators below (products 1).
// Quartic operator 1-10-1:
constexpr double z1_four = -0.10102051443364424;      // sqrt(24) - 5
constexpr double z2_four = -9.898979485566356;        // -5 - sqrt(24)
constexpr double z2_minus_z1_four = -9.797958971132712;
constexpr double inv_z2_four = -0.10102051443364381;  // 1/z2, equal to z1 up to rounding

// The quintic operator 1-26-66-26-1 factors into 1-p1-1 times 1-p2-1.
constexpr double p1_five = 23.246950765959596;  // 13 + sqrt(105)
constexpr double p2_five = 2.753049234040402;   // 13 - sqrt(105)
constexpr double za_five = -0.043096288203264166;
constexpr double zb_five = -23.20385447775633;
constexpr double zb_minus_za_five = -23.160758189553064;
constexpr double inv_zb_five = -0.04309628820326466;
constexpr double zc_five = -0.4305753470999737;
constexpr double zd_five = -2.3224738869404282;
constexpr double zd_minus_zc_five = -1.8918985398404544;
constexpr double inv_zd_five = zc_five;

// Diagonal of the Cholesky factor in its second row: sqrt(4 - 1/4).
constexpr double spfper_g1_2 = 1.9364916731037085;

void require_points(const char* name, std::int32_t n, std::int32_t min_points) {
  if (n < min_points) {
    fatal({message_line(std::string(name) + ": needs at least", min_points, "grid points, got", n)});
  }
}

// The point count, and for a periodic quartic an odd number of intervals.
void require_buildable(const char* name, std::int32_t order, bool periodic, std::int32_t n) {
  require_points(name, n, spline_min_points(order, periodic));
  if (periodic_quartic_undetermined(order, periodic, n)) {
    fatal({message_line(std::string(name) + ": " + undetermined_quartic_text(n))});
  }
}

void require_length(const char* name, std::span<const double> v, std::int64_t length) {
  if (static_cast<std::int64_t>(v.size()) < length) {
    fatal({message_line(std::string(name) + ": array of", static_cast<std::int64_t>(v.size()),
                        "values is shorter than the", length, "required")});
  }
}

// Checks shared by the one-dimensional builders: enough points, and samples
// and outputs at least n long.
void check_builder(const char* name, std::int32_t n, std::int32_t min_points,
                   std::span<const double> y, std::initializer_list<std::span<double>> outputs) {
  require_points(name, n, min_points);
  require_length(name, y, n);
  for (std::span<double> out : outputs) require_length(name, out, n);
}

// Forward sweep of a tridiagonal 1-p-1 row: alpha_k, beta_k from row k's
// right side r and the previous pair. The backward sweep is
// v_k = alpha_k*v_{k+1} + beta_k.
inline void sweep_row(double p, double r, double alpha_prev, double beta_prev, double& alpha,
                      double& beta) {
  alpha = -1.0 / (p + alpha_prev);
  beta = alpha * (beta_prev - r);
}

// Converts unit-step coefficients to the caller's step: the first n values of
// row k times 1/h^k.
void scale_rows(std::int32_t n, double h, std::initializer_list<std::span<double>> rows) {
  const double inv_h = 1.0 / h;
  double factor = 1.0;
  for (std::span<double> row : rows) {
    factor *= inv_h;
    for (std::int32_t i = 0; i < n; ++i) row[static_cast<std::size_t>(i)] *= factor;
  }
}

void build(std::int32_t order, bool periodic, std::int32_t n, double h, std::span<double> coeff) {
  const char* name = periodic ? "spl_per" : "spl_reg";
  if (order < 3 || order > 5) {
    warning({message_line("wrong spline order")});
    return;
  }
  require_buildable(name, order, periodic, n);
  const std::int64_t rows = order + 1;
  require_length(name, coeff, rows * n);

  // One work vector per row; row 0 carries the samples.
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<double> work(static_cast<std::size_t>(rows) * un);
  auto row = [&](std::int32_t k) {
    return k < rows ? std::span<double>(work.data() + k * un, un) : std::span<double>();
  };
  for (std::size_t i = 0; i < un; ++i) work[i] = coeff[i * static_cast<std::size_t>(rows)];

  const std::span<double> rows_out[] = {row(1), row(2), row(3), row(4), row(5)};
  spl_build_rows(order, periodic, n, h, row(0),
                 std::span<const std::span<double>>(rows_out, static_cast<std::size_t>(order)));

  for (std::size_t i = 0; i < un; ++i) {
    for (std::int32_t k = 1; k < rows; ++k) {
      coeff[i * static_cast<std::size_t>(rows) + static_cast<std::size_t>(k)] = work[k * un + i];
    }
  }
}

}  // namespace

void spl_build_rows(std::int32_t order, bool periodic, std::int32_t n, double h,
                    std::span<const double> y, std::span<const std::span<double>> rows) {
  if (order < 3 || order > 5 || rows.size() < static_cast<std::size_t>(order)) {
    fatal({message_line("spl_build_rows: order must be 3, 4 or 5 with one output row per power;"
                        " order",
                        order, "rows", static_cast<std::int64_t>(rows.size()))});
  }
  switch (order) {
    case 3:
      (periodic ? splper : splreg)(n, h, y, rows[0], rows[1], rows[2]);
      break;
    case 4:
      (periodic ? spl_four_per : spl_four_reg)(n, h, y, rows[0], rows[1], rows[2], rows[3]);
      break;
    default:
      (periodic ? spl_five_per : spl_five_reg)(n, h, y, rows[0], rows[1], rows[2], rows[3],
                                                rows[4]);
      break;
  }
}

std::int32_t spline_min_points(std::int32_t order, bool periodic) {
  if (order < 3 || order > 5) return 0;
  if (periodic) return 3;
  return order == 3 ? 2 : order + 1;
}

bool periodic_quartic_undetermined(std::int32_t order, bool periodic, std::int32_t n) {
  return order == 4 && periodic && (n - 1) % 2 == 0;
}

std::string undetermined_quartic_text(std::int32_t n) {
  return "a periodic spline of order 4 needs an odd number of intervals, it has " + std::to_string(n - 1) +
         "; use order 3 or 5";
}

void spl_reg(std::int32_t order, std::int32_t n, double h, std::span<double> coeff) {
  build(order, false, n, h, coeff);
}

void spl_per(std::int32_t order, std::int32_t n, double h, std::span<double> coeff) {
  build(order, true, n, h, coeff);
}

spl_line_builder::spl_line_builder(std::int32_t order, bool periodic, std::int32_t n, double h)
    : order_(order), periodic_(periodic), n_(n), h_(h) {
  // spl_build_rows reports an order it has no builder for.
  if (order < 3 || order > 5) spl_build_rows(order, periodic, n, h, {}, {});
  require_buildable(periodic ? "spl_per" : "spl_reg", order, periodic, n);
  const std::size_t un = static_cast<std::size_t>(n);
  work_.assign(static_cast<std::size_t>(order + 1) * un, 0.0);
  for (std::size_t k = 0; k < static_cast<std::size_t>(order); ++k) {
    rows_[k] = std::span<double>(work_.data() + (k + 1) * un, un);
  }
}

void spl_line_builder::build(const double* samples, std::ptrdiff_t sample_stride, double* out,
                             std::ptrdiff_t row_stride, std::ptrdiff_t node_stride) {
  const std::size_t un = static_cast<std::size_t>(n_);
  double* y = work_.data();
  for (std::size_t i = 0; i < un; ++i) y[i] = samples[static_cast<std::ptrdiff_t>(i) * sample_stride];
  spl_build_rows(order_, periodic_, n_, h_, std::span<const double>(y, un),
                 std::span<const std::span<double>>(rows_.data(), static_cast<std::size_t>(order_)));
  for (std::size_t i = 0; i < un; ++i) {
    double* node = out + static_cast<std::ptrdiff_t>(i) * node_stride;
    for (std::int32_t k = 0; k <= order_; ++k) node[k * row_stride] = work_[static_cast<std::size_t>(k) * un + i];
  }
}

// ---------------------------------------------------------------------------
// Cubic splines

void splreg(std::int32_t n, double h, std::span<const double> ys, std::span<double> bs,
            std::span<double> cs, std::span<double> ds) {
  check_builder("splreg", n, 2, ys, {bs, cs, ds});
  const in1 y{ys.data()};
  const out1 b{bs.data()}, c{cs.data()}, d{ds.data()};
  work1 alpha(n), beta(n);

  // Tridiagonal system h*c_{i-1} + 4h*c_i + h*c_{i+1} = 3*(second difference)/h
  // with c_1 = c_n = 0 (natural ends).
  alpha(1) = 0.0;
  beta(1) = 0.0;
  for (std::int32_t i = 1; i <= n - 2; ++i) {
    const double den = -4.0 * h - alpha(i) * h;
    alpha(i + 1) = h / den;
    beta(i + 1) = (h * beta(i) - 3.0 * ((y(i + 2) - y(i + 1)) - (y(i + 1) - y(i))) / h) / den;
  }
  c(n) = 0.0;
  for (std::int32_t i = n - 1; i >= 1; --i) c(i) = alpha(i) * c(i + 1) + beta(i);

  for (std::int32_t i = 1; i <= n - 1; ++i) {
    b(i) = (y(i + 1) - y(i)) / h - h * (2.0 * c(i) + c(i + 1)) / 3.0;
    d(i) = (c(i + 1) - c(i)) / (3.0 * h);
  }
  b(n) = 0.0;
  d(n) = 0.0;
}

void spfper(std::int32_t n, std::span<double> g1s, std::span<double> g2s, std::span<double> g3s) {
  require_points("spfper", n, 3);
  for (std::span<double> g : {g1s, g2s, g3s}) require_length("spfper", g, n - 1);
  const out1 g1{g1s.data()}, g2{g2s.data()}, g3{g3s.data()};

  // The first two rows of the factor, then the rows of the band, whose
  // diagonal tends to the root 2 + sqrt(3) of beta = 4 - 1/beta while the last
  // row decays geometrically.
  g1(1) = 2.0;
  g2(1) = 0.5;
  g3(1) = 0.5;
  if (n >= 4) {  // for n = 3 row 2 is already the last row
    g1(2) = spfper_g1_2;
    g2(2) = 1.0 / g1(2);
    g3(2) = -0.25 / g1(2);
  }
  double beta = 3.75;
  for (std::int32_t i = 3; i <= n - 2; ++i) {
    beta = 4.0 - 1.0 / beta;
    g1(i) = std::sqrt(beta);
    g2(i) = 1.0 / g1(i);
    g3(i) = -g3(i - 1) / g1(i) / g1(i - 1);
  }
  // Row n-2 of the band meets the corner element: its sub-diagonal entry in
  // the last row is the sub-diagonal of the factor as well.
  g3(n - 2) = g3(n - 2) + 1.0 / g1(n - 2);
  g2(n - 2) = g3(n - 2);
  double sum = 0.0;
  for (std::int32_t i = 1; i <= n - 2; ++i) sum += g3(i) * g3(i);
  g1(n - 1) = std::sqrt(4.0 - sum);
}

void splper(std::int32_t n, double h, std::span<const double> ys, std::span<double> bs,
            std::span<double> cs, std::span<double> ds) {
  check_builder("splper", n, 3, ys, {bs, cs, ds});
  const in1 y{ys.data()};
  const out1 b{bs.data()}, c{cs.data()}, d{ds.data()};
  work1 r(n), g1(n), g2(n), g3(n), w(n);

  // Cyclic system for c_1 .. c_{n-1}; c_n closes the period.
  const double q = 3.0 / (h * h);
  r(1) = (y(2) - y(1) - y(n) + y(n - 1)) * q;
  for (std::int32_t i = 2; i <= n - 2; ++i) r(i) = (y(i - 1) - 2.0 * y(i) + y(i + 1)) * q;
  r(n - 1) = (y(n) - 2.0 * y(n - 1) + y(n - 2)) * q;

  spfper(n, g1.v, g2.v, g3.v);

  // L*w = r: the band, then the full last row.
  w(1) = r(1) / g1(1);
  for (std::int32_t i = 2; i <= n - 2; ++i) w(i) = (r(i) - g2(i - 1) * w(i - 1)) / g1(i);
  double sum = 0.0;
  for (std::int32_t i = 1; i <= n - 2; ++i) sum += g3(i) * w(i);
  w(n - 1) = (r(n - 1) - sum) / g1(n - 1);

  // L^T*c = w: the last unknown couples into every row through g3.
  c(n - 1) = w(n - 1) / g1(n - 1);
  c(n - 2) = (w(n - 2) - g2(n - 2) * c(n - 1)) / g1(n - 2);
  for (std::int32_t i = n - 3; i >= 1; --i) {
    c(i) = (w(i) - g3(i) * c(n - 1) - g2(i) * c(i + 1)) / g1(i);
  }
  c(n) = c(1);

  for (std::int32_t i = 1; i <= n - 1; ++i) {
    b(i) = (y(i + 1) - y(i)) / h - h * (2.0 * c(i) + c(i + 1)) / 3.0;
    d(i) = (c(i + 1) - c(i)) / (3.0 * h);
  }
  b(n) = b(1);
  d(n) = d(1);
}

// ---------------------------------------------------------------------------
// Quartic splines (computed on a unit step, scaled at the end)
//
// Continuity of the third derivative gives d_{i+1} = d_i + 4 e_i; with that,
// the pair sums s_i = d_i + d_{i+1} satisfy the 1-10-1 system, and e, c, b
// follow locally from d and the samples.

namespace {

struct quartic_local {
  double e, c, b;
};

// Local quartic formulas for the piece starting at a point with third-order
// coefficient d0, successors d1, d2 and samples y0, y1, y2.
inline quartic_local quartic_piece(double y0, double y1, double y2, double d0, double d1,
                                   double d2) {
  quartic_local p;
  p.e = (d1 - d0) / 4.0;
  p.c = (y0 + y2) / 2.0 - y1 - (11.0 * d0 + 12.0 * d1 + d2) / 8.0;
  p.b = y1 - y0 - p.c - (3.0 * d0 + d1) / 4.0;
  return p;
}

}  // namespace

void spl_four_reg(std::int32_t n, double h, std::span<const double> ys, std::span<double> bs,
                  std::span<double> cs, std::span<double> ds, std::span<double> es) {
  check_builder("spl_four_reg", n, 5, ys, {bs, cs, ds, es});
  const in1 y{ys.data()};
  const out1 b{bs.data()}, c{cs.data()}, d{ds.data()}, e{es.data()};
  work1 alpha(n), beta(n), s(n);

  // Third- and fourth-order Taylor coefficients at x_3 of the quartic through
  // the first five samples give the start value s_1 = d_1 + d_2 ...
  const double d_lo = ((y(5) - y(1)) / 2.0 - (y(4) - y(2))) / 6.0;
  const double e_lo = ((y(5) + y(1)) / 2.0 - y(3) - 4.0 * ((y(4) + y(2)) / 2.0 - y(3))) / 12.0;
  const double s_first = (d_lo - 8.0 * e_lo) + (d_lo - 4.0 * e_lo);
  // ... and those at x_{n-2} of the quartic through the last five the end
  // values d_{n-1}, d_n.
  const double d_hi = ((y(n) - y(n - 4)) / 2.0 - (y(n - 1) - y(n - 3))) / 6.0;
  const double e_hi =
      ((y(n) + y(n - 4)) / 2.0 - y(n - 2) - 4.0 * ((y(n - 1) + y(n - 3)) / 2.0 - y(n - 2))) / 12.0;
  d(n - 1) = d_hi + 4.0 * e_hi;
  d(n) = d_hi + 8.0 * e_hi;
  s(n - 1) = d(n - 1) + d(n);

  alpha(1) = 0.0;
  beta(1) = s_first;
  for (std::int32_t k = 2; k <= n - 2; ++k) {
    const double r = 4.0 * (y(k + 2) - 3.0 * y(k + 1) + 3.0 * y(k) - y(k - 1));
    sweep_row(10.0, r, alpha(k - 1), beta(k - 1), alpha(k), beta(k));
  }
  for (std::int32_t k = n - 2; k >= 1; --k) s(k) = alpha(k) * s(k + 1) + beta(k);

  for (std::int32_t k = n - 2; k >= 1; --k) {
    d(k) = s(k) - d(k + 1);
    const quartic_local p = quartic_piece(y(k), y(k + 1), y(k + 2), d(k), d(k + 1), d(k + 2));
    e(k) = p.e;
    c(k) = p.c;
    b(k) = p.b;
  }

  // Last piece: continue b and c from piece n-2, keep the end value of d and
  // choose e so that the piece ends exactly on y_n.
  const std::int32_t m = n - 1;
  b(m) = b(m - 1) + 2.0 * c(m - 1) + 3.0 * d(m - 1) + 4.0 * e(m - 1);
  c(m) = c(m - 1) + 3.0 * d(m - 1) + 6.0 * e(m - 1);
  e(m) = y(n) - y(m) - b(m) - c(m) - d(m);

  // Last point: Taylor continuation of the last piece.
  b(n) = b(m) + 2.0 * c(m) + 3.0 * d(m) + 4.0 * e(m);
  c(n) = c(m) + 3.0 * d(m) + 6.0 * e(m);
  d(n) = d_hi + 8.0 * e_hi;
  e(n) = e(m);

  scale_rows(n, h, {bs, cs, ds, es});
}

void spl_four_per(std::int32_t n, double h, std::span<const double> ys, std::span<double> bs,
                  std::span<double> cs, std::span<double> ds, std::span<double> es) {
  check_builder("spl_four_per", n, 3, ys, {bs, cs, ds, es});
  const in1 y{ys.data()};
  const out1 b{bs.data()}, c{cs.data()}, d{ds.data()}, e{es.data()};
  work1 alpha(n), beta(n), s(n);

  const std::int32_t period = n - 1;
  // Sample index past the end of the array: y_{n-1+j} is y_j.
  auto yw = [&](std::int32_t j) { return j <= n ? y(j) : y((j - 1) % period + 1); };

  // Particular solution of rows 2..n with s_1 = 0 and s_{n+1} = 0.
  alpha(1) = 0.0;
  beta(1) = 0.0;
  for (std::int32_t k = 2; k <= n; ++k) {
    const double r = 4.0 * (yw(k + 2) - 3.0 * yw(k + 1) + 3.0 * y(k) - y(k - 1));
    sweep_row(10.0, r, alpha(k - 1), beta(k - 1), alpha(k), beta(k));
  }
  s(n) = beta(n);
  for (std::int32_t k = n - 1; k >= 1; --k) s(k) = alpha(k) * s(k + 1) + beta(k);

  // Add the two geometric homogeneous solutions z1^(k-1) and z1^(n-k) so that
  // s_1 = s_n and s_{n+1} = s_2: the rows then close over the period.
  const double den = z2_minus_z1_four * (1.0 - powi(z1_four, period));
  const double pa = (z2_four * s(n) + s(2)) / den;
  const double qa = (z1_four * s(n) + s(2)) / den;
  for (std::int32_t k = 1; k <= n; ++k) {
    s(k) = s(k) + pa * powi(z1_four, k - 1) + qa * powi(inv_z2_four, n - k);
  }

  // Pair sums to d. The pair sums fix d only up to the alternating solution
  // (-1)^k; its amount is chosen so that d_1 = d_n when the period holds an
  // odd number of intervals.
  d(n) = 0.0;
  for (std::int32_t k = n - 1; k >= 1; --k) d(k) = s(k) - d(k + 1);
  const double half_delta = d(1) / 2.0;
  for (std::int32_t k = 1; k <= n; ++k) d(k) = d(k) + ((k % 2) ? -half_delta : half_delta);

  // Local formulas; for the last two pieces the successors beyond the period
  // wrap to its start.
  for (std::int32_t k = 1; k <= n; ++k) {
    auto next = [&](std::int32_t j) { return (k >= n - 1 && j > period) ? (j - 1) % period + 1 : j; };
    const quartic_local p =
        quartic_piece(y(k), y(next(k + 1)), y(next(k + 2)), d(k), d(next(k + 1)), d(next(k + 2)));
    e(k) = p.e;
    c(k) = p.c;
    b(k) = p.b;
  }

  scale_rows(n, h, {bs, cs, ds, es});
}

// ---------------------------------------------------------------------------
// Quintic splines (unit step, scaled at the end)
//
// Continuity of the fourth derivative gives e_{i+1} = e_i + 5 f_i; e solves
// the pentadiagonal 1-26-66-26-1 system, taken as the product of the two
// tridiagonal operators 1-p1-1 and 1-p2-1 through u_i = e_i + p2*e_{i+1} + e_{i+2}.

namespace {

// Local quintic formulas.
inline double quintic_d(double y0, double y1, double y2, double y3, double e0, double e1,
                        double e2, double e3) {
  return (y3 - 3.0 * y2 + 3.0 * y1 - y0) / 6.0 -
         (59.0 * e0 + 93.0 * e1 + 27.0 * e2 + e3) / 30.0;
}
inline double quintic_c(double y0, double y1, double y2, double d0, double d1, double e0,
                        double e1, double e2) {
  return (y0 + y2) / 2.0 - y1 - d1 / 2.0 - 2.5 * d0 - (31.0 * e0 + 18.0 * e1 + e2) / 10.0;
}
inline double quintic_b(double y0, double y1, double c0, double d0, double e0, double e1) {
  return y1 - y0 - c0 - d0 - (4.0 * e0 + e1) / 5.0;
}

// Fourth- and fifth-order Taylor coefficients, at the middle of the third and
// fourth sample, of the quintic through six consecutive samples.
struct quintic_end {
  double e, f;
};
inline quintic_end quintic_through_six(double y1, double y2, double y3, double y4, double y5,
                                       double y6) {
  return {(y1 - 3.0 * y2 + 2.0 * y3 + 2.0 * y4 - 3.0 * y5 + y6) / 48.0,
          ((y6 - y1) - 5.0 * (y5 - y2) + 10.0 * (y4 - y3)) / 120.0};
}

// Tables that depend on a builder's constants and the point count alone,
// which every line of a tensor-product build shares: each thread keeps the
// last few it has made. An entry is made by the same arithmetic as the
// builder would use, so it holds the same values bit for bit. A reference
// stays valid while fewer than `kept` other tables are asked for.
enum class table_kind { powers, sweep_factors };

template <class Fill>
const std::vector<double>& shared_table(table_kind kind, double parameter, std::int32_t n, Fill fill) {
  struct entry {
    table_kind kind;
    double parameter;
    std::vector<double> values;
  };
  constexpr std::size_t kept = 16;
  thread_local std::list<entry> tables;  // most recently used first
  const std::size_t size = static_cast<std::size_t>(n);
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    if (it->kind == kind && it->parameter == parameter && it->values.size() == size) {
      tables.splice(tables.begin(), tables, it);
      return it->values;
    }
  }
  if (tables.size() == kept) tables.pop_back();
  entry& made = tables.emplace_front(entry{kind, parameter, std::vector<double>(size)});
  fill(made.values);
  return made.values;
}

// powi(x, m) for m = 0 .. n-1.
const std::vector<double>& powers_of(double x, std::int32_t n) {
  return shared_table(table_kind::powers, x, n, [x](std::vector<double>& t) {
    for (std::size_t m = 0; m < t.size(); ++m) t[m] = powi(x, static_cast<std::int32_t>(m));
  });
}

// The elimination factors alpha_k = -1/(p + alpha_(k-1)) of sweep_row for
// k = 1 .. n (element k-1), alpha_1 = 0: they depend on the operator alone.
const std::vector<double>& sweep_factors(double p, std::int32_t n) {
  return shared_table(table_kind::sweep_factors, p, n, [p](std::vector<double>& t) {
    t[0] = 0.0;
    for (std::size_t k = 1; k < t.size(); ++k) t[k] = -1.0 / (p + t[k - 1]);
  });
}

// Makes the particular solution v of rows 2..n (v_1 = 0, v_{n+1} = 0) of a
// 1-p-1 operator periodic by adding the homogeneous solutions small^(k-1) and
// (1/large)^(n-k), small and large being the roots of z^2 + p*z + 1.
void close_period(work1& v, std::int32_t n, double small, double large, double large_minus_small,
                  double inv_large) {
  const std::int32_t period = n - 1;
  const std::vector<double>& small_powers = powers_of(small, n);
  const std::vector<double>& inv_large_powers = powers_of(inv_large, n);
  const auto power = [](const std::vector<double>& table, std::int32_t m) {
    return table[static_cast<std::size_t>(m)];
  };
  const double p = (small * v(n) + v(2)) / (large_minus_small * (1.0 - power(inv_large_powers, period)));
  const double o = (large * v(n) + v(2)) / (large_minus_small * (1.0 - power(small_powers, period)));
  for (std::int32_t k = 1; k <= n; ++k) {
    v(k) = v(k) + p * power(inv_large_powers, n - k) + o * power(small_powers, k - 1);
  }
}

}  // namespace

void spl_five_reg(std::int32_t n, double h, std::span<const double> ys, std::span<double> bs,
                  std::span<double> cs, std::span<double> ds, std::span<double> es,
                  std::span<double> fs) {
  check_builder("spl_five_reg", n, 6, ys, {bs, cs, ds, es, fs});
  const in1 y{ys.data()};
  const out1 b{bs.data()}, c{cs.data()}, d{ds.data()}, e{es.data()}, f{fs.data()};
  work1 alpha(n), beta(n), u(n);

  // Start values from the quintic through the first six samples (its Taylor
  // coefficients are taken at x_1, x_2, x_3), end values from the last six.
  const quintic_end lo = quintic_through_six(y(1), y(2), y(3), y(4), y(5), y(6));
  const quintic_end hi = quintic_through_six(y(n - 5), y(n - 4), y(n - 3), y(n - 2), y(n - 1), y(n));
  const double u_first = (p2_five + 2.0) * (lo.e - 7.5 * lo.f);
  const double e_first = lo.e - 12.5 * lo.f;
  u(n - 2) = (p2_five + 2.0) * (hi.e + 7.5 * hi.f);
  e(n) = hi.e + 12.5 * hi.f;

  // First system for u (rows 2..n-3).
  alpha(1) = 0.0;
  beta(1) = u_first;
  for (std::int32_t k = 2; k <= n - 3; ++k) {
    const double r = 5.0 * (y(k - 1) - 4.0 * y(k) + 6.0 * y(k + 1) - 4.0 * y(k + 2) + y(k + 3));
    sweep_row(p1_five, r, alpha(k - 1), beta(k - 1), alpha(k), beta(k));
  }
  for (std::int32_t k = n - 3; k >= 1; --k) u(k) = alpha(k) * u(k + 1) + beta(k);

  // Second system for e (rows 2..n-1, right sides u_{k-1}).
  alpha(1) = 0.0;
  beta(1) = e_first;
  for (std::int32_t k = 2; k <= n - 1; ++k) {
    sweep_row(p2_five, u(k - 1), alpha(k - 1), beta(k - 1), alpha(k), beta(k));
  }
  for (std::int32_t k = n - 1; k >= 1; --k) e(k) = alpha(k) * e(k + 1) + beta(k);

  // Local formulas for the pieces whose stencil lies inside the grid. c_k
  // needs d_{k+1}, so d is formed one piece further (d_{n-3} only needs
  // samples and e up to index n).
  for (std::int32_t k = 1; k <= n - 3; ++k) {
    d(k) = quintic_d(y(k), y(k + 1), y(k + 2), y(k + 3), e(k), e(k + 1), e(k + 2), e(k + 3));
  }
  for (std::int32_t k = 1; k <= n - 4; ++k) {
    f(k) = (e(k + 1) - e(k)) / 5.0;
    c(k) = quintic_c(y(k), y(k + 1), y(k + 2), d(k), d(k + 1), e(k), e(k + 1), e(k + 2));
    b(k) = quintic_b(y(k), y(k + 1), c(k), d(k), e(k), e(k + 1));
  }

  // The last three pieces continue b, c, d from their predecessor, take e from
  // the solve and choose f so that each piece ends exactly on its sample.
  auto continue_from = [&](std::int32_t k) {
    b(k) = b(k - 1) + 2.0 * c(k - 1) + 3.0 * d(k - 1) + 4.0 * e(k - 1) + 5.0 * f(k - 1);
    c(k) = c(k - 1) + 3.0 * d(k - 1) + 6.0 * e(k - 1) + 10.0 * f(k - 1);
    d(k) = d(k - 1) + 4.0 * e(k - 1) + 10.0 * f(k - 1);
  };
  for (std::int32_t k = n - 3; k <= n - 1; ++k) {
    continue_from(k);
    f(k) = y(k + 1) - y(k) - b(k) - c(k) - d(k) - e(k);
  }
  continue_from(n);
  f(n) = f(n - 1);

  scale_rows(n, h, {bs, cs, ds, es, fs});
}

void spl_five_per(std::int32_t n, double h, std::span<const double> ys, std::span<double> bs,
                  std::span<double> cs, std::span<double> ds, std::span<double> es,
                  std::span<double> fs) {
  check_builder("spl_five_per", n, 3, ys, {bs, cs, ds, es, fs});
  const in1 y{ys.data()};
  const out1 b{bs.data()}, c{cs.data()}, d{ds.data()}, e{es.data()}, f{fs.data()};
  work1 beta(n), u(n);

  const std::int32_t period = n - 1;
  auto wrap = [&](std::int32_t j) { return (j - 1) % period + 1; };
  // Samples past the array (y_{n+j} is y_{1+j}) ...
  auto yw = [&](std::int32_t j) { return j <= n ? y(j) : y(wrap(j)); };
  // ... and successors of a piece beyond the period (y_n, e_n are y_1, e_1).
  auto next = [&](std::int32_t j) { return j <= period ? j : wrap(j); };

  // First system, particular solution of rows 2..n, then closed over the period.
  // The elimination factors are those of sweep_row, shared by all lines.
  const std::vector<double>& alpha_first = sweep_factors(p1_five, n);
  const auto alpha = [](const std::vector<double>& factors, std::int32_t k) {
    return factors[static_cast<std::size_t>(k - 1)];
  };
  beta(1) = 0.0;
  for (std::int32_t k = 2; k <= n; ++k) {
    const double r =
        5.0 * (y(k - 1) - 4.0 * y(k) + 6.0 * yw(k + 1) - 4.0 * yw(k + 2) + yw(k + 3));
    beta(k) = alpha(alpha_first, k) * (beta(k - 1) - r);
  }
  u(n) = beta(n);
  for (std::int32_t k = n - 1; k >= 1; --k) u(k) = alpha(alpha_first, k) * u(k + 1) + beta(k);
  close_period(u, n, za_five, zb_five, zb_minus_za_five, inv_zb_five);

  // Second system with right sides u_{k-1}, closed the same way.
  work1 ev(n);
  const std::vector<double>& alpha_second = sweep_factors(p2_five, n);
  beta(1) = 0.0;
  for (std::int32_t k = 2; k <= n; ++k) beta(k) = alpha(alpha_second, k) * (beta(k - 1) - u(k - 1));
  ev(n) = beta(n);
  for (std::int32_t k = n - 1; k >= 1; --k) ev(k) = alpha(alpha_second, k) * ev(k + 1) + beta(k);
  close_period(ev, n, zc_five, zd_five, zd_minus_zc_five, inv_zd_five);
  for (std::int32_t k = 1; k <= n; ++k) e(k) = ev(k);

  for (std::int32_t k = 1; k <= n - 1; ++k) f(k) = (e(k + 1) - e(k)) / 5.0;
  f(n) = f(1);
  for (std::int32_t k = 1; k <= n - 1; ++k) {
    d(k) = quintic_d(y(k), y(next(k + 1)), y(next(k + 2)), y(next(k + 3)), e(k), e(next(k + 1)),
                     e(next(k + 2)), e(next(k + 3)));
  }
  for (std::int32_t k = 1; k <= n - 1; ++k) {
    c(k) = quintic_c(y(k), y(next(k + 1)), y(next(k + 2)), d(k), d(next(k + 1)), e(k),
                     e(next(k + 1)), e(next(k + 2)));
    b(k) = quintic_b(y(k), y(next(k + 1)), c(k), d(k), e(k), e(next(k + 1)));
  }
  b(n) = b(1);
  c(n) = c(1);
  d(n) = d(1);

  scale_rows(n, h, {bs, cs, ds, es, fs});
}

}  // namespace mivo
