// An array of module state that is either absent or allocated with a fixed
// number of values, the way a module keeps an allocatable array: creating one
// that exists, or releasing one that does not, is an error that ends the
// process (or throws in throwing mode).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "utils/overwrite_vector.h"

namespace mivo {

class state_array {
 public:
  bool allocated() const { return allocated_; }

  // Creates the array with `size` zeros; `name` names it in the message when
  // it exists already or the memory cannot be had.
  void allocate(std::string_view name, std::size_t size);
  // The same with the values left uninitialised, for an array whose every
  // value is written before it is read (see overwrite_vector).
  void allocate_for_overwrite(std::string_view name, std::size_t size);
  // Releases the array; `name` names it in the message when it is absent.
  void deallocate(std::string_view name);
  // Releases the array when it exists, silently.
  void release();

  std::size_t size() const { return values_.size(); }
  double* data() { return values_.data(); }
  const double* data() const { return values_.data(); }
  std::span<double> values() { return values_; }
  std::span<const double> values() const { return values_; }
  double& operator[](std::size_t k) { return values_[k]; }
  double operator[](std::size_t k) const { return values_[k]; }

 private:
  overwrite_vector values_;
  bool allocated_ = false;
};

}  // namespace mivo
