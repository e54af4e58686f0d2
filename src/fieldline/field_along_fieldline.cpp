#include "fieldline/field_along_fieldline.h"

#include <array>
#include <cstddef>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// The current pair; both empty when unset.
const field_t* current_field = nullptr;
const fieldline_t* current_fieldline = nullptr;

void require_current(const char* caller) {
  if (current_field == nullptr || current_fieldline == nullptr) {
    fatal({message_line("Error in ", caller, ": no field and field line set")});
  }
}

void require_output_size(const char* caller, std::span<const double> phi, std::span<double> out) {
  if (out.size() < phi.size()) {
    fatal({message_line("Error in ", caller, ": output array shorter than phi")});
  }
}

}  // namespace

void set_field_and_fieldline(const field_t& field, const fieldline_t& fieldline) {
  unset_field_and_fieldline();
  current_field = &field;
  current_fieldline = &fieldline;
}

void unset_field_and_fieldline() {
  current_field = nullptr;
  current_fieldline = nullptr;
}

current_field_and_fieldline::current_field_and_fieldline(const field_t& field, const fieldline_t& fieldline)
    : previous_field_(current_field), previous_fieldline_(current_fieldline) {
  set_field_and_fieldline(field, fieldline);
}

current_field_and_fieldline::~current_field_and_fieldline() {
  current_field = previous_field_;
  current_fieldline = previous_fieldline_;
}

// The output array first receives theta along the line, which each point
// then replaces by B: no work array, and theta is formed for the whole grid
// before the field is called point by point.
void b_mod_along_fieldline(const field_t& field, const fieldline_t& fieldline, std::span<const double> phi,
                           std::span<double> b) {
  require_output_size("b_mod_along_fieldline", phi, b);
  if (phi.empty()) return;  // no point: the field is not asked anything
  fieldline.get_theta_array(phi, b);
  field.prepare_b_mod()(b.data(), phi.data(), b.data(), phi.size());
}

void db_dphi_along_fieldline(const field_t& field, const fieldline_t& fieldline, std::span<const double> phi,
                             std::span<double> db) {
  require_output_size("db_dphi_along_fieldline", phi, db);
  fieldline.get_theta_array(phi, db);
  const double iota = fieldline.iota;
  std::array<double, 3> db_dx{};
  for (std::size_t i = 0; i < phi.size(); ++i) {
    (void)field.compute_b_and_db_dx(db[i], phi[i], db_dx);
    // On theta = theta_0 + iota*(phi - phi_0): dB/dphi|line = iota*dB/dtheta + dB/dphi.
    db[i] = iota * db_dx[1] + db_dx[2];
  }
}

void b_mod_along_fieldline(std::span<const double> phi, std::span<double> b) {
  require_current("b_mod_along_fieldline");
  b_mod_along_fieldline(*current_field, *current_fieldline, phi, b);
}

void db_dphi_along_fieldline(std::span<const double> phi, std::span<double> db) {
  require_current("db_dphi_along_fieldline");
  db_dphi_along_fieldline(*current_field, *current_fieldline, phi, db);
}

}  // namespace mivo
