// The Boozer spectrum of li383 computed by an independent Boozer code
// (python/mivo/data/boozmn_li383_1.4m.nc; see the README there for its layout).
#pragma once

#include <netcdf.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace mivo::testing_support {

inline const std::string test_data_dir = MIVO_TEST_DATA_DIR;
inline const std::string example_data_dir = MIVO_EXAMPLE_DATA_DIR;
inline const std::string li383_wout = example_data_dir + "/wout_li383_1.4m.nc";
inline const std::string li383_boozmn = example_data_dir + "/boozmn_li383_1.4m.nc";

class boozmn_reference {
 public:
  explicit boozmn_reference(const std::string& path) {
    check(nc_open(path.c_str(), NC_NOWRITE, &id_));
    ns_ = integer("ns_b");
    nfp = integer("nfp_b");
    surfaces = integers("jlist");
    m = integers("ixm_b");
    n = integers("ixn_b");
    bmnc = reals("bmnc_b");
    pmns = reals("pmns_b");
    iota = reals("iota_b");
    i_covariant = reals("buco_b");
    g_covariant = reals("bvco_b");
    nc_close(id_);
  }

  // Normalised toroidal flux of transformed surface k (0-based, jlist order):
  // surface j lies on the half grid, s = (j - 1.5)/(ns - 1).
  double s(std::size_t k) const { return (surfaces[k] - 1.5) / (ns_ - 1); }
  // A per-surface profile (iota_b, buco_b, bvco_b) on transformed surface k.
  static double on_surface(const std::vector<double>& profile, int j) {
    return profile[static_cast<std::size_t>(j - 1)];
  }
  // |B| in tesla on transformed surface k at the Boozer angles.
  double bmod(std::size_t k, double theta, double zeta) const { return series(bmnc, k, theta, zeta, cosine); }
  // The reference's toroidal shift on surface k: the geometric minus the
  // Boozer toroidal angle.
  double p(std::size_t k, double theta, double zeta) const { return series(pmns, k, theta, zeta, sine); }

  int nfp = 0;
  std::vector<int> surfaces, m, n;
  std::vector<double> bmnc, pmns, iota, i_covariant, g_covariant;

 private:
  static double cosine(double x) { return std::cos(x); }
  static double sine(double x) { return std::sin(x); }
  double series(const std::vector<double>& amplitudes, std::size_t k, double theta, double zeta,
                double (*basis)(double)) const {
    const std::size_t modes = m.size();
    double sum = 0.0;
    for (std::size_t q = 0; q < modes; ++q) sum += amplitudes[k * modes + q] * basis(m[q] * theta - n[q] * zeta);
    return sum;
  }

  static void check(int status) {
    if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
  }
  int varid(const char* name) const {
    int var = 0;
    check(nc_inq_varid(id_, name, &var));
    return var;
  }
  std::size_t length(const char* name) const {
    int dims[NC_MAX_VAR_DIMS], rank = 0;
    const int var = varid(name);
    check(nc_inq_varndims(id_, var, &rank));
    check(nc_inq_vardimid(id_, var, dims));
    std::size_t total = 1;
    for (int d = 0; d < rank; ++d) {
      std::size_t extent = 0;
      check(nc_inq_dimlen(id_, dims[d], &extent));
      total *= extent;
    }
    return total;
  }
  int integer(const char* name) const {
    int value = 0;
    check(nc_get_var_int(id_, varid(name), &value));
    return value;
  }
  std::vector<int> integers(const char* name) const {
    std::vector<int> values(length(name));
    check(nc_get_var_int(id_, varid(name), values.data()));
    return values;
  }
  std::vector<double> reals(const char* name) const {
    std::vector<double> values(length(name));
    check(nc_get_var_double(id_, varid(name), values.data()));
    return values;
  }

  int id_ = 0;
  int ns_ = 0;
};

}  // namespace mivo::testing_support
