// A vector of doubles whose growth leaves the new values uninitialised, for
// large arrays that are written in full right after they are made.
//
// A zero-filled array of hundreds of megabytes costs one serial pass in which
// every page is first touched (and cleared by the system) on the allocating
// thread. Left uninitialised, its pages are first touched by the threads that
// write the array, in parallel. Use it only where every element is written
// before it is read.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mivo {

template <class T>
struct default_init_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = default_init_allocator<U>;
  };
  default_init_allocator() = default;
  template <class U>
  default_init_allocator(const default_init_allocator<U>&) noexcept {}

  // Value-less construction default-initialises (for double: leaves it as it is).
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using overwrite_vector = std::vector<double, default_init_allocator<double>>;

}  // namespace mivo
