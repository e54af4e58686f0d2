// The frame shared by every exported function of _mivo: argument parsing,
// conversion of handles, scalars, arrays and strings, write-back of converted
// arrays, result forms and the translation of failures into Python.
//
// A binding is written as a plain function `PyObject* f(PyObject* args,
// PyObject* kwargs)` that converts its arguments in keyword order through a
// `call_frame`, calls one library procedure and returns `frame.finish(...)`.
// Every conversion that fails sets a Python exception and throws
// `python_error`; the frame's destructor then releases every temporary made
// so far, and the entry point returns NULL. Nothing is called in that case.
#pragma once

#include "runtime/numpy_api.h"

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/handle_registry.h"
#include "utils/error_handling.h"
#include "utils/interrupt.h"

namespace mivo::binding {

// Thrown once a Python exception has been set.
struct python_error {};

// Sets a Python exception and throws.
[[noreturn]] void raise(PyObject* type, const std::string& text);

// Owning reference to a Python object.
class py_ref {
 public:
  py_ref() = default;
  explicit py_ref(PyObject* owned) : object_(owned) {}
  py_ref(const py_ref&) = delete;
  py_ref& operator=(const py_ref&) = delete;
  py_ref(py_ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  py_ref& operator=(py_ref&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~py_ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// A new reference, or python_error when the call that made it failed.
PyObject* checked(PyObject* result);

// ---------------------------------------------------------------------------
// Argument parsing

namespace detail {
template <std::size_t... I>
bool parse_into(PyObject* args, PyObject* kwargs, const char* format, char** keywords,
                std::array<PyObject*, sizeof...(I)>& out, std::index_sequence<I...>) {
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &out[I]...) != 0;
}
}  // namespace detail

// Parses positional and keyword arguments by an "O"-only format ("OO|OO");
// left-out optional arguments come back as null.
template <std::size_t N>
std::array<PyObject*, N> parse_arguments(PyObject* args, PyObject* kwargs, const char* format,
                                         const std::array<const char*, N>& keywords) {
  std::array<char*, N + 1> keyword_list{};
  for (std::size_t i = 0; i < N; ++i) keyword_list[i] = const_cast<char*>(keywords[i]);
  std::array<PyObject*, N> objects{};
  if (!detail::parse_into(args, kwargs, format, keyword_list.data(), objects,
                          std::make_index_sequence<N>{})) {
    throw python_error{};
  }
  return objects;
}

// ---------------------------------------------------------------------------
// Handles

// The record address carried by a handle sequence of four words.
using handle_words = std::array<std::int32_t, 4>;
record_address address_of(const handle_words& words);
handle_words words_of(record_address address);

// Handle of a method, module procedure or destructor argument (`self`,
// `this`, `flock`, `field`): an object with `_handle`, or a sequence.
record_address method_handle(PyObject* object, const char* name);
// Handle of a component, array view, length or element function (`handle`):
// the bare sequence.
record_address component_handle(PyObject* object);
// The `value` of an element write: either form.
record_address element_value_handle(PyObject* object);

// The record a handle designates, accepting any of the listed types; `who`
// names the argument in messages ("Argument field", "Handle"). The record is
// pinned until the running call returns (see `call_pins`).
struct live_record {
  void* record;
  record_type type;
};
live_record find_live_record(record_address address, std::initializer_list<record_type> accepted,
                             const std::string& who);
inline void* find_record(record_address address, std::initializer_list<record_type> accepted,
                         const std::string& who) {
  return find_live_record(address, accepted, who).record;
}

// Releases the record a destructor's handle designates; a record pinned by a
// running call raises ValueError instead.
void release_record(record_address address, record_type type, const std::string& who);

// A new handle, a list of four integers.
PyObject* handle_result(record_address address);

// "Argument <name>", the subject of argument messages.
std::string argument(const char* name);

// The records that one running call has looked up. Converting a later
// argument may run Python code (`__float__`, `__index__`, an element of an
// object array, an ndarray subclass, a `_handle` property), and that code
// may call a destructor: the records stay pinned, so such a destructor raises
// ValueError instead of freeing memory that the call is about to use. Every
// entry point opens one; nested calls (made by such Python code) open their
// own, per thread.
class call_pins {
 public:
  call_pins();
  ~call_pins();
  call_pins(const call_pins&) = delete;
  call_pins& operator=(const call_pins&) = delete;

  // Pins a live record for the innermost running call of this thread.
  static void pin(record_address address);

 private:
  friend class interpreter_lock_released;
  std::vector<record_address> pinned_;
  call_pins* enclosing_;
};

// Releases the interpreter lock for its lifetime, so that other Python
// threads run while the library works. The records the running call has
// looked up stay pinned (another thread's destructor call raises) and count
// as in use without the lock: a call of another thread that would change one
// of them raises instead (see `require_unchanged_meanwhile`). A fatal error
// thrown through the scope (raising mode) is set as a Python exception only
// after the lock is back; one that ends the process takes the lock itself to
// flush Python's streams first.
class interpreter_lock_released {
 public:
  interpreter_lock_released();
  ~interpreter_lock_released();
  interpreter_lock_released(const interpreter_lock_released&) = delete;
  interpreter_lock_released& operator=(const interpreter_lock_released&) = delete;

 private:
  std::vector<record_address> in_use_;
  PyThreadState* state_;
};

// Raises ValueError ("<who> designates a <type> that is in use by a running
// call") when a call running without the interpreter lock uses the record at
// `address`, or the record it is an element of: a call that changes the
// record (a component write, fixing a field to a surface, a load into it)
// would change what that call is reading.
void require_unchanged_meanwhile(record_address address, const std::string& who);

// ---------------------------------------------------------------------------
// Refusal of sizes beyond the machine

// Raises MemoryError, before anything is allocated, when `bytes` (what the
// value of argument `name` makes the library allocate at least) exceeds what
// this process may still use (physical memory, its address-space limit, its
// control group's memory limit); the text gives both sizes.
void require_fits_in_memory(const char* name, std::int64_t value, double bytes);

// ---------------------------------------------------------------------------
// Interrupts

// Held around a long library computation: Ctrl-C then ends the computation
// at its next `check_for_interrupt` and the call raises KeyboardInterrupt.
// Armed only on Python's main thread, the one that Python delivers
// KeyboardInterrupt to; elsewhere Ctrl-C stays with the main thread.
class interruptible {
 public:
  interruptible();

 private:
  std::optional<mivo::interrupt_scope> scope_;
};

// Python's main thread, as seen at module initialisation.
void set_main_thread(unsigned long ident);

// ---------------------------------------------------------------------------
// Conversion of scalars, arrays and strings

enum class array_use { read, written };

class call_frame {
 public:
  call_frame() = default;
  call_frame(const call_frame&) = delete;
  call_frame& operator=(const call_frame&) = delete;

  // Scalars: a number (local copy) or a one-element NumPy array (converted,
  // written back after the call when the conversion made a new array). A
  // read-only array is read into a private copy and left as it is.
  double& real_scalar(PyObject* object, const char* name);
  std::int32_t& integer_scalar(PyObject* object, const char* name);
  // A logical given as a number counts by its truth value.
  std::int32_t& logical_scalar(PyObject* object, const char* name);
  // Optional inputs: null when left out or None, so that the library applies
  // its own default.
  const std::int32_t* optional_integer_scalar(PyObject* object, const char* name);
  // The same as the library's optional argument.
  std::optional<std::int32_t> optional_integer(PyObject* object, const char* name) {
    const std::int32_t* value = optional_integer_scalar(object, name);
    return value != nullptr ? std::optional<std::int32_t>(*value) : std::nullopt;
  }
  // Optional output: a local set to 0 when left out or None; a read-only
  // array raises ValueError.
  std::int32_t& optional_integer_output(PyObject* object, const char* name);

  // Arrays: the converted data, as many elements as the first dimension.
  // An array that the call writes must be writeable: a read-only one (a
  // view of a bytes object, a read-only memory map) raises ValueError
  // naming the argument before anything is called.
  std::span<double> real_array(PyObject* object, const char* name, array_use use);
  std::span<std::int32_t> integer_array(PyObject* object, const char* name, array_use use);
  // Text argument (a file name): str, bytes or a fixed-width byte array.
  std::string text(PyObject* object, const char* name);

  // Reports an exception raised on the library side, then writes converted
  // arrays back into the caller's arrays in argument order.
  void write_back();
  // Ends the call: write_back, then the result (None when null is given).
  PyObject* finish(PyObject* result = nullptr);

 private:
  struct converted_array {
    py_ref array;
    PyObject* original;
    bool write_back;
  };

  PyArrayObject* convert(PyObject* object, int type_number, bool write_back, bool private_copy = false);
  template <class T>
  T& scalar_from_array(PyObject* object, const char* name, int type_number);

  std::deque<double> reals_;
  std::deque<std::int32_t> integers_;
  std::vector<converted_array> arrays_;
};

// ---------------------------------------------------------------------------
// Results

PyObject* float_result(double value);
PyObject* int_result(std::int64_t value);
PyObject* bool_result(bool value);
PyObject* none_result();

// Array view tuple (rank 1, type code 11, shape, address); an empty array is
// shown as unallocated, with shape (0,) and address 0.
PyObject* array_view(const double* data, std::size_t extent);

// Builds a tuple from new references (null entries are errors).
PyObject* tuple_result(std::initializer_list<PyObject*> items);
// An output array returned as the caller's own object.
PyObject* same_object(PyObject* object);

// ---------------------------------------------------------------------------
// Entry points and the function table

using binding_body = PyObject* (*)(PyObject* args, PyObject* kwargs);

// Sets the Python exception for a C++ exception that left a binding.
void set_exception_from(std::exception_ptr failure) noexcept;

// Runs a binding body and turns every failure into a Python exception; the
// records it looks up stay pinned until it returns.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    const call_pins pins;
    return body();
  } catch (...) {
    set_exception_from(std::current_exception());
    return nullptr;
  }
}

template <binding_body Body>
PyObject* entry_point(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return Body(args, kwargs); });
}

template <binding_body Body>
PyMethodDef exported(const char* name, const char* help) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry_point<Body>)),
          METH_VARARGS | METH_KEYWORDS, help};
}

// Raises a library failure (thrown in raising mode) as a Python exception.
void set_fatal_error_exception(const mivo::fatal_error& error);

// The exception class of library failures in raising mode.
PyObject* fatal_error_type();
void set_fatal_error_type(PyObject* type);

}  // namespace mivo::binding

// Error path callable from the library side: sets RuntimeError with the
// message stripped of trailing blanks ("f90wrap_abort called" when nothing
// remains) and returns, so that the binding sees the pending exception.
extern "C" void f90wrap_abort(const char* message, int length);
