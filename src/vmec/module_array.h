// An array of module state that is either absent or allocated with a fixed
// number of values, the way a module keeps an allocatable array: creating one
// that exists, or releasing one that does not, is an error that ends the
// process (or throws in throwing mode).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace mivo {

namespace detail {

// Leaves the values of a resized vector uninitialised: the module arrays of
// the VMEC splines (hundreds of megabytes) are then zeroed by the threads of
// the load instead of by one thread in the constructor.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = uninitialised_allocator<U>;
  };
  uninitialised_allocator() = default;
  template <class U>
  uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}  // NOLINT: as std::allocator

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace detail

class module_array {
 public:
  bool allocated() const { return allocated_; }

  // Creates the array with `size` zeros (written on the threads of the load,
  // see `scoped_load_threads`); `name` names it in the message when it
  // exists already or the memory cannot be had.
  void allocate(std::string_view name, std::size_t size);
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
  using values_type = std::vector<double, detail::uninitialised_allocator<double>>;
  values_type values_;
  bool allocated_ = false;
};

}  // namespace mivo
