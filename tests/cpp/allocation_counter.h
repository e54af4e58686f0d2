// Replaces the global operator new and delete with a pair that counts the
// allocations made while `count_allocations` is set, so that a program can
// check that a computation does not touch the heap.
//
// The replacements are definitions of the program's global allocation
// functions (which may not be inline): include this header in one
// translation unit per program only, the test or benchmark that checks.
//
// All kept out of line: inlined into callers, GCC takes the replaced pair for
// a mismatch of new and free, and a memory checker that replaces these
// functions would see malloc paired with delete. The sized form forwards to
// the plain one for the same reason.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
bool count_allocations = false;
long allocations = 0;
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
  if (count_allocations) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
