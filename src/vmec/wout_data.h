// The VMEC equilibrium as read from a netCDF "wout" file, and the settings of
// its later splining.
//
// Lengths are converted to centimetres and the toroidal flux to G cm^2 when
// the file is read. Surfaces are numbered 0 .. kpar, modes 1 .. nstrm; the
// two-dimensional amplitude arrays are column-major (mode fastest), entry
// (q, j) at mode_surface(q, j).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vmec/state_array.h"

namespace mivo {

// 2*pi rounded to 15 significant digits: the VMEC and Boozer code reduce
// angles and convert the flux with this constant, not the full 2*pi.
inline constexpr double vmec_twopi = 6.28318530717958;

// A VMEC equilibrium held in memory (VMEC++'s output, say) instead of a
// file: the variables of a wout file that the load reads, in the file's
// units and layout. The amplitudes are (mode, surface), mode fastest, lmns
// and lmnc on the half grid as in the file; rmns, zmnc and lmnc are empty
// for a stellarator-symmetric equilibrium (lasym false).
struct wout_variables {
  std::int32_t nfp = 1;
  bool lasym = false;
  double rmajor_p = 0.0;  // 0: not given (the axis gives the major radius)
  std::vector<double> xm, xn;      // (mnmax)
  std::vector<double> phi, iotaf;  // (ns)
  std::vector<double> rmnc, zmns, lmns, rmns, zmnc, lmnc;
};

// Settings of reading and splining, with their values at load.
struct vmec_settings {
  // When set, the load reads this equilibrium instead of the file.
  std::shared_ptr<const wout_variables> in_memory;
  std::string netcdffile;  // path of the VMEC file; blank means "wout.nc"
  double vmec_rz_scale = 1.0;  // factor on every length read from the file
  double vmec_b_scale = 1.0;   // factor on the magnetic field (enters the flux)
  std::int32_t ns_a = 5;       // degree of the vector-potential pieces
  std::int32_t ns_s = 5;       // spline order in rho
  std::int32_t ns_tp = 5;      // spline order in theta and phi
  std::int32_t multharm = 5;   // angular grid points per period of the highest harmonic
  // The toroidal grid over one field period: multharm intervals per period
  // of the highest toroidal harmonic counted per turn (n*nfp, nfp times more
  // nodes than the field period needs; the default), or per field period (n).
  bool toroidal_grid_per_period = false;
  double rho_axis_heal = 0.1;  // rho below which the power-law healing continues the data
  bool old_axis_healing = true;           // quadratic (true) or linear extrapolation to the axis
  bool old_axis_healing_boundary = true;  // healed points min(m, 4) (true) or found from the data
  bool axis_healing_power_law = false;    // rho^m continuation below an anchor surface

  // The path opened: netcdffile without trailing blanks, "wout.nc" when blank.
  std::string vmec_file_path() const;
};

struct wout_data_state : vmec_settings {
  // Taken from the file.
  std::int32_t nper = 1;    // field periods ("nfp")
  double rmajor = 1.0;      // major radius ("Rmajor_p" times vmec_rz_scale)
  std::int32_t nstrm = 0;   // number of Fourier modes
  std::int32_t nsurfm = 0;  // number of flux surfaces
  std::int32_t kpar = 0;    // nsurfm - 1

  // Owned arrays, absent until new_allocate_vmec_stuff.
  state_array axm, axn;                // mode numbers, as stored in the file
  state_array soa, aiota, sps, phi, s;  // per surface
  state_array rmnc, zmnc, almnc, rmns, zmns, almns;  // (mode, surface)

  // Offset of entry (q, j), mode q = 1 .. nstrm, surface j = 0 .. kpar.
  std::size_t mode_surface(std::int32_t q, std::int32_t j) const {
    return static_cast<std::size_t>(q - 1) +
           static_cast<std::size_t>(nstrm) * static_cast<std::size_t>(j);
  }

  // Back to the values at load: settings included, arrays released.
  void reset();
};

// The process-wide state (part of the default equilibrium).
wout_data_state& wout_data();

// rbig = 100*rmajor and nper of the process-wide state.
void stevvo(double& rbig, std::int32_t& nper);

}  // namespace mivo
