#include "vmec/wout_arrays.h"

#include <netcdf.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "utils/error_handling.h"
#include "utils/memory_limit.h"
#include "vmec/netcdf_reader.h"
#include "vmec/vmec_equilibrium.h"

namespace mivo {

namespace {

// Far above any stellarator (a few to a dozen periods), low enough that the
// toroidal grids and phases built from it stay small exact integers.
constexpr std::int32_t max_field_periods = 1000;

// The first open of a load: a file that is missing or not netCDF gets three
// lines of its own rather than the bare library text.
int open_vmec_file(const std::string& path) {
  if (const std::optional<std::string> kind = blocking_file_kind(path)) {
    fatal({message_line("new_allocate_vmec_stuff: could not find VMEC NetCDF file"),
           message_line("the path names " + *kind + ", not a regular file"), message_line(path)});
  }
  int ncid = 0;
  const int status = ::nc_open(path.c_str(), NC_NOWRITE, &ncid);
  if (status != NC_NOERR) {
    fatal({message_line("new_allocate_vmec_stuff: could not find VMEC NetCDF file"),
           message_line(nc_error_text(status)), message_line(path)});
  }
  return ncid;
}

// The sizes and scalars must describe an equilibrium the later steps can
// work with: lambda is moved between two radial grids, and the angles are
// reduced by the field period.
void check_sizes_and_scalars(const wout_data_state& vmec, double rmajor_p) {
  if (vmec.nsurfm < 2) {
    fatal({message_line("new_allocate_vmec_stuff: lmns must hold at least 2 flux surfaces, it has",
                        vmec.nsurfm)});
  }
  if (vmec.nstrm < 1) {
    fatal({message_line("new_allocate_vmec_stuff: lmns holds no Fourier modes")});
  }
  if (vmec.nper < 1) {
    fatal({message_line("new_allocate_vmec_stuff: nfp must be a positive number of field periods, it is",
                        vmec.nper)});
  }
  if (vmec.nper > max_field_periods) {
    fatal({message_line("new_allocate_vmec_stuff: nfp must be a number of field periods up to", max_field_periods,
                        "; it is", vmec.nper)});
  }
  if (!std::isfinite(rmajor_p)) {
    fatal({message_line("new_allocate_vmec_stuff: Rmajor_p is not finite:", rmajor_p)});
  }
  // 0 stands for "not given" (the axis then gives the major radius).
  if (rmajor_p < 0) {
    fatal({message_line("new_allocate_vmec_stuff: Rmajor_p must not be negative, it is", rmajor_p)});
  }
}

// Every variable that the reader fills from this file must have the sizes
// that lmns gave, and the arrays made for them must fit in what the process
// may use: a file that claims millions of modes is refused here, before
// gigabytes are allocated for it.
void check_file_against_sizes(int ncid, const wout_data_state& vmec) {
  const std::size_t modes = static_cast<std::size_t>(vmec.nstrm);
  const std::size_t surfaces = static_cast<std::size_t>(vmec.nsurfm);
  const std::pair<const char*, std::size_t> profiles[] = {{"phi", surfaces}, {"xm", modes}, {"xn", modes},
                                                           {"iotaf", surfaces}};
  for (const auto& [name, length] : profiles) nc_require_shape(ncid, "nc_get_double_1", name, {length});
  for (const char* name : {"rmnc", "zmns"}) nc_require_shape(ncid, "nc_get_double_2", name, {modes, surfaces});
  // The six amplitude arrays of the state, the reader's two work arrays and
  // the six profiles of the rho grid that the splining makes from them.
  const double bytes = 14.0 * static_cast<double>(modes) * static_cast<double>(surfaces) * sizeof(double);
  const std::optional<double> usable = usable_memory_bytes();
  if (usable && bytes > *usable) {
    fatal({message_line("new_allocate_vmec_stuff: the amplitudes of", vmec.nstrm, "modes on", vmec.nsurfm,
                        "surfaces need", bytes, "bytes, more than this process may use,", *usable)});
  }
}

// The arrays of the state in the order they are created and released.
enum class array_extent { modes, surfaces, modes_and_surfaces };

struct vmec_array {
  const char* name;
  state_array wout_data_state::*member;
  array_extent extent;
};

constexpr vmec_array vmec_arrays[] = {
    {"axm", &wout_data_state::axm, array_extent::modes},
    {"axn", &wout_data_state::axn, array_extent::modes},
    {"soa", &wout_data_state::soa, array_extent::surfaces},
    {"aiota", &wout_data_state::aiota, array_extent::surfaces},
    {"sps", &wout_data_state::sps, array_extent::surfaces},
    {"phi", &wout_data_state::phi, array_extent::surfaces},
    {"s", &wout_data_state::s, array_extent::surfaces},
    {"rmnc", &wout_data_state::rmnc, array_extent::modes_and_surfaces},
    {"zmnc", &wout_data_state::zmnc, array_extent::modes_and_surfaces},
    {"almnc", &wout_data_state::almnc, array_extent::modes_and_surfaces},
    {"rmns", &wout_data_state::rmns, array_extent::modes_and_surfaces},
    {"zmns", &wout_data_state::zmns, array_extent::modes_and_surfaces},
    {"almns", &wout_data_state::almns, array_extent::modes_and_surfaces},
};

std::size_t array_size(const wout_data_state& vmec, array_extent extent) {
  const auto modes = static_cast<std::size_t>(vmec.nstrm);
  const auto surfaces = static_cast<std::size_t>(vmec.nsurfm);
  switch (extent) {
    case array_extent::modes:
      return modes;
    case array_extent::surfaces:
      return surfaces;
    case array_extent::modes_and_surfaces:
      break;
  }
  return modes * surfaces;
}

// The sizes and scalars of an equilibrium held in memory: the modes and
// surfaces of lmns, as a file gives them.
void size_from_memory(wout_data_state& vmec, const wout_variables& in_memory) {
  const std::size_t modes = in_memory.xm.size();
  const std::size_t surfaces = in_memory.phi.size();
  if (modes == 0 || surfaces == 0 || in_memory.lmns.size() != modes * surfaces) {
    fatal({message_line("new_allocate_vmec_stuff: the equilibrium in memory must hold lmns of",
                        static_cast<std::int64_t>(modes), "modes (xm) on", static_cast<std::int64_t>(surfaces),
                        "surfaces (phi); it holds", static_cast<std::int64_t>(in_memory.lmns.size()), "values")});
  }
  vmec.nstrm = static_cast<std::int32_t>(modes);
  vmec.nsurfm = static_cast<std::int32_t>(surfaces);
  vmec.kpar = vmec.nsurfm - 1;
  vmec.nper = in_memory.nfp;
  check_sizes_and_scalars(vmec, in_memory.rmajor_p);
  vmec.rmajor = in_memory.rmajor_p * vmec.vmec_rz_scale;
}

void allocate_arrays(wout_data_state& vmec) {
  for (const vmec_array& a : vmec_arrays) {
    (vmec.*a.member).allocate(a.name, array_size(vmec, a.extent));
  }
}

}  // namespace

void new_allocate_vmec_stuff(wout_data_state& vmec) {
  if (vmec.in_memory) {
    size_from_memory(vmec, *vmec.in_memory);
    allocate_arrays(vmec);
    return;
  }
  const std::string path = vmec.vmec_file_path();
  nc_open_file file(open_vmec_file(path));
  nc_check_complete(path);
  std::array<std::int32_t, 2> dims{};
  nc_inq_dim_2(file.id(), "lmns", dims);
  vmec.nstrm = dims[0];
  vmec.nsurfm = dims[1];
  vmec.kpar = dims[1] - 1;
  nc_get_int_0(file.id(), "nfp", vmec.nper);
  double rmajor_p = 0;
  nc_get_double_0(file.id(), "Rmajor_p", rmajor_p);
  check_sizes_and_scalars(vmec, rmajor_p);
  check_file_against_sizes(file.id(), vmec);
  vmec.rmajor = rmajor_p * vmec.vmec_rz_scale;
  file.close();
  allocate_arrays(vmec);
}

void new_allocate_vmec_stuff() { new_allocate_vmec_stuff(wout_data()); }

void new_deallocate_vmec_stuff(wout_data_state& vmec) {
  for (const vmec_array& a : vmec_arrays) (vmec.*a.member).deallocate(a.name);
}

void new_deallocate_vmec_stuff() { new_deallocate_vmec_stuff(wout_data()); }

}  // namespace mivo
