/*
 * Wraps the netCDF C library for reading whole variables by name. Every library status passes
 * through nf90_check, which turns a failure into fatal with the library's own text. Before a read,
 * checked_variable compares the variable's shape, fastest-varying first, with the shape of the
 * caller's storage, so nc_get_var_double never gets to write more values than the span holds.
 * nc_open_file ties an open id to a scope and closes it once.
 */
#include "vmec/nctools_module.h"

#include <netcdf.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// An unknown name ends through nf90_check with the library's text.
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
  // netCDF lists dimension ids slowest first, so walking them backwards gives column-major order:
  // a variable declared over dimensions (a, b) reads as {length of b, length of a}.
  for (auto id = dimids.rbegin(); id != dimids.rend(); ++id) {
    std::size_t length = 0;
    nf90_check(nc_inq_dimlen(ncid, *id, &length));
    shape.push_back(length);
  }
  return shape;
}

// For example {3, 4} is written "(3, 4)".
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
  // A scalar's expected shape is empty; comparing whole vectors catches a wrong rank as well as a
  // wrong length.
  if (shape != expected) {
    fatal({message_line(std::string(reader) + ": variable " + name + " has shape " + shape_text(shape) +
                        ", expected " + shape_text(expected))});
  }
  return varid;
}

// A negative count becomes 0, so the size check compares against an empty shape rather than a huge
// wrapped size_t.
std::size_t extent(std::int32_t n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

}  // namespace

// The library's error text as it comes out of an 80-character buffer with
// trailing blanks removed.
std::string nc_error_text(int status) {
  std::string text(nc_strerror(status));
  // A message of 90 characters keeps its first 80.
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
  // not close the id a second time.
  open_ = false;
  nc_close(ncid_);
}

int nf90_check(int status, std::optional<bool> abort) {
  // An absent abort counts as true; with abort false a failure is only returned, for the caller to
  // test.
  if (status != NC_NOERR && abort.value_or(true)) fatal({message_line(nc_error_text(status))});
  return status;
}

int nc_open(const std::string& path, int& ncid, std::optional<bool> abort) {
  return nf90_check(::nc_open(path.c_str(), NC_NOWRITE, &ncid), abort.value_or(true));
}

void nc_close(int ncid) { nf90_check(::nc_close(ncid)); }

void nc_inq_dim_2(int ncid, const std::string& name, std::array<std::int32_t, 2>& dims) {
  const int varid = variable_id(ncid, name);
  const std::vector<std::size_t> shape = variable_shape(ncid, varid);
  // Only the rank is checked; the two lengths are whatever the file holds.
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
