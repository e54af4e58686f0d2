#include "vmec/module_array.h"

#include <algorithm>
#include <new>
#include <string>

#include "interpolate/batch_threads.h"
#include "utils/error_handling.h"

namespace mivo {

void module_array::allocate(std::string_view name, std::size_t size) {
  if (allocated_) {
    fatal({message_line("Attempting to allocate already allocated array " + std::string(name))});
  }
  try {
    values_.resize(size);
  } catch (const std::bad_alloc&) {
    fatal({message_line("Allocation of array " + std::string(name) + " failed:", size, "values")});
  }
  // The first writes take the pages from the system: on several threads for
  // a large array.
  constexpr std::size_t values_per_thread = std::size_t{1} << 20;
  detail::for_each_range(size, values_per_thread, [&](std::size_t first, std::size_t last) {
    std::fill(values_.data() + first, values_.data() + last, 0.0);
  });
  allocated_ = true;
}

void module_array::deallocate(std::string_view name) {
  if (!allocated_) {
    fatal({message_line("Attempting to release array " + std::string(name) + ", which is not allocated")});
  }
  release();
}

void module_array::release() {
  values_type().swap(values_);
  allocated_ = false;
}

}  // namespace mivo
