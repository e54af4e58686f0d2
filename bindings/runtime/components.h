// Generic bindings of record components: constructors, destructors, scalar
// reads and writes, and array views. A binding file names the record type,
// the member and the keyword; these templates do the rest.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "runtime/frame.h"

namespace mivo::binding {

// Which registry type a C++ record is entered as; each binding file that
// exports a record specialises this.
template <class Record>
struct record_traits;

// A keyword or name given as a template argument.
template <std::size_t N>
struct fixed_string {
  constexpr fixed_string(const char (&text)[N]) { std::copy_n(text, N, value); }
  char value[N];
};

// The record a component function's bare handle designates.
template <class Record>
Record& component_record(PyObject* handle) {
  return *static_cast<Record*>(find_record(component_handle(handle), {record_traits<Record>::type}, "Handle"));
}

// The record a method-form argument (`self`, `flock`, ...) designates.
template <class Record>
Record& argument_record(PyObject* object, const char* name) {
  return *static_cast<Record*>(
      find_record(method_handle(object, name), {record_traits<Record>::type}, argument(name)));
}

// The same for a call that changes the record: refused while a call running
// without the interpreter lock uses it.
template <class Record>
Record& changed_component_record(PyObject* handle) {
  const record_address address = component_handle(handle);
  Record& record = *static_cast<Record*>(find_record(address, {record_traits<Record>::type}, "Handle"));
  require_unchanged_meanwhile(address, "Handle");
  return record;
}

template <class Record>
Record& changed_argument_record(PyObject* object, const char* name) {
  const record_address address = method_handle(object, name);
  Record& record = *static_cast<Record*>(find_record(address, {record_traits<Record>::type}, argument(name)));
  require_unchanged_meanwhile(address, argument(name));
  return record;
}

// ---------------------------------------------------------------------------
// Constructor and destructor

template <class Record>
PyObject* construct(PyObject*, PyObject*) {
  return handle_result(registry().adopt(std::make_unique<Record>(), record_traits<Record>::type));
}

template <class Record>
PyObject* destroy(PyObject* args, PyObject* kwargs) {
  const auto [self] = parse_arguments<1>(args, kwargs, "O", {"this"});
  release_record(method_handle(self, "this"), record_traits<Record>::type, argument("this"));
  return none_result();
}

// ---------------------------------------------------------------------------
// Scalar components: reals read as float, 32-bit integers as int, logicals
// as bool; writes parse a float, an int or the truth value of any object.

template <class T>
PyObject* component_value(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return bool_result(value);
  } else if constexpr (std::is_integral_v<T>) {
    return int_result(value);
  } else {
    return float_result(value);
  }
}

template <class Record, auto Member>
PyObject* get_component(PyObject* args, PyObject* kwargs) {
  const auto [handle] = parse_arguments<1>(args, kwargs, "O", {"handle"});
  return component_value(component_record<Record>(handle).*Member);
}

template <class Record, auto Member, fixed_string Keyword>
PyObject* set_component(PyObject* args, PyObject* kwargs) {
  using value_type = std::remove_cvref_t<decltype(std::declval<Record&>().*Member)>;
  static const char* keywords[] = {"handle", Keyword.value, nullptr};
  PyObject* handle = nullptr;
  if constexpr (std::is_same_v<value_type, bool>) {
    int value = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Op", const_cast<char**>(keywords), &handle, &value)) {
      throw python_error{};
    }
    changed_component_record<Record>(handle).*Member = value != 0;
  } else if constexpr (std::is_integral_v<value_type>) {
    int value = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Oi", const_cast<char**>(keywords), &handle, &value)) {
      throw python_error{};
    }
    changed_component_record<Record>(handle).*Member = static_cast<value_type>(value);
  } else {
    double value = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od", const_cast<char**>(keywords), &handle, &value)) {
      throw python_error{};
    }
    changed_component_record<Record>(handle).*Member = value;
  }
  return none_result();
}

// ---------------------------------------------------------------------------
// Array views of fixed and owned arrays of reals.

template <class Record, auto Member>
PyObject* view_array(PyObject* args, PyObject* kwargs) {
  const auto [handle] = parse_arguments<1>(args, kwargs, "|O", {"handle"});
  auto& array = component_record<Record>(handle).*Member;
  return array_view(array.data(), array.size());
}

}  // namespace mivo::binding
