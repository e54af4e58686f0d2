// Module-level context of a Shaing-Callen line integral, for the integrand
// of phi alone wrapper_lambda_over_b_squared and the line form
// calc_avg_lambda_over_b_squared: the field, the field line and the pitch eta
// reach the integrand through it. Each piece is set by a scope object for the
// duration of one average, one line or one eta, and put back to its idle
// value when the scope ends, also when a fatal error is thrown through it.
// Whatever uses this context is single-threaded and non-reentrant. The
// averages of shaing_callen_coefficient.h do not: they hand each integrand its field,
// line and eta directly, so that lines can be integrated side by side.
#pragma once

#include <memory>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"

namespace mivo {

// Idle value of the context's field line (all components zero).
inline constexpr fieldline_t null_fieldline{};

// The private copy of the field in use, or null between averages.
const field_t* this_field();
// The field line being integrated (null_fieldline between lines).
const fieldline_t& this_fieldline();
// The eta being integrated (-1 after each use, 0 before the first).
double this_eta();

// Holds a private copy of the field for its lifetime and releases it on
// every way out. A second copy while one is held (a nested or concurrent
// Shaing-Callen average) is fatal.
class scoped_field_copy {
 public:
  explicit scoped_field_copy(const field_t& field);
  ~scoped_field_copy();
  scoped_field_copy(const scoped_field_copy&) = delete;
  scoped_field_copy& operator=(const scoped_field_copy&) = delete;
};

// Makes a line current; resets the context's line to null_fieldline on exit.
class scoped_fieldline {
 public:
  explicit scoped_fieldline(const fieldline_t& fieldline);
  ~scoped_fieldline();
  scoped_fieldline(const scoped_fieldline&) = delete;
  scoped_fieldline& operator=(const scoped_fieldline&) = delete;
};

// Makes eta current; sets it to -1 on exit.
class scoped_eta {
 public:
  explicit scoped_eta(double eta);
  ~scoped_eta();
  scoped_eta(const scoped_eta&) = delete;
  scoped_eta& operator=(const scoped_eta&) = delete;
};

// sqrt(1 - eta*B)/B^2 at phi on the current line, with the current field and
// eta. A negative 1 - eta*B is fatal; so is a call without a current field.
double wrapper_lambda_over_b_squared(double phi);

}  // namespace mivo
