#include "vmec/wout_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "vmec/netcdf_reader.h"
#include "vmec/vmec_equilibrium.h"

namespace mivo {

namespace {

// Where the variables of the equilibrium come from: the netCDF file, or an
// equilibrium held in memory (wout_variables) with the same names and layout.
class wout_source {
 public:
  virtual ~wout_source() = default;
  virtual std::int32_t lasym() const = 0;
  virtual void get_1(const char* name, std::span<double> values) const = 0;
  virtual void get_2(const char* name, std::span<double> values, std::int32_t modes, std::int32_t surfaces) const = 0;
};

class file_source final : public wout_source {
 public:
  explicit file_source(int ncid) : ncid_(ncid) {}
  std::int32_t lasym() const override {
    std::int32_t value = 0;
    nc_get_int_0(ncid_, "lasym__logical__", value);
    return value;
  }
  void get_1(const char* name, std::span<double> values) const override { nc_get_double_1(ncid_, name, values); }
  void get_2(const char* name, std::span<double> values, std::int32_t modes, std::int32_t surfaces) const override {
    nc_get_double_2(ncid_, name, values, modes, surfaces);
  }

 private:
  int ncid_;
};

class memory_source final : public wout_source {
 public:
  explicit memory_source(const wout_variables& v) : v_(v) {}
  std::int32_t lasym() const override { return v_.lasym ? 1 : 0; }
  void get_1(const char* name, std::span<double> values) const override { copy(name, values); }
  void get_2(const char* name, std::span<double> values, std::int32_t, std::int32_t) const override {
    copy(name, values);
  }

 private:
  const std::vector<double>& variable(std::string_view name) const {
    const std::pair<std::string_view, const std::vector<double>*> variables[] = {
        {"phi", &v_.phi},   {"xm", &v_.xm},     {"xn", &v_.xn},     {"iotaf", &v_.iotaf}, {"rmnc", &v_.rmnc},
        {"zmns", &v_.zmns}, {"lmns", &v_.lmns}, {"rmns", &v_.rmns}, {"zmnc", &v_.zmnc},   {"lmnc", &v_.lmnc}};
    for (const auto& [known, values] : variables) {
      if (known == name) return *values;
    }
    fatal({message_line(std::string("vmecin: the equilibrium in memory has no variable ") + std::string(name))});
  }
  void copy(const char* name, std::span<double> values) const {
    const std::vector<double>& from = variable(name);
    if (from.size() != values.size()) {
      fatal({message_line(std::string("vmecin: variable ") + name + " of the equilibrium in memory holds",
                          static_cast<std::int64_t>(from.size()), "values; its shape needs",
                          static_cast<std::int64_t>(values.size()))});
    }
    std::copy(from.begin(), from.end(), values.begin());
  }
  const wout_variables& v_;
};

// Largest mode number accepted: far above any VMEC resolution, small enough
// that grid sizes and phase indices derived from it stay exact integers.
constexpr double max_mode_number = 10000.0;
// Largest rotational transform (turns per toroidal turn; devices have a few)
// and largest amplitude of the stream function lambda (radians; a fraction of
// a turn in any equilibrium) accepted.
constexpr double max_iota = 1000.0;
constexpr double max_lambda = 100.0;

void require_finite(const char* name, std::span<const double> values) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k])) {
      fatal({message_line(std::string("vmecin: variable ") + name + " holds a value that is not finite at entry",
                          static_cast<std::int64_t>(k + 1), ":", values[k])});
    }
  }
}

// Poloidal numbers are non-negative in VMEC; toroidal ones carry either sign.
void require_mode_numbers(const char* name, std::span<const double> values, bool signed_numbers) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double x = values[k];
    const bool integer = std::fabs(x - std::nearbyint(x)) <= 1e-6;
    const bool in_range = std::fabs(x) <= max_mode_number && (signed_numbers || x > -0.5);
    if (!integer || !in_range) {
      fatal({message_line(std::string("vmecin: mode number ") + name + " of mode",
                          static_cast<std::int64_t>(k + 1), "is", x),
             message_line(signed_numbers ? "mode numbers must be integers of magnitude at most"
                                         : "mode numbers must be non-negative integers at most",
                          max_mode_number)});
    }
  }
}

// s = phi/torflux must run from the axis to 1 with a step: a flux that is
// zero at the boundary, or does not grow, leaves no radial coordinate.
void require_growing_flux(std::span<const double> s, double torflux) {
  bool grows = std::isfinite(torflux) && torflux != 0.0;
  for (std::size_t j = 1; grows && j < s.size(); ++j) grows = s[j] > s[j - 1];
  if (!grows) {
    fatal({message_line("vmecin: the toroidal flux phi must grow from the axis to a non-zero boundary value;"
                        " boundary flux",
                        torflux)});
  }
}

// The splines take the flux grid as equidistant in s (one step hs between
// all surfaces): a file whose surfaces lie elsewhere would be read at the
// wrong fluxes. A thousandth of a step leaves room for rounded output.
void require_equidistant_flux(std::span<const double> s) {
  const double steps = static_cast<double>(s.size() - 1);
  for (std::size_t j = 0; j < s.size(); ++j) {
    if (std::fabs(s[j] * steps - static_cast<double>(j)) > 1e-3) {
      fatal({message_line("vmecin: the toroidal flux phi must be equidistant in s = phi/phi(edge); surface",
                          static_cast<std::int64_t>(j + 1), "has s =", s[j]),
             message_line("expected", static_cast<double>(j) / steps)});
    }
  }
}

// Values finite but beyond anything physical (one amplitude of 1e300, an
// iota of a million turns) would overflow the splines and the transform.
void require_magnitude_at_most(const char* name, std::span<const double> values, double limit, const char* unit) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (std::fabs(values[k]) > limit) {
      fatal({message_line(std::string("vmecin: variable ") + name + " holds an impossible value at entry",
                          static_cast<std::int64_t>(k + 1), ":", values[k]),
             message_line(std::string("its magnitude must be at most"), limit, unit)});
    }
  }
}

// VMEC writes toroidal mode numbers with the field period folded in.
void require_periodic_modes(std::span<const double> xn, std::int32_t nper) {
  for (std::size_t k = 0; k < xn.size(); ++k) {
    if (std::fmod(std::nearbyint(xn[k]), static_cast<double>(nper)) != 0.0) {
      fatal({message_line("vmecin: toroidal mode number xn of mode", static_cast<std::int64_t>(k + 1), "is", xn[k]),
             message_line("it must be a multiple of the number of field periods nfp =", nper)});
    }
  }
}

// The index of the m = n = 0 mode: its R amplitude is the mean major radius
// of each surface.
std::int32_t axisymmetric_mode(const wout_data_state& vmec) {
  for (std::int32_t q = 1; q <= vmec.nstrm; ++q) {
    if (vmec.axm[static_cast<std::size_t>(q - 1)] == 0.0 && vmec.axn[static_cast<std::size_t>(q - 1)] == 0.0) return q;
  }
  fatal({message_line("vmecin: the file has no m = n = 0 mode, which gives the major radius of the surfaces")});
}

// What the shape of a torus demands of the amplitudes of R (file units):
// the mean R00 of R over a surface is positive, and no other amplitude can
// exceed 2 R00 while R > 0 (|mean of R cos(m theta - n phi)| <= mean of R).
// Z is not bounded that way; a cross-section a hundred times taller than
// the largest major radius is beyond any equilibrium. The (0, 0) row of the
// sine arrays is not used by the Fourier sums.
void require_torus_shape(const wout_data_state& vmec, std::int32_t axisymmetric) {
  double largest_r00 = 0.0;
  for (std::int32_t j = 0; j <= vmec.kpar; ++j) {
    const double r00 = vmec.rmnc[vmec.mode_surface(axisymmetric, j)];
    if (!(r00 > 0.0)) {
      fatal({message_line("vmecin: the m = n = 0 amplitude of R (rmnc) must be positive on every surface; surface",
                          static_cast<std::int64_t>(j + 1), "has", r00)});
    }
    largest_r00 = std::max(largest_r00, r00);
    for (std::int32_t q = 1; q <= vmec.nstrm; ++q) {
      if (q == axisymmetric) continue;
      const std::size_t at = vmec.mode_surface(q, j);
      if (std::fabs(vmec.rmnc[at]) > 2.0 * r00 || std::fabs(vmec.rmns[at]) > 2.0 * r00) {
        fatal({message_line("vmecin: an amplitude of R (rmnc, rmns) of mode", static_cast<std::int64_t>(q),
                            "on surface", static_cast<std::int64_t>(j + 1), "exceeds twice its R00 =", r00),
               message_line("R would be negative somewhere on the surface")});
      }
    }
  }
  require_magnitude_at_most("zmns", vmec.zmns.values(), 100.0 * largest_r00, "(100 times the largest R00)");
  require_magnitude_at_most("zmnc", vmec.zmnc.values(), 100.0 * largest_r00, "(100 times the largest R00)");
}

// A major radius given by the file (Rmajor_p, the centre of the mean
// cross-section) lies inside the boundary surface: between the least and
// the greatest R that its amplitudes allow (file units, 1% of room).
void require_major_radius_inside(const wout_data_state& vmec, std::int32_t axisymmetric) {
  if (std::fabs(vmec.rmajor) < 1e-10) return;
  double others = 0.0;
  for (std::int32_t q = 1; q <= vmec.nstrm; ++q) {
    const std::size_t at = vmec.mode_surface(q, vmec.kpar);
    if (q != axisymmetric) others += std::fabs(vmec.rmnc[at]) + std::fabs(vmec.rmns[at]);
  }
  const double r00 = vmec.rmnc[vmec.mode_surface(axisymmetric, vmec.kpar)];
  const double rmajor_p = vmec.rmajor / vmec.vmec_rz_scale;
  const double room = 0.01 * (r00 + others);
  if (rmajor_p < r00 - others - room || rmajor_p > r00 + others + room) {
    fatal({message_line("vmecin: Rmajor_p =", rmajor_p, "lies outside the boundary surface, whose R spans at most"),
           message_line("from", r00 - others, "to", r00 + others)});
  }
}

// Lambda from the half grid of the file to the full grid: 0 on the axis,
// means of neighbours inside, linear extrapolation to the boundary.
void lambda_to_full_grid(const wout_data_state& vmec, std::span<const double> half,
                         std::span<double> full) {
  const std::int32_t kpar = vmec.kpar;
  for (std::int32_t q = 1; q <= vmec.nstrm; ++q) {
    auto at = [&](std::int32_t j) { return vmec.mode_surface(q, j); };
    full[at(0)] = 0.0;
    for (std::int32_t j = 1; j <= kpar - 1; ++j) full[at(j)] = (half[at(j)] + half[at(j + 1)]) * 0.5;
    full[at(kpar)] = half[at(kpar)] + (half[at(kpar)] - half[at(kpar - 1)]) * 0.5;
  }
}

void scale(state_array& a, double factor) {
  for (double& v : a.values()) v *= factor;
}

// phi to G cm^2 with the sign of VMEC's flux per radian reversed; torflux is
// the boundary value and s the normalised flux.
void read_flux(const wout_source& source, wout_data_state& vmec, double& torflux) {
  source.get_1("phi", vmec.phi.values());
  require_finite("phi", vmec.phi.values());
  for (double& p : vmec.phi.values()) p = -p / vmec_twopi;
  const double b_factor = 1.0e4 * vmec.vmec_b_scale;
  const double rz_factor = 100.0 * vmec.vmec_rz_scale;
  torflux = vmec.phi[static_cast<std::size_t>(vmec.kpar)] * b_factor * (rz_factor * rz_factor);
  for (double& p : vmec.phi.values()) p = p * b_factor * (rz_factor * rz_factor);
  for (std::int32_t j = 0; j <= vmec.kpar; ++j) {
    vmec.s[static_cast<std::size_t>(j)] = vmec.phi[static_cast<std::size_t>(j)] / torflux;
  }
  require_growing_flux(vmec.s.values(), torflux);
  require_equidistant_flux(vmec.s.values());
}

void read_amplitudes(const wout_source& source, const char* name, std::span<double> values,
                     const wout_data_state& vmec) {
  source.get_2(name, values, vmec.nstrm, vmec.nsurfm);
  require_finite(name, values);
}

// The variables of `source` into the arrays of `vmec`, converted and checked.
void read_equilibrium(const wout_source& source, wout_data_state& vmec, double& torflux) {
  const std::size_t size = static_cast<std::size_t>(vmec.nstrm) * static_cast<std::size_t>(vmec.nsurfm);
  std::vector<double> lambda_s(size, 0.0);
  std::vector<double> lambda_c(size, 0.0);
  for (std::int32_t j = 0; j <= vmec.kpar; ++j) vmec.sps[static_cast<std::size_t>(j)] = j;

  const std::int32_t lasym = source.lasym();
  read_flux(source, vmec, torflux);

  source.get_1("xm", vmec.axm.values());
  require_mode_numbers("xm", vmec.axm.values(), false);
  source.get_1("xn", vmec.axn.values());
  require_mode_numbers("xn", vmec.axn.values(), true);
  require_periodic_modes(vmec.axn.values(), vmec.nper);
  source.get_1("iotaf", vmec.aiota.values());
  require_finite("iotaf", vmec.aiota.values());
  require_magnitude_at_most("iotaf", vmec.aiota.values(), max_iota, "");

  read_amplitudes(source, "rmnc", vmec.rmnc.values(), vmec);
  read_amplitudes(source, "zmns", vmec.zmns.values(), vmec);
  read_amplitudes(source, "lmns", lambda_s, vmec);
  if (lasym == 1) {
    read_amplitudes(source, "rmns", vmec.rmns.values(), vmec);
    read_amplitudes(source, "zmnc", vmec.zmnc.values(), vmec);
    read_amplitudes(source, "lmnc", lambda_c, vmec);
  } else {
    std::fill(vmec.rmns.values().begin(), vmec.rmns.values().end(), 0.0);
    std::fill(vmec.zmnc.values().begin(), vmec.zmnc.values().end(), 0.0);
  }

  const std::int32_t axisymmetric = axisymmetric_mode(vmec);
  require_torus_shape(vmec, axisymmetric);
  require_major_radius_inside(vmec, axisymmetric);
  require_magnitude_at_most("lmns", lambda_s, max_lambda, "(radians)");
  require_magnitude_at_most("lmnc", lambda_c, max_lambda, "(radians)");

  lambda_to_full_grid(vmec, lambda_c, vmec.almnc.values());
  lambda_to_full_grid(vmec, lambda_s, vmec.almns.values());

  // A file without a major radius: the m = n = 0 amplitude of R on the axis,
  // in the file's units.
  if (std::fabs(vmec.rmajor) < 1e-10) vmec.rmajor = vmec.rmnc[0];

  const double rz_factor = 100.0 * vmec.vmec_rz_scale;
  scale(vmec.rmnc, rz_factor);
  scale(vmec.zmnc, rz_factor);
  scale(vmec.rmns, rz_factor);
  scale(vmec.zmns, rz_factor);
}

}  // namespace

void vmecin(wout_data_state& vmec, double& torflux) {
  if (vmec.in_memory) {
    read_equilibrium(memory_source(*vmec.in_memory), vmec, torflux);
    return;
  }
  int ncid = 0;
  nc_open(vmec.vmec_file_path(), ncid);
  nc_open_file file(ncid);
  read_equilibrium(file_source(ncid), vmec, torflux);
  file.close();
}

void vmecin() { vmecin(wout_data(), vector_potential().torflux); }

}  // namespace mivo
