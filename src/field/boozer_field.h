// Field of a VMEC equilibrium in Boozer coordinates (s, vartheta_B, varphi_B).
//
// `boozer_field_init` reads the VMEC file and transforms it to Boozer
// coordinates into the process-wide equilibrium, once per process (a second
// load stops). A record holds the surface it is fixed to, three scalars of the
// equilibrium and a shared pointer to the equilibrium it evaluates: by
// default (null) the process-wide one, so any record can be evaluated once
// that one is loaded; `attach_boozer_equilibrium` gives a record a private
// equilibrium from `load_boozer_equilibrium` instead, which lives as long as a
// record uses it. Results are in SI units (tesla, metres), converted from the
// gauss and centimetres of the splines.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "boozer/boozer_evaluation.h"
#include "field/field_base.h"
#include "vmec/wout_data.h"

namespace mivo {

// How the field-interface operations see the fixed surface: as the field
// B'(theta, phi) = B(theta + theta_shift, phi_sign*phi + phi_shift), reversed
// (B -> -B, the covariant components times field_sign) when field_sign = -1.
// phi_sign = -1 mirrors the toroidal angle (phi -> -phi): d/dphi, B_phi and
// the Jacobian change sign. The identity by default; `evaluate` and
// `get_iota` take the equilibrium's own angles.
struct boozer_angle_frame {
  double theta_shift = 0.0;
  double phi_shift = 0.0;
  double phi_sign = 1.0;
  double field_sign = 1.0;
};

struct boozer_field_t final : field_t {
  bool fixed_to_surface = false;
  double fixed_stor = 0.0;    // s of the surface the interface operations use
  double nfp = 0.0;           // field periods of the loaded equilibrium
  double psi_tor_edge = 0.0;  // boundary toroidal flux per radian (Wb), sign of the file
  double r = 0.0;             // major radius (m)
  // The equilibrium evaluated; null means the process-wide one.
  std::shared_ptr<const boozer_equilibrium> equilibrium;
  // |B| of the surface fixed last, cut from the splines there; used while it
  // matches fixed_stor and the equilibrium, else the full evaluation runs.
  std::shared_ptr<const boozer_surface_cut> surface;
  boozer_angle_frame frame;

  double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const override;
  double compute_b_mod(double theta, double phi) const override;
  double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg,
                               std::array<double, 3>& db_dx) const override;
  // 1e-9: the splines reproduce B far better than the field-line integrals need.
  double rel_accuracy_b() const override;
  covariant_components get_covariant_components() const override;
  double compute_nabla_s(double theta, double phi) const override;
  std::unique_ptr<field_t> clone() const override;

  // The equilibrium this record evaluates.
  const boozer_equilibrium& data() const;
  // True when that equilibrium holds a transformed field.
  bool loaded() const;

 private:
  // B, dB/dx and (when with_sqrtg) the Jacobian in the record's frame, and
  // the same in the equilibrium's own angles.
  double framed_b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx,
                              bool with_sqrtg) const;
  double b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx,
                       bool with_sqrtg) const;
};

// Everything `evaluate` returns at one point, in SI units.
struct boozer_field_values {
  double bmod = 0;                // |B| (T)
  double sqrtg = 0;               // Jacobian of (s, vartheta_B, varphi_B) (m^3)
  std::array<double, 3> bder{};   // d ln B / d(s, vartheta_B, varphi_B)
  std::array<double, 3> hcovar{}; // covariant components of B/|B| (m)
  std::array<double, 3> hctrvr{}; // contravariant components of B/|B| (1/m)
  std::array<double, 3> hcurl{};  // contravariant components of curl(B/|B|)
};

// Loads the VMEC file into the process-wide equilibrium and copies nfp,
// psi_tor_edge and r into the record. Orders and refinement default to 5.
// The load runs on the threads set for loads on the calling thread
// (`scoped_load_threads`), one by default.
void boozer_field_init(boozer_field_t& self, std::string_view vmec_file,
                       std::optional<std::int32_t> radial_spline_order = std::nullopt,
                       std::optional<std::int32_t> angular_spline_order = std::nullopt,
                       std::optional<std::int32_t> grid_refinement = std::nullopt);
void fix_to_surface(boozer_field_t& self, double stor);
boozer_field_values evaluate(const boozer_field_t& self, const std::array<double, 3>& x);
// Rotational transform on the surface stor of the record's equilibrium.
double get_iota(const boozer_field_t& self, double stor);

// A private equilibrium: the same load, into a new object instead of the
// process-wide one (no one-per-process limit), on `threads` threads (at
// least one; the equilibrium is the same bit for bit for any count). With
// toroidal_grid_per_period the toroidal grid is sized by the harmonics of
// one field period instead of one turn (nfp times fewer nodes; see
// vmec_settings).
std::shared_ptr<const boozer_equilibrium> load_boozer_equilibrium(
    std::string_view vmec_file, std::optional<std::int32_t> radial_spline_order = std::nullopt,
    std::optional<std::int32_t> angular_spline_order = std::nullopt,
    std::optional<std::int32_t> grid_refinement = std::nullopt, std::int32_t threads = 1,
    bool toroidal_grid_per_period = false);
// The options of a load, as above.
struct boozer_load_options {
  std::optional<std::int32_t> radial_spline_order, angular_spline_order, grid_refinement;
  std::int32_t threads = 1;
  bool toroidal_grid_per_period = false;
};
// The same load of an equilibrium held in memory (VMEC++'s output) instead
// of a file: the same checks of its values, no file written or read.
std::shared_ptr<const boozer_equilibrium> load_boozer_equilibrium(std::shared_ptr<const wout_variables> in_memory,
                                                                  const boozer_load_options& options);
// Makes the record evaluate on that equilibrium and copies its nfp,
// psi_tor_edge and r into the record.
void attach_boozer_equilibrium(boozer_field_t& self, std::shared_ptr<const boozer_equilibrium> equilibrium);

// The loaded flag of the process: set by the first successful
// boozer_field_init. The reset exists for tests that load in one process.
bool boozer_field_loaded();
void reset_boozer_field_state();

}  // namespace mivo
