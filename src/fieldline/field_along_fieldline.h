// B and its derivative along one field line, as sampled functions of the
// toroidal angle phi alone (the form the extrema search takes).
//
// The module keeps one current field and one current line, so that the plain
// functions b_mod_along_fieldline and db_dphi_along_fieldline can be handed
// to the extrema search as they are. Only one pair is current at a time;
// nothing here is re-entrant. Code that makes a pair current for the span of
// one computation uses current_field_and_fieldline, which puts the previous
// state back on every way out, a thrown fatal error included.
#pragma once

#include <span>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"

namespace mivo {

// Makes field and fieldline current (the previous pair is dropped). Both are
// borrowed: they must outlive their time as the current pair.
void set_field_and_fieldline(const field_t& field, const fieldline_t& fieldline);

// Empties the current field and line.
void unset_field_and_fieldline();

// b[i] = B(theta(phi[i]), phi[i]) on the current line. b needs at least as
// many elements as phi and must not overlap it. Fatal when no field and line
// are current.
void b_mod_along_fieldline(std::span<const double> phi, std::span<double> b);

// db[i] = iota*dB/dtheta + dB/dphi at (theta(phi[i]), phi[i]) on the current
// line, the derivative of B along it; db as b above. Fatal when no field and
// line are current.
void db_dphi_along_fieldline(std::span<const double> phi, std::span<double> db);

// The same two functions for an explicit field and line, without touching the
// module state.
void b_mod_along_fieldline(const field_t& field, const fieldline_t& fieldline, std::span<const double> phi,
                           std::span<double> b);
void db_dphi_along_fieldline(const field_t& field, const fieldline_t& fieldline, std::span<const double> phi,
                             std::span<double> db);

// Makes a field and line current for the lifetime of the object and puts the
// previous current pair (normally none) back when it ends.
class current_field_and_fieldline {
 public:
  current_field_and_fieldline(const field_t& field, const fieldline_t& fieldline);
  ~current_field_and_fieldline();
  current_field_and_fieldline(const current_field_and_fieldline&) = delete;
  current_field_and_fieldline& operator=(const current_field_and_fieldline&) = delete;

 private:
  const field_t* previous_field_;
  const fieldline_t* previous_fieldline_;
};

}  // namespace mivo
