/*
 * Tests the VMEC netCDF reading path. The low-level readers (nc_get_*, nc_inq_dim_2, nc_open) are
 * tested on hand-built files. The two-step load runs new_allocate_vmec_stuff, which reads sizes
 * and allocates arrays, then vmecin, which reads and converts the contents. Finally
 * spline_vmec_data is fed malformed, truncated and non-regular files. Test files are written from
 * nc_contents, mostly the synthetic_wout equilibrium with one variable spoiled. Loads through
 * spline_vmec_data share a process-wide equilibrium, so every failure must leave it unsplined and
 * a later good load must still work.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "utils/error_handling.h"
#include "utils_test_support.h"
#include "vmec/netcdf_reader.h"
#include "vmec/state_array.h"
#include "vmec/vmec_spline_builder.h"
#include "vmec/wout_arrays.h"
#include "vmec/wout_reader.h"
#include "vmec_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;
using testing_support::nc_contents;
using testing_support::nc_variable;
using testing_support::scratch_file;
using testing_support::synthetic_wout;

// Reads a file into a state of its own: sizes, then contents.
struct read_file {
  // Each read_file has its own state, so tests never share arrays.
  wout_data_state vmec;
  double torflux = 0;
  explicit read_file(const std::string& path, double rz_scale = 1.0, double b_scale = 1.0) {
    vmec.netcdffile = path;
    vmec.vmec_rz_scale = rz_scale;
    vmec.vmec_b_scale = b_scale;
    // Allocation must come first: vmecin fills the arrays that new_allocate_vmec_stuff sized from
    // the file.
    new_allocate_vmec_stuff(vmec);
    vmecin(vmec, torflux);
  }
};

// Writes the contents to a scratch file and returns its path, ready to be read.
std::string written(const std::string& name, const nc_contents& contents) {
  const std::string path = scratch_file(name);
  testing_support::write_netcdf(path, contents);
  return path;
}

// ---------------------------------------------------------------------------
// netCDF readers

TEST(NcTools, ReadsScalarsVectorsAndColumnMajorMatrices) {
  nc_contents c;
  c.set({"count", true, {}, {7}});
  c.set({"x", false, {}, {2.5}});
  c.set({"v", false, {3}, {1, 2, 3}});
  // Column-major storage: the first index runs fastest, so m(1,1), m(2,1), m(1,2) are stored as
  // 11, 21, 12.
  c.set({"m", false, {2, 3}, {11, 21, 12, 22, 13, 23}});  // m(i, j) = 10 i + j
  const std::string path = written("readers.nc", c);
  int ncid = 0;
  // A status of 0 means the open succeeded.
  ASSERT_EQ(nc_open(path, ncid), 0);
  std::int32_t count = 0;
  double x = 0;
  std::vector<double> v(3), m(6);
  std::array<std::int32_t, 2> dims{};
  nc_get_int_0(ncid, "count", count);
  nc_get_double_0(ncid, "x", x);
  nc_get_double_1(ncid, "v", v);
  nc_inq_dim_2(ncid, "m", dims);
  // The expected extents (2, 3) are passed in and checked against the file before reading.
  nc_get_double_2(ncid, "m", m, 2, 3);
  nc_close(ncid);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(x, 2.5);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(dims, (std::array<std::int32_t, 2>{2, 3}));
  // The values come back in the file's order, without transposing.
  EXPECT_EQ(m, (std::vector<double>{11, 21, 12, 22, 13, 23}));
}

// Every read that does not fit the storage stops before writing anything.
TEST(NcTools, RefusesVariablesThatDoNotFitTheStorage) {
  nc_contents c;
  c.set({"v", false, {4}, {1, 2, 3, 4}});
  c.set({"m", false, {2, 3}, {1, 2, 3, 4, 5, 6}});
  const std::string path = written("shapes.nc", c);
  int ncid = 0;
  nc_open(path, ncid);
  nc_open_file file(ncid);
  std::vector<double> three(3, -1.0), six(6, -1.0);
  double scalar = -1.0;
  const std::vector<std::string> short_vector = fatal_lines([&] { nc_get_double_1(ncid, "v", three); });
  EXPECT_EQ(short_vector.at(0), " nc_get_double_1: variable v has shape (4), expected (3)");
  // The refused read left the target untouched, still all -1.
  EXPECT_EQ(three, std::vector<double>(3, -1.0));
  // A 3 x 2 target holds the same six values as the 2 x 3 variable, yet it is refused: the shape
  // is compared, not just the element count.
  const std::vector<std::string> transposed = fatal_lines([&] { nc_get_double_2(ncid, "m", six, 3, 2); });
  EXPECT_EQ(transposed.at(0), " nc_get_double_2: variable m has shape (2, 3), expected (3, 2)");
  const std::vector<std::string> not_scalar = fatal_lines([&] { nc_get_double_0(ncid, "v", scalar); });
  EXPECT_EQ(not_scalar.at(0), " nc_get_double_0: variable v has shape (4), expected scalar");
  EXPECT_EQ(scalar, -1.0);
}

TEST(NcTools, FailuresCarryTheLibraryText) {
  const std::string path = written("one.nc", nc_contents{{{"x", false, {}, {1.0}}}});
  int ncid = 0;
  nc_open(path, ncid);
  nc_open_file file(ncid);
  double x = 0;
  // The message line is the netCDF library's own error text.
  EXPECT_EQ(fatal_lines([&] { nc_get_double_0(ncid, "missing", x); }),
            std::vector<std::string>{" NetCDF: Variable not found"});
  // Without abort the status comes back instead.
  int other = 0;
  // Passing false turns off the fatal stop, so the failure comes back as a nonzero status.
  EXPECT_NE(nc_open(scratch_file("absent.nc"), other, false), 0);
  EXPECT_NE(nf90_check(-49, false), 0);
}

// ---------------------------------------------------------------------------
// The reader on synthetic files

TEST(VmecIn, ConvertsUnitsAndNormalisesTheFlux) {
  const synthetic_wout eq;
  const read_file r(written("units.nc", eq.contents()));
  // The second 1e4 is 100 squared: the length factor squared, as the scaled test shows when 100
  // becomes 200.
  const double expected_torflux = std::numbers::pi / 6.28318530717958 * 1e4 * 1e4;
  EXPECT_DOUBLE_EQ(r.torflux, expected_torflux);
  // s is normalized so that it reaches exactly 1 on the last surface, kpar.
  EXPECT_EQ(r.vmec.s[static_cast<std::size_t>(r.vmec.kpar)], 1.0);
  EXPECT_EQ(r.vmec.nper, 3);
  EXPECT_EQ(r.vmec.nstrm, 4);
  EXPECT_EQ(r.vmec.nsurfm, 11);
  EXPECT_EQ(r.vmec.rmajor, 3.0);
  for (std::int32_t j = 0; j <= r.vmec.kpar; ++j) {
    EXPECT_NEAR(r.vmec.s[static_cast<std::size_t>(j)], eq.s(j), 1e-15);
    // sps holds the surface index itself.
    EXPECT_EQ(r.vmec.sps[static_cast<std::size_t>(j)], j);
    EXPECT_EQ(r.vmec.aiota[static_cast<std::size_t>(j)], eq.iota(j));
    for (std::int32_t q = 1; q <= 4; ++q) {
      // mode_surface takes a 1-based mode and a 0-based surface, while amplitude takes a 0-based
      // mode, hence q - 1. Lengths are multiplied by 100.
      EXPECT_DOUBLE_EQ(r.vmec.rmnc[r.vmec.mode_surface(q, j)], 100.0 * eq.amplitude("rmnc", q - 1, j));
      EXPECT_DOUBLE_EQ(r.vmec.zmns[r.vmec.mode_surface(q, j)], 100.0 * eq.amplitude("zmns", q - 1, j));
      // Stellarator-symmetric: the other parity is zero.
      EXPECT_EQ(r.vmec.rmns[r.vmec.mode_surface(q, j)], 0.0);
      EXPECT_EQ(r.vmec.zmnc[r.vmec.mode_surface(q, j)], 0.0);
      EXPECT_EQ(r.vmec.almnc[r.vmec.mode_surface(q, j)], 0.0);
    }
  }
}

TEST(VmecIn, ScalesLengthsAndField) {
  const synthetic_wout eq;
  const read_file r(written("scaled.nc", eq.contents()), 2.0, 3.0);
  // The flux scales as the field factor times the square of the length factor: (1e4 * 3) * (100 *
  // 2)^2.
  EXPECT_DOUBLE_EQ(r.torflux, std::numbers::pi / 6.28318530717958 * (1e4 * 3.0) * (200.0 * 200.0));
  // Rmajor_p scales with the length factor: 3.0 * 2.0 = 6.0.
  EXPECT_DOUBLE_EQ(r.vmec.rmajor, 6.0);
  EXPECT_DOUBLE_EQ(r.vmec.rmnc[r.vmec.mode_surface(2, 5)], 200.0 * eq.amplitude("rmnc", 1, 5));
  EXPECT_EQ(r.vmec.s[10], 1.0);
}

TEST(VmecIn, NonSymmetricFileReadsTheOtherParity) {
  synthetic_wout eq;
  eq.lasym = 1;
  const read_file r(written("lasym.nc", eq.contents()));
  for (std::int32_t q = 1; q <= 4; ++q) {
    EXPECT_DOUBLE_EQ(r.vmec.rmns[r.vmec.mode_surface(q, 4)], 100.0 * eq.amplitude("rmns", q - 1, 4));
    EXPECT_DOUBLE_EQ(r.vmec.zmnc[r.vmec.mode_surface(q, 4)], 100.0 * eq.amplitude("zmnc", q - 1, 4));
  }
  // lambda is not a length: moved to the full grid but not scaled.
  const double half_4 = eq.amplitude("lmnc", 2, 4), half_5 = eq.amplitude("lmnc", 2, 5);
  // The full-grid value on surface 4 is the mean of the half-grid values on surfaces 4 and 5.
  EXPECT_DOUBLE_EQ(r.vmec.almnc[r.vmec.mode_surface(3, 4)], (half_4 + half_5) * 0.5);
}

TEST(VmecIn, MajorRadiusFallsBackToTheAxisAmplitudeInFileUnits) {
  synthetic_wout eq;
  eq.rmajor_p = 0.0;
  const read_file r(written("no_rmajor.nc", eq.contents()), 2.0);
  // With Rmajor_p at 0, the axis amplitude is used as stored in the file, with neither the factor
  // 100 nor rz_scale applied.
  EXPECT_EQ(r.vmec.rmajor, eq.amplitude("rmnc", 0, 0));
}

TEST(VmecIn, LambdaMovesFromTheHalfToTheFullGrid) {
  synthetic_wout eq;
  eq.ns = 3;
  nc_contents c = eq.contents();
  // Four modes per surface, stored mode-fastest: every mode has half-grid values 0, 2 and 4 on
  // surfaces 0, 1 and 2.
  c["lmns"].values = {0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4};  // (0, 2, 4) for every mode
  const read_file r(written("three_surfaces.nc", c));
  for (std::int32_t q = 1; q <= 4; ++q) {
    EXPECT_EQ(r.vmec.almns[r.vmec.mode_surface(q, 0)], 0.0);
    // The inner full-grid value is the mean of its two neighbours: (2 + 4) / 2 = 3. The axis value
    // stays 0.
    EXPECT_EQ(r.vmec.almns[r.vmec.mode_surface(q, 1)], 3.0);
    // The edge value is extrapolated from the last two half-grid values: 1.5 * 4 - 0.5 * 2 = 5.
    EXPECT_EQ(r.vmec.almns[r.vmec.mode_surface(q, 2)], 5.0);
  }
}

TEST(VmecIn, AllocationStateErrors) {
  const std::string path = written("twice.nc", synthetic_wout{}.contents());
  wout_data_state vmec;
  vmec.netcdffile = path;
  new_allocate_vmec_stuff(vmec);
  EXPECT_EQ(fatal_lines([&] { new_allocate_vmec_stuff(vmec); }).at(0),
            " Attempting to allocate already allocated array axm");
  wout_data_state empty;
  EXPECT_EQ(fatal_lines([&] { new_deallocate_vmec_stuff(empty); }).at(0),
            " Attempting to release array axm, which is not allocated");
  new_deallocate_vmec_stuff(vmec);
  EXPECT_FALSE(vmec.rmnc.allocated());
  // nper was read while allocating and stays after the release, so only arrays are released.
  EXPECT_EQ(vmec.nper, 3);  // the scalars survive the release
}

// A new array holds zeros, also where the memory held other values before
// (a small array reuses what the last one released): the array type itself
// leaves new values uninitialised.
TEST(VmecIn, AllocatedArraysHoldZerosOnReusedMemory) {
  constexpr std::size_t size = 100;
  state_array a;
  a.allocate("a", size);
  // Nonzero values are left in the memory that the next allocation of the same size may get back.
  std::fill(a.data(), a.data() + size, 7.0);
  a.release();
  a.allocate("a", size);
  // Every element must read zero, so the zeros come from allocate and not from fresh memory.
  EXPECT_EQ(std::count(a.data(), a.data() + size, 0.0), static_cast<std::ptrdiff_t>(size));
}

// ---------------------------------------------------------------------------
// Files that are not what they claim

std::string missing_file_path() { return scratch_file("does_not_exist.nc"); }

TEST(VmecFiles, MissingFileEndsWithThreeLines) {
  const std::string path = missing_file_path();
  wout_data_state vmec;
  vmec.netcdffile = path;
  const std::vector<std::string> lines = fatal_lines([&] { new_allocate_vmec_stuff(vmec); });
  // Exactly three lines: the reader's message, the system's error text and the path.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], " new_allocate_vmec_stuff: could not find VMEC NetCDF file");
  EXPECT_EQ(lines[1], " No such file or directory");
  EXPECT_EQ(lines[2], " " + path);
}

TEST(VmecFiles, BlankNameMeansWoutNc) {
  vmec_settings settings;
  settings.netcdffile = "   ";
  // A name of blanks only falls back to wout.nc.
  EXPECT_EQ(settings.vmec_file_path(), "wout.nc");
  settings.netcdffile = "a/b.nc  ";
  // Trailing blanks are trimmed from a given name.
  EXPECT_EQ(settings.vmec_file_path(), "a/b.nc");
}

// A malformed file, what makes it so, and the first line of its message.
struct malformed_case {
  const char* name;
  std::function<void(nc_contents&)> spoil;
  const char* message;
};

nc_variable with_values(nc_variable v, std::size_t at, double value) {
  // at() checks the index, so a wrong offset in a case fails loudly instead of writing outside the
  // values.
  v.values.at(at) = value;
  return v;
}

std::vector<malformed_case> malformed_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {"single_surface",
       [](nc_contents& c) {
         synthetic_wout one;
         one.ns = 1;
         // The whole contents are replaced with a one-surface file, not just one variable.
         c = one.contents();
       },
       " new_allocate_vmec_stuff: lmns must hold at least 2 flux surfaces, it has           1"},
      {"rmnc_shape", [](nc_contents& c) { c.set({"rmnc", false, {4, 12}, std::vector<double>(48, 1.0)}); },
       " nc_get_double_2: variable rmnc has shape (4, 12), expected (4, 11)"},
      {"iotaf_length", [](nc_contents& c) { c.set({"iotaf", false, {12}, std::vector<double>(12, 0.4)}); },
       " nc_get_double_1: variable iotaf has shape (12), expected (11)"},
      {"xm_length", [](nc_contents& c) { c.set({"xm", false, {5}, {0, 1, 1, 2, 3}}); },
       " nc_get_double_1: variable xm has shape (5), expected (4)"},
      {"missing_zmns", [](nc_contents& c) { c.remove("zmns"); }, " NetCDF: Variable not found"},
      {"missing_nfp", [](nc_contents& c) { c.remove("nfp"); }, " NetCDF: Variable not found"},
      {"nan_amplitude", [=](nc_contents& c) { c.set(with_values(c["rmnc"], 17, nan)); },
       " vmecin: variable rmnc holds a value that is not finite at entry          18 :"},
      {"infinite_lambda", [=](nc_contents& c) { c.set(with_values(c["lmns"], 5, -inf)); },
       " vmecin: variable lmns holds a value that is not finite at entry           6 :"},
      {"nan_iota", [=](nc_contents& c) { c.set(with_values(c["iotaf"], 3, nan)); },
       " vmecin: variable iotaf holds a value that is not finite at entry           4 :"},
      {"zero_flux", [](nc_contents& c) { c["phi"].values.assign(11, 0.0); },
       " vmecin: the toroidal flux phi must grow from the axis to a non-zero boundary value;"},
      {"flux_not_growing", [](nc_contents& c) { c["phi"].values[6] = c["phi"].values[5]; },
       " vmecin: the toroidal flux phi must grow from the axis to a non-zero boundary value;"},
      {"fractional_mode", [](nc_contents& c) { c["xm"].values[2] = 1.5; },
       " vmecin: mode number xm of mode           3 is"},
      {"huge_mode", [](nc_contents& c) { c["xn"].values[3] = 1e9; }, " vmecin: mode number xn of mode           4 is"},
      {"negative_poloidal_mode", [](nc_contents& c) { c["xm"].values[1] = -1.0; },
       " vmecin: mode number xm of mode           2 is"},
      {"zero_periods", [](nc_contents& c) { c["nfp"].values = {0}; },
       " new_allocate_vmec_stuff: nfp must be a positive number of field periods, it is           0"},
      {"lasym_without_sine_arrays", [](nc_contents& c) { c["lasym__logical__"].values = {1}; },
       " NetCDF: Variable not found"},
      {"lmns_one_dimensional", [](nc_contents& c) { c.set({"lmns", false, {44}, std::vector<double>(44, 0.0)}); },
       " nc_inq_dim_2: variable lmns has shape (44), expected two dimensions"},
      // Finite values that no equilibrium can have.
      {"huge_r_amplitude", [](nc_contents& c) { c["rmnc"].values[4 * 6 + 2] = 1e300; },
       " vmecin: an amplitude of R (rmnc, rmns) of mode           3 on surface           7 exceeds twice its R00 ="},
      {"huge_z_amplitude", [](nc_contents& c) { c["zmns"].values[4 * 6 + 2] = 1e300; },
       " vmecin: variable zmns holds an impossible value at entry          27 :"},
      {"huge_lambda", [](nc_contents& c) { c["lmns"].values[4 * 6 + 2] = -1e300; },
       " vmecin: variable lmns holds an impossible value at entry          27 :"},
      {"huge_iota", [](nc_contents& c) { c["iotaf"].values[3] = 1e300; },
       " vmecin: variable iotaf holds an impossible value at entry           4 :"},
      {"zero_axis_radius", [](nc_contents& c) { c["rmnc"].values[4 * 5] = 0.0; },
       " vmecin: the m = n = 0 amplitude of R (rmnc) must be positive on every surface; surface           6 has"},
      {"negated_radius",
       [](nc_contents& c) {
         for (double& r : c["rmnc"].values) r = -r;
       },
       " vmecin: the m = n = 0 amplitude of R (rmnc) must be positive on every surface; surface           1 has"},
      {"no_axisymmetric_mode", [](nc_contents& c) { c["xn"].values[0] = 6; },
       " vmecin: the file has no m = n = 0 mode, which gives the major radius of the surfaces"},
      {"absurd_periods", [](nc_contents& c) { c["nfp"].values = {2147483647.0}; },
       " new_allocate_vmec_stuff: nfp must be a number of field periods up to        1000 ; it is  2147483647"},
      {"modes_off_the_period", [](nc_contents& c) { c["xn"].values[2] = 2; },
       " vmecin: toroidal mode number xn of mode           3 is"},
      {"uneven_flux", [](nc_contents& c) { c["phi"].values[4] = 0.5 * (c["phi"].values[4] + c["phi"].values[5]); },
       " vmecin: the toroidal flux phi must be equidistant in s = phi/phi(edge); surface           5 has s ="},
      {"negative_rmajor", [](nc_contents& c) { c["Rmajor_p"].values = {-3.0}; },
       " new_allocate_vmec_stuff: Rmajor_p must not be negative, it is"},
      {"huge_rmajor", [](nc_contents& c) { c["Rmajor_p"].values = {1e300}; }, " vmecin: Rmajor_p ="},
      {"xn_length_before_allocation", [](nc_contents& c) { c.set({"xn", false, {3}, {0, 0, 3}}); },
       " nc_get_double_1: variable xn has shape (3), expected (4)"},
  };
}

// Every malformed file ends the load with its message, and the process-wide
// equilibrium is left so that a good file loads afterwards.
TEST(VmecFiles, MalformedFilesAreRejectedAndAGoodLoadFollows) {
  const std::string good = written("good.nc", synthetic_wout{}.contents());
  for (const malformed_case& m : malformed_cases()) {
    nc_contents c = synthetic_wout{}.contents();
    m.spoil(c);
    testing_support::use_vmec_file(written(std::string(m.name) + ".nc", c));
    const std::vector<std::string> lines = fatal_lines([] { spline_vmec_data(); });
    ASSERT_FALSE(lines.empty()) << m.name;
    // Only the start of the first line is compared, because many messages go on to print values.
    EXPECT_EQ(lines[0].substr(0, std::string(m.message).size()), m.message) << m.name << ": " << lines[0];
    // A failed load must leave the shared equilibrium unsplined.
    EXPECT_FALSE(default_vmec_equilibrium().splined()) << m.name;
  }
  testing_support::use_vmec_file(good);
  // Stdout is captured only to keep the successful load quiet. Its text is not checked.
  testing::internal::CaptureStdout();
  spline_vmec_data();
  testing::internal::GetCapturedStdout();
  // The good load works after all the failed ones, so no failure left the shared state
  // half-allocated.
  EXPECT_TRUE(default_vmec_equilibrium().splined());
}

// Files cut short (a classic netCDF file reads its missing tail as zeros
// without complaint), a file that is not netCDF and a directory.
TEST(VmecFiles, TruncatedFilesAndDirectoriesAreRejected) {
  struct damaged_case {
    std::string name;
    std::string path;
    std::vector<std::string> first_lines;
  };
  const std::string truncated = " nc_check_complete: the file holds";
  const std::string not_found = " new_allocate_vmec_stuff: could not find VMEC NetCDF file";
  std::vector<damaged_case> cases;
  // Copies a file and drops `removed` bytes from its end. Every such case must fail the
  // completeness check.
  auto cut = [&](const std::string& source, const std::string& name, std::uintmax_t removed) {
    const std::string path = scratch_file(name);
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(path, std::filesystem::file_size(source) - removed);
    cases.push_back({name, path, {truncated}});
  };
  const std::string whole = written("whole.nc", synthetic_wout{}.contents());
  const auto size = std::filesystem::file_size(whole);
  for (double fraction : {0.1, 0.5, 0.9}) {
    // Each fraction is the share of the file that is kept, so 0.1 keeps the first tenth.
    cut(whole, "synthetic_" + std::to_string(fraction), size - static_cast<std::uintmax_t>(fraction * size));
  }
  // Eight bytes are removed, the size of one double, as the case name says.
  cut(testing_support::example_file("wout_li383_1.4m.nc"), "li383_without_its_last_value", 8);
  const std::string text = scratch_file("text.nc");
  std::ofstream(text) << "not a netCDF file\n";
  // Text and a directory fail at open: not found first, then the library's format error.
  cases.push_back({"text", text, {not_found, " NetCDF: Unknown file format"}});
  cases.push_back({"directory", testing_support::scratch_dir().string(), {not_found, " NetCDF: Unknown file format"}});
  // A FIFO would block the netCDF library's first read until a writer came.
  const std::string fifo = scratch_file("fifo.nc");
  // A FIFO is made with owner-only permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO is refused before the library reads from it.
  cases.push_back({"fifo", fifo, {not_found, " the path names a FIFO, not a regular file"}});
  for (const damaged_case& c : cases) {
    testing_support::use_vmec_file(c.path);
    const std::vector<std::string> lines = fatal_lines([] { spline_vmec_data(); });
    // Only the leading lines are checked, so a case may print further lines.
    ASSERT_GE(lines.size(), c.first_lines.size()) << c.name;
    for (std::size_t k = 0; k < c.first_lines.size(); ++k) {
      EXPECT_EQ(lines[k].substr(0, c.first_lines[k].size()), c.first_lines[k]) << c.name << ": " << lines[k];
    }
    EXPECT_FALSE(default_vmec_equilibrium().splined()) << c.name;
  }
}

// The bundled files are complete: their sizes are what their headers say.
TEST(VmecFiles, CompleteFilesPassTheSizeCheck) {
  for (const std::string& path : {testing_support::example_file("wout_li383_1.4m.nc"),
                                  testing_support::data_file("wout_circular_tokamak.nc"),
                                  testing_support::example_file("boozmn_li383_1.4m.nc")}) {
    // In throwing mode a failed check becomes an exception, which EXPECT_NO_THROW reports together
    // with the path.
    scoped_throwing_mode throwing;
    EXPECT_NO_THROW(nc_check_complete(path)) << path;
  }
}

}  // namespace
}  // namespace mivo
