/*
 * Carries out module_array's allocate and deallocate rules; a std::bad_alloc from the zero fill
 * becomes a fatal message naming the array and its size.
 */
#include "vmec/module_array.h"

#include <new>
#include <string>

#include "utils/error_handling.h"

namespace mivo {

void module_array::allocate(std::string_view name, std::size_t size) {
  if (allocated_) {
    fatal({message_line("Attempting to allocate already allocated array " + std::string(name))});
  }
  try {
    values_.assign(size, 0.0);
  } catch (const std::bad_alloc&) {
    fatal({message_line("Allocation of array " + std::string(name) + " failed:", size, "values")});
  }
  // Set only after the fill succeeded, so a failed allocation leaves the array absent.
  allocated_ = true;
}

void module_array::deallocate(std::string_view name) {
  if (!allocated_) {
    fatal({message_line("Attempting to release array " + std::string(name) + ", which is not allocated")});
  }
  release();
}

void module_array::release() {
  std::vector<double>().swap(values_);
  allocated_ = false;
}

}  // namespace mivo
