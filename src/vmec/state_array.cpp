/*
 * Carries out state_array's allocate and deallocate rules. Both ways of allocating share
 * allocate_with, which refuses an existing array, turns std::bad_alloc into a fatal message with
 * the name and size, and marks the array allocated only once its storage exists.
 */
#include "vmec/state_array.h"

#include <new>
#include <string>

#include "utils/error_handling.h"

namespace mivo {

namespace {

// fill runs inside the try, so an allocation failure from either the zero fill or the plain resize
// is reported the same way.
template <class Fill>
void allocate_with(bool& allocated, std::string_view name, std::size_t size, Fill fill) {
  if (allocated) {
    fatal({message_line("Attempting to allocate already allocated array " + std::string(name))});
  }
  try {
    fill();
  } catch (const std::bad_alloc&) {
    fatal({message_line("Allocation of array " + std::string(name) + " failed:", size, "values")});
  }
  allocated = true;
}

}  // namespace

void state_array::allocate(std::string_view name, std::size_t size) {
  allocate_with(allocated_, name, size, [&] { values_.assign(size, 0.0); });
}

void state_array::allocate_for_overwrite(std::string_view name, std::size_t size) {
  allocate_with(allocated_, name, size, [&] {
    // Emptied first so that resize makes all size elements anew, none kept from earlier contents.
    values_.clear();
    values_.resize(size);
  });
}

void state_array::deallocate(std::string_view name) {
  if (!allocated_) {
    fatal({message_line("Attempting to release array " + std::string(name) + ", which is not allocated")});
  }
  release();
}

void state_array::release() {
  overwrite_vector().swap(values_);
  allocated_ = false;
}

}  // namespace mivo
