// Helpers of the VMEC tests: a minimal netCDF writer for synthetic "wout"
// files, a small analytic equilibrium to write with it, and temporary paths.
#pragma once

#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "vmec/vmec_equilibrium.h"

namespace mivo::testing_support {

inline std::string data_file(const std::string& name) { return std::string(MIVO_TEST_DATA_DIR) + "/" + name; }
// A bundled example file of the package (the NCSX li383 equilibria).
inline std::string example_file(const std::string& name) { return std::string(MIVO_EXAMPLE_DATA_DIR) + "/" + name; }

// A directory of its own for every test program, removed at exit.
inline std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("mivo_vmec_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    // MIVO_KEEP_SCRATCH keeps the files for a look after a failure.
    if (std::getenv("MIVO_KEEP_SCRATCH") == nullptr) std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                      ("mivo_vmec_" + std::to_string(::getpid())),
                                  ignored);
    });
    return path;
  }();
  return dir;
}

inline std::string scratch_file(const std::string& name) { return (scratch_dir() / name).string(); }

// One variable of a netCDF file. Shape fastest-varying first (column-major,
// as the readers see it); empty for a scalar. Integer variables hold their
// values as doubles here.
struct nc_variable {
  std::string name;
  bool integer = false;
  std::vector<std::size_t> shape;
  std::vector<double> values;
};

struct nc_contents {
  std::vector<nc_variable> variables;

  nc_variable* find(const std::string& name) {
    auto it = std::find_if(variables.begin(), variables.end(), [&](const nc_variable& v) { return v.name == name; });
    return it == variables.end() ? nullptr : &*it;
  }
  nc_variable& operator[](const std::string& name) {
    nc_variable* v = find(name);
    EXPECT_NE(v, nullptr) << name;
    return *v;
  }
  void remove(const std::string& name) {
    std::erase_if(variables, [&](const nc_variable& v) { return v.name == name; });
  }
  void set(nc_variable v) {
    remove(v.name);
    variables.push_back(std::move(v));
  }
};

inline void check_nc(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Writes the variables, each with dimensions of its own.
inline void write_netcdf(const std::string& path, const nc_contents& contents) {
  int ncid = 0;
  check_nc(::nc_create(path.c_str(), NC_CLOBBER, &ncid));
  std::vector<int> varids;
  for (const nc_variable& v : contents.variables) {
    std::vector<int> dimids;
    for (std::size_t k = v.shape.size(); k-- > 0;) {  // slowest first in the file
      int dimid = 0;
      check_nc(::nc_def_dim(ncid, (v.name + "_dim" + std::to_string(k)).c_str(), v.shape[k], &dimid));
      dimids.push_back(dimid);
    }
    int varid = 0;
    check_nc(::nc_def_var(ncid, v.name.c_str(), v.integer ? NC_INT : NC_DOUBLE, static_cast<int>(dimids.size()),
                        dimids.data(), &varid));
    varids.push_back(varid);
  }
  check_nc(::nc_enddef(ncid));
  for (std::size_t k = 0; k < contents.variables.size(); ++k) {
    const nc_variable& v = contents.variables[k];
    if (v.integer) {
      std::vector<int> ints(v.values.begin(), v.values.end());
      check_nc(::nc_put_var_int(ncid, varids[k], ints.data()));
    } else {
      check_nc(::nc_put_var_double(ncid, varids[k], v.values.data()));
    }
  }
  check_nc(::nc_close(ncid));
}

// An analytic equilibrium with a handful of modes on ns surfaces of an
// equidistant s grid: a shifted torus with an elliptic and a helical
// deformation, the helical amplitudes growing like rho^m.
struct synthetic_wout {
  std::int32_t ns = 11;
  std::int32_t nfp = 3;
  double rmajor_p = 3.0;
  std::int32_t lasym = 0;
  double boundary_phi = -std::numbers::pi;  // file flux at the boundary
  struct mode {
    double m, n;  // n includes nfp
  };
  std::vector<mode> modes = {{0, 0}, {1, 0}, {1, 3}, {2, 3}};

  double s(std::int32_t j) const { return static_cast<double>(j) / (ns - 1); }
  // Amplitude of mode q of one of the six quantities at flux s.
  double amplitude_at(const std::string& name, std::size_t q, double flux) const {
    const double rho_m = std::pow(std::sqrt(flux), modes[q].m);
    if (name == "rmnc") return q == 0 ? rmajor_or_default() + 0.05 * flux : 0.3 * rho_m / (1.0 + q);
    if (name == "zmns") return q == 0 ? 0.0 : 0.35 * rho_m / (1.0 + q);
    if (name == "lmns") return q == 0 ? 0.0 : 0.02 * rho_m * q;
    if (name == "rmns") return q == 0 ? 0.0 : 0.01 * rho_m;
    if (name == "zmnc") return q == 0 ? 0.02 * flux : 0.015 * rho_m;
    if (name == "lmnc") return q == 0 ? 0.0 : 0.005 * rho_m;
    return 0.0;
  }
  double amplitude(const std::string& name, std::size_t q, std::int32_t j) const { return amplitude_at(name, q, s(j)); }
  // The Fourier sum of a cosine and a sine amplitude (the latter only in a
  // file without stellarator symmetry) at (s, theta, phi), in file units.
  double fourier_sum(const std::string& cos_name, const std::string& sin_name, double flux, double theta,
                     double phi) const {
    double sum = 0.0;
    for (std::size_t q = 0; q < modes.size(); ++q) {
      const double angle = modes[q].m * theta - modes[q].n * phi;
      if (lasym == 1 || cos_name == "rmnc") sum += amplitude_at(cos_name, q, flux) * std::cos(angle);
      if (lasym == 1 || sin_name == "zmns") sum += amplitude_at(sin_name, q, flux) * std::sin(angle);
    }
    return sum;
  }
  double rmajor_or_default() const { return rmajor_p != 0.0 ? rmajor_p : 3.0; }
  double iota(std::int32_t j) const { return 0.4 + 0.2 * s(j); }

  nc_contents contents() const {
    nc_contents c;
    const std::size_t nm = modes.size(), nsz = static_cast<std::size_t>(ns);
    auto scalar_int = [&](const char* name, double v) { c.set({name, true, {}, {v}}); };
    scalar_int("nfp", nfp);
    scalar_int("lasym__logical__", lasym);
    c.set({"Rmajor_p", false, {}, {rmajor_p}});
    nc_variable phi{"phi", false, {nsz}, {}}, iotaf{"iotaf", false, {nsz}, {}};
    for (std::int32_t j = 0; j < ns; ++j) {
      phi.values.push_back(boundary_phi * s(j));
      iotaf.values.push_back(iota(j));
    }
    c.set(phi);
    c.set(iotaf);
    nc_variable xm{"xm", false, {nm}, {}}, xn{"xn", false, {nm}, {}};
    for (const mode& k : modes) {
      xm.values.push_back(k.m);
      xn.values.push_back(k.n);
    }
    c.set(xm);
    c.set(xn);
    std::vector<std::string> names = {"rmnc", "zmns", "lmns"};
    if (lasym == 1) names.insert(names.end(), {"rmns", "zmnc", "lmnc"});
    for (const std::string& name : names) {
      nc_variable v{name, false, {nm, nsz}, {}};
      for (std::int32_t j = 0; j < ns; ++j) {
        for (std::size_t q = 0; q < nm; ++q) v.values.push_back(amplitude(name, q, j));
      }
      c.set(v);
    }
    return c;
  }
};

// Points the process-wide equilibrium at a file with fresh settings.
inline void use_vmec_file(const std::string& path) {
  default_vmec_equilibrium().reset();
  default_vmec_equilibrium().vmec.netcdffile = path;
}

}  // namespace mivo::testing_support
