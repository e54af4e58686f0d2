// Small readers over the netCDF C library: look a variable up by name and
// read it whole into the caller's storage. Every netCDF failure ends the
// process with the library's own error text (or throws in throwing mode).
//
// The storage must have exactly the variable's shape: a variable whose shape
// differs is rejected with a message before anything is read, so that a file
// that is not what it claims can never write past the caller's array.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

// Returns status. A non-zero status ends the process after one line, the
// netCDF library's error text, unless abort is given and false.
int nf90_check(int status, std::optional<bool> abort = std::nullopt);

// Opens the file read-only; the status goes to nf90_check with abort
// defaulting to true. A path that names something other than a regular file
// is refused with one line before the netCDF library sees it.
int nc_open(const std::string& path, int& ncid, std::optional<bool> abort = std::nullopt);

// What a path names when reading it could block for ever ("a FIFO", "a
// socket", "a device"); nothing for a regular file, a directory (which the
// open refuses) or a path that cannot be examined (the open reports it). The
// netCDF library's first read of a FIFO waits for a writer, where an
// interrupt cannot reach it.
std::optional<std::string> blocking_file_kind(const std::string& path);

void nc_close(int ncid);

// The netCDF library's error text of a status, as nf90_check writes it.
std::string nc_error_text(int status);

// A classic netCDF file that was cut short reads as if its missing tail were
// zeros, without an error. This compares the size of the file with the size
// its header describes (header, every variable, every record) and ends the
// process with two lines when the file is shorter. netCDF-4 files are left to
// the library, which detects damage itself.
void nc_check_complete(const std::string& path);

// An open file that is closed on every way out, a thrown fatal error
// included; close() closes it through nc_close with the usual check.
class nc_open_file {
 public:
  explicit nc_open_file(int ncid) : ncid_(ncid) {}
  ~nc_open_file();
  nc_open_file(const nc_open_file&) = delete;
  nc_open_file& operator=(const nc_open_file&) = delete;
  int id() const { return ncid_; }
  void close();

 private:
  int ncid_;
  bool open_ = true;
};

// Lengths of the two dimensions of the named two-dimensional variable:
// dims[0] the fastest-varying dimension in the file, dims[1] the slower one.
void nc_inq_dim_2(int ncid, const std::string& name, std::array<std::int32_t, 2>& dims);

// Ends the process with the message of a read by `reader` ("nc_get_double_1",
// ...) when the named variable's shape (fastest-varying first, empty for a
// scalar) is not `expected`: sizes taken from one variable can so be checked
// against the others before any storage is made for them.
void nc_require_shape(int ncid, std::string_view reader, const std::string& name,
                      const std::vector<std::size_t>& expected);

void nc_get_int_0(int ncid, const std::string& name, std::int32_t& value);
void nc_get_double_0(int ncid, const std::string& name, double& value);

// One-dimensional variable of exactly values.size() entries.
void nc_get_double_1(int ncid, const std::string& name, std::span<double> values);

// Two-dimensional variable read into column-major storage of n1 x n2 values,
// the file's fastest-varying dimension (length n1) becoming the first index.
void nc_get_double_2(int ncid, const std::string& name, std::span<double> values, std::int32_t n1,
                     std::int32_t n2);

}  // namespace mivo
