/*
 * Holds the field, field line and eta that wrapper_lambda_over_b_squared reads, and the scope
 * objects that set and clear them. The field is a clone owned here, so a second scoped_field_copy
 * while one lives is refused. The line and eta are plain values that each scope overwrites and
 * then resets to its idle value.
 */
#include "shaing_callen/shaing_callen_wrappers.h"

#include "fieldline/fieldline_integrands.h"
#include "utils/error_handling.h"

namespace mivo {

namespace {

std::unique_ptr<field_t> context_field;
fieldline_t context_fieldline{};
double context_eta = 0.0;

}  // namespace

const field_t* this_field() { return context_field.get(); }
const fieldline_t& this_fieldline() { return context_fieldline; }
double this_eta() { return context_eta; }

scoped_field_copy::scoped_field_copy(const field_t& field) {
  if (context_field != nullptr) {
    fatal({message_line("Error in shaing_callen_wrappers: this_field is already allocated."),
           message_line("Only one Shaing-Callen average can run at a time!")});
  }
  context_field = field.clone();
}

scoped_field_copy::~scoped_field_copy() { context_field.reset(); }

scoped_fieldline::scoped_fieldline(const fieldline_t& fieldline) { context_fieldline = fieldline; }
scoped_fieldline::~scoped_fieldline() { context_fieldline = null_fieldline; }

scoped_eta::scoped_eta(double eta) { context_eta = eta; }
scoped_eta::~scoped_eta() { context_eta = -1.0; }

double wrapper_lambda_over_b_squared(double phi) {
  // Only the field is checked, because the line and eta always hold some value, their idle ones
  // between scopes.
  if (context_field == nullptr) {
    fatal({message_line("Error in wrapper_lambda_over_b_squared: no field is set.")});
  }
  const double theta = context_fieldline.get_theta_scalar(phi);
  return lambda_over_b_squared(*context_field, theta, phi, context_eta);
}

}  // namespace mivo
