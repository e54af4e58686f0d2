/*
 * Reads the sizes and two scalars of a VMEC netCDF file and allocates the state's mode, surface
 * and amplitude arrays to match; a paired function releases the same arrays. Loading opens the
 * file, with its own message if that fails, and takes the mode and surface counts from the
 * dimensions of lmns. It then reads nfp and Rmajor_p, checks all of them, closes the file and only
 * then allocates. The forms without an argument work on the state that new_vmec_stuff() returns.
 */
#include "vmec/vmec_alloc_sub.h"

#include <netcdf.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "utils/error_handling.h"
#include "vmec/nctools_module.h"
#include "vmec/vmec_equilibrium.h"

namespace mivo {

namespace {

// The first open of a load: a file that is missing or not netCDF gets three
// lines of its own rather than the bare library text.
int open_vmec_file(const std::string& path) {
  int ncid = 0;
  // NC_NOWRITE opens the file read-only; ncid holds a usable id only when status is NC_NOERR.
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
void check_sizes_and_scalars(const new_vmec_stuff_state& vmec, double rmajor_p) {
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
  if (!std::isfinite(rmajor_p)) {
    fatal({message_line("new_allocate_vmec_stuff: Rmajor_p is not finite:", rmajor_p)});
  }
}

}  // namespace

void new_allocate_vmec_stuff(new_vmec_stuff_state& vmec) {
  const std::string path = vmec.vmec_file_path();
  nc_open_file file(open_vmec_file(path));
  nc_check_complete(path);
  std::array<std::int32_t, 2> dims{};
  // The first dimension of lmns counts Fourier modes and the second counts flux surfaces: dims
  // {50, 99} give nstrm 50, nsurfm 99 and kpar 98, the index of the last surface counted from 0.
  nc_inq_dim_2(file.id(), "lmns", dims);
  vmec.nstrm = dims[0];
  vmec.nsurfm = dims[1];
  vmec.kpar = dims[1] - 1;
  nc_get_int_0(file.id(), "nfp", vmec.nper);
  double rmajor_p = 0;
  nc_get_double_0(file.id(), "Rmajor_p", rmajor_p);
  // The checks come before rmajor is set and before any allocation, so a rejected file allocates
  // nothing.
  check_sizes_and_scalars(vmec, rmajor_p);
  vmec.rmajor = rmajor_p * vmec.vmec_rz_scale;
  file.close();

  const auto modes = static_cast<std::size_t>(vmec.nstrm);
  const auto surfaces = static_cast<std::size_t>(vmec.nsurfm);
  // Mode tables get one value per mode, radial profiles one per surface, and each amplitude array
  // modes times surfaces, which is 4950 values for 50 modes on 99 surfaces.
  vmec.axm.allocate("axm", modes);
  vmec.axn.allocate("axn", modes);
  vmec.soa.allocate("soa", surfaces);
  vmec.aiota.allocate("aiota", surfaces);
  vmec.sps.allocate("sps", surfaces);
  vmec.phi.allocate("phi", surfaces);
  vmec.s.allocate("s", surfaces);
  vmec.rmnc.allocate("rmnc", modes * surfaces);
  vmec.zmnc.allocate("zmnc", modes * surfaces);
  vmec.almnc.allocate("almnc", modes * surfaces);
  vmec.rmns.allocate("rmns", modes * surfaces);
  vmec.zmns.allocate("zmns", modes * surfaces);
  vmec.almns.allocate("almns", modes * surfaces);
}

void new_allocate_vmec_stuff() { new_allocate_vmec_stuff(new_vmec_stuff()); }

void new_deallocate_vmec_stuff(new_vmec_stuff_state& vmec) {
  vmec.axm.deallocate("axm");
  vmec.axn.deallocate("axn");
  vmec.soa.deallocate("soa");
  vmec.aiota.deallocate("aiota");
  vmec.sps.deallocate("sps");
  vmec.phi.deallocate("phi");
  vmec.s.deallocate("s");
  vmec.rmnc.deallocate("rmnc");
  vmec.zmnc.deallocate("zmnc");
  vmec.almnc.deallocate("almnc");
  vmec.rmns.deallocate("rmns");
  vmec.zmns.deallocate("zmns");
  vmec.almns.deallocate("almns");
}

void new_deallocate_vmec_stuff() { new_deallocate_vmec_stuff(new_vmec_stuff()); }

}  // namespace mivo
