/*
 * Reads netCDF variables whole into the caller's storage and guards the steps before a read. Paths
 * are screened with stat so that a FIFO, socket or device is refused before the library can block
 * on it. Each library status passes through nf90_check, and checked_variable compares a variable's
 * shape with the storage before nc_get_var_double writes into it. nc_check_complete rebuilds, from
 * the header of a classic, 64-bit-offset or CDF-5 file, the least size its contents need and
 * compares it with the size on disk.
 */
#include "vmec/netcdf_reader.h"

#include <netcdf.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstddef>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/error_handling.h"

namespace mivo {

namespace {

int variable_id(int ncid, const std::string& name) {
  int varid = 0;
  nf90_check(nc_inq_varid(ncid, name.c_str(), &varid));
  return varid;
}

// Dimension lengths of a variable, fastest-varying first (the order of a
// column-major array), whatever its rank.
std::vector<std::size_t> variable_shape(int ncid, int varid) {
  int ndims = 0;
  nf90_check(nc_inq_varndims(ncid, varid, &ndims));
  std::vector<int> dimids(static_cast<std::size_t>(ndims));
  if (ndims > 0) nf90_check(nc_inq_vardimid(ncid, varid, dimids.data()));
  std::vector<std::size_t> shape;
  // netCDF lists dimension ids slowest first; walking them backwards gives column-major order, so
  // dimensions (a, b) read as {length of b, length of a}.
  for (auto id = dimids.rbegin(); id != dimids.rend(); ++id) {
    std::size_t length = 0;
    nf90_check(nc_inq_dimlen(ncid, *id, &length));
    shape.push_back(length);
  }
  return shape;
}

std::string shape_text(const std::vector<std::size_t>& shape) {
  if (shape.empty()) return "scalar";
  std::string text = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k > 0) text += ", ";
    text += std::to_string(shape[k]);
  }
  return text + ")";
}

// The whole-variable read writes every value of the variable: refuse one
// whose shape is not the storage's before it can write past it.
int checked_variable(int ncid, std::string_view reader, const std::string& name,
                     const std::vector<std::size_t>& expected) {
  const int varid = variable_id(ncid, name);
  const std::vector<std::size_t> shape = variable_shape(ncid, varid);
  // A scalar's expected shape is empty; whole-vector comparison also catches a wrong rank.
  if (shape != expected) {
    fatal({message_line(std::string(reader) + ": variable " + name + " has shape " + shape_text(shape) +
                        ", expected " + shape_text(expected))});
  }
  return varid;
}

// A negative count becomes 0, so the size check compares against an empty shape rather than a huge
// wrapped size_t.
std::size_t extent(std::int32_t n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

// Field widths of the classic formats: counts and lengths, dimension ids in
// a variable, a variable's size and its offset.
struct classic_widths {
  // In classic files all four fields are 4 bytes; the 64-bit-offset format widens only begin to 8,
  // CDF-5 all four, as set in nc_check_complete.
  std::size_t count, dimid, vsize, begin;
};

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
std::size_t padded(std::size_t bytes) { return (bytes + 3) / 4 * 4; }

std::size_t type_size(int ncid, nc_type type) {
  std::size_t size = 0;
  nf90_check(nc_inq_type(ncid, type, nullptr, &size));
  return size;
}

// A name as the header stores it: its length, then its bytes padded to 4.
std::size_t name_bytes(const classic_widths& w, const char* name) {
  // With 4-byte counts, "ab" takes 4 + 4 = 8 bytes and "abcdef" takes 4 + 8 = 12.
  return w.count + padded(std::string_view(name).size());
}

// The attribute list of a variable (or NC_GLOBAL): tag, count, attributes.
std::size_t attribute_list_bytes(int ncid, int varid, const classic_widths& w) {
  int natts = 0;
  nf90_check(nc_inq_varnatts(ncid, varid, &natts));
  // Tag and count are present even with no attributes, where both are written as zero, so the size
  // is the same either way.
  std::size_t bytes = 4 + w.count;
  for (int k = 0; k < natts; ++k) {
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = NC_NAT;
    std::size_t length = 0;
    nf90_check(nc_inq_attname(ncid, varid, k, name));
    nf90_check(nc_inq_att(ncid, varid, name, &type, &length));
    // Per attribute: its name, a 4-byte type, a value count and the values padded to 4; three
    // chars take 4 bytes, three doubles 24.
    bytes += name_bytes(w, name) + 4 + w.count + padded(length * type_size(ncid, type));
  }
  return bytes;
}

// Smallest size of a classic-format file with this header and these data.
std::size_t classic_file_size(int ncid, const classic_widths& w) {
  int ndims = 0, nvars = 0, unlimited = -1;
  nf90_check(nc_inq(ncid, &ndims, &nvars, nullptr, &unlimited));
  std::size_t records = 0;
  if (unlimited >= 0) nf90_check(nc_inq_dimlen(ncid, unlimited, &records));
  // Magic number, record count, dimension list tag and count, global attributes, then the variable
  // list tag and count.
  std::size_t header = 4 + w.count + (4 + w.count) + attribute_list_bytes(ncid, NC_GLOBAL, w) + (4 + w.count);
  for (int d = 0; d < ndims; ++d) {
    char name[NC_MAX_NAME + 1] = {};
    nf90_check(nc_inq_dimname(ncid, d, name));
    header += name_bytes(w, name) + w.count;
  }
  std::size_t fixed_data = 0, record_size = 0, lone_record_size = 0, record_variables = 0;
  for (int v = 0; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = NC_NAT;
    int var_ndims = 0;
    nf90_check(nc_inq_var(ncid, v, name, &type, &var_ndims, nullptr, nullptr));
    // Each variable's header entry: name, rank, one id per dimension, its attributes, a 4-byte
    // type, vsize and begin.
    header += name_bytes(w, name) + w.count + static_cast<std::size_t>(var_ndims) * w.dimid +
              attribute_list_bytes(ncid, v, w) + 4 + w.vsize + w.begin;
    std::vector<int> dimids(static_cast<std::size_t>(var_ndims));
    if (var_ndims > 0) nf90_check(nc_inq_vardimid(ncid, v, dimids.data()));
    // A record variable has the unlimited dimension first; that length counts records, so k starts
    // at 1 to leave it out of the per-record size. With no unlimited dimension, unlimited stays -1
    // and matches no id.
    const bool is_record = var_ndims > 0 && dimids[0] == unlimited;
    std::size_t values = 1;
    for (std::size_t k = is_record ? 1 : 0; k < dimids.size(); ++k) {
      std::size_t length = 0;
      nf90_check(nc_inq_dimlen(ncid, dimids[k], &length));
      values *= length;
    }
    const std::size_t bytes = values * type_size(ncid, type);
    if (is_record) {
      record_size += padded(bytes);
      lone_record_size = bytes;
      ++record_variables;
    } else {
      fixed_data += padded(bytes);
    }
  }
  // A lone record variable is stored without padding between records.
  if (record_variables == 1) record_size = lone_record_size;
  // Example: record variables of 3 and 8 bytes make 4 + 8 = 12 bytes per record, while a single
  // one of 3 bytes makes 3, so 10 records add 30.
  return header + fixed_data + records * record_size;
}

}  // namespace

// The library's error text as it comes out of an 80-character buffer with
// trailing blanks removed.
std::string nc_error_text(int status) {
  std::string text(nc_strerror(status));
  if (text.size() > 80) text.resize(80);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

nc_open_file::~nc_open_file() {
  // Calls the library directly and ignores its status, so the destructor never raises a fatal
  // error.
  if (open_) ::nc_close(ncid_);
}

void nc_open_file::close() {
  // Cleared first so that, if the checked close ends in a thrown fatal error, the destructor does
  // not close the id again.
  open_ = false;
  nc_close(ncid_);
}

void nc_check_complete(const std::string& path) {
  // Screened before the open, which could otherwise wait for ever on a FIFO.
  if (const std::optional<std::string> kind = blocking_file_kind(path)) {
    fatal({message_line("nc_check_complete: " + path + " is " + *kind + ", not a regular file")});
  }
  int ncid = 0;
  // The library's open is called directly, the path having been examined just above.
  nf90_check(::nc_open(path.c_str(), NC_NOWRITE, &ncid));
  // Closes the file if the size computation below ends in a thrown fatal error.
  nc_open_file file(ncid);
  int format = 0;
  nf90_check(nc_inq_format(ncid, &format));
  classic_widths widths{};
  if (format == NC_FORMAT_CLASSIC) {
    widths = {4, 4, 4, 4};
  } else if (format == NC_FORMAT_64BIT_OFFSET) {
    widths = {4, 4, 4, 8};
  } else if (format == NC_FORMAT_CDF5) {
    widths = {8, 8, 8, 8};
  } else {
    // Other formats, netCDF-4 among them, keep no classic header to measure and are left to the
    // library.
    file.close();
    return;
  }
  const std::size_t needed = classic_file_size(ncid, widths);
  file.close();
  std::error_code error;
  // When the size cannot be read, error is set and the comparison is skipped.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // The last values need not be padded to 4 bytes.
  if (!error && size + 3 < needed) {
    // Example: needing 1000 bytes, a file of 997 passes and one of 996 ends the process.
    fatal({message_line("nc_check_complete: the file holds", static_cast<std::int64_t>(size),
                        "bytes, its header describes at least", static_cast<std::int64_t>(needed)),
           message_line("the file is truncated: " + path)});
  }
}

int nf90_check(int status, std::optional<bool> abort) {
  // An absent abort counts as true; with abort false a failure is only returned, for the caller to
  // test.
  if (status != NC_NOERR && abort.value_or(true)) fatal({message_line(nc_error_text(status))});
  return status;
}

std::optional<std::string> blocking_file_kind(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a FIFO is refused as well; a failed stat is left to
  // the open to report.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  return std::nullopt;
}

int nc_open(const std::string& path, int& ncid, std::optional<bool> abort) {
  // The refusal is fatal even when abort is false; only the library's status obeys abort.
  if (const std::optional<std::string> kind = blocking_file_kind(path)) {
    fatal({message_line("nc_open: " + path + " is " + *kind + ", not a regular file")});
  }
  return nf90_check(::nc_open(path.c_str(), NC_NOWRITE, &ncid), abort.value_or(true));
}

void nc_require_shape(int ncid, std::string_view reader, const std::string& name,
                      const std::vector<std::size_t>& expected) {
  checked_variable(ncid, reader, name, expected);
}

void nc_close(int ncid) { nf90_check(::nc_close(ncid)); }

void nc_inq_dim_2(int ncid, const std::string& name, std::array<std::int32_t, 2>& dims) {
  const int varid = variable_id(ncid, name);
  const std::vector<std::size_t> shape = variable_shape(ncid, varid);
  if (shape.size() != 2) {
    fatal({message_line("nc_inq_dim_2: variable " + name + " has shape " + shape_text(shape) +
                        ", expected two dimensions")});
  }
  dims = {static_cast<std::int32_t>(shape[0]), static_cast<std::int32_t>(shape[1])};
}

void nc_get_int_0(int ncid, const std::string& name, std::int32_t& value) {
  const int varid = checked_variable(ncid, "nc_get_int_0", name, {});
  int read = 0;
  nf90_check(nc_get_var_int(ncid, varid, &read));
  value = read;
}

void nc_get_double_0(int ncid, const std::string& name, double& value) {
  const int varid = checked_variable(ncid, "nc_get_double_0", name, {});
  nf90_check(nc_get_var_double(ncid, varid, &value));
}

void nc_get_double_1(int ncid, const std::string& name, std::span<double> values) {
  const int varid = checked_variable(ncid, "nc_get_double_1", name, {values.size()});
  nf90_check(nc_get_var_double(ncid, varid, values.data()));
}

void nc_get_double_2(int ncid, const std::string& name, std::span<double> values, std::int32_t n1,
                     std::int32_t n2) {
  const std::vector<std::size_t> expected = {extent(n1), extent(n2)};
  // Example: n1 = 3, n2 = 4 needs a span of 12 values and then a variable of shape (3, 4).
  if (values.size() != expected[0] * expected[1]) {
    fatal({message_line("nc_get_double_2: storage of", static_cast<std::int64_t>(values.size()),
                        "values for variable " + name + " of shape " + shape_text(expected))});
  }
  const int varid = checked_variable(ncid, "nc_get_double_2", name, expected);
  nf90_check(nc_get_var_double(ncid, varid, values.data()));
}

}  // namespace mivo
