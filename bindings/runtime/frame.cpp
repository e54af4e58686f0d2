/*
 * Implements the runtime shared by the binding functions. It raises Python exceptions through
 * python_error and turns handles into registry addresses and back; a handle is a four-integer
 * sequence, or an object with a `_handle` attribute. It converts Python arguments into the
 * library's scalars, arrays and text, and builds Python results. A call_frame keeps every
 * converted value alive for the call, and finish copies written arrays back into the caller's
 * objects after the result is made. call_pins objects nest per thread: find_live_record pins
 * records while one is open, interpreter_lock_released marks those records as used unlocked while
 * the lock is dropped, and destroying the call_pins undoes its pins.
 */
#include "runtime/frame.h"

#include <cstdio>
#include <new>
#include <string_view>

#include "utils/memory_limit.h"

namespace mivo::binding {

// Sets the Python exception, then unwinds with python_error, which set_exception_from treats as
// already set.
void raise(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw python_error{};
}

// This is for C API calls that return null with an exception set. The null becomes a python_error,
// so callers never go on with a null result.
PyObject* checked(PyObject* result) {
  if (result == nullptr) throw python_error{};
  return result;
}

// This is the prefix of argument messages: argument("flock") gives "Argument flock".
std::string argument(const char* name) { return std::string("Argument ") + name; }

namespace {

// Null means the argument was left out of the parsed call. None passes this check and is handled
// by each conversion.
void require_present(PyObject* object, const char* name) {
  if (object == nullptr) raise(PyExc_TypeError, std::string("missing required argument '") + name + "'");
}

// A left-out optional argument (null) and an explicit None both count as absent.
bool absent(PyObject* object) { return object == nullptr || object == Py_None; }

// PySequence_Fast gives a list or tuple, so items can be read by index. For a non-iterable object
// it raises TypeError with failure_text.
py_ref as_sequence(PyObject* object, const char* failure_text) {
  return py_ref(checked(PySequence_Fast(object, failure_text)));
}

// Reads the four words of a handle: each element through Python's integer
// conversion, kept as its low 32 bits.
record_address address_of_sequence(const py_ref& sequence, const char* length_text) {
  if (PySequence_Fast_GET_SIZE(sequence.get()) != 4) raise(PyExc_ValueError, length_text);
  handle_words words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), static_cast<Py_ssize_t>(i));
    // An item that is not an integer, or that overflows long long, leaves a Python exception set.
    // -1 is also a valid value, so PyErr_Occurred decides which case it is.
    const long long value = PyLong_AsLongLong(item);
    if (value == -1 && PyErr_Occurred()) throw python_error{};
    // Only the low 32 bits are kept: 4294967301 (2^32 + 5) is read as 5.
    words[i] = static_cast<std::int32_t>(value);
  }
  return address_of(words);
}

// The `_handle` attribute of an object of the Python layer, when it has one.
// It is read once: a property runs Python code, and an error other than a
// missing attribute is the caller's to see, not a reason to look elsewhere.
py_ref handle_attribute(PyObject* object) {
  PyObject* attribute = PyObject_GetAttrString(object, "_handle");
  if (attribute == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw python_error{};
    // Only a missing attribute is cleared. The null py_ref then tells the caller to read the
    // object itself as the handle.
    PyErr_Clear();
  }
  return py_ref(attribute);
}

// Joins the accepted type names for a TypeError message; two types give "A or B".
std::string type_names(std::initializer_list<record_type> types) {
  std::string names;
  for (const record_type type : types) {
    if (!names.empty()) names += " or ";
    names += record_type_name(type);
  }
  return names;
}

// This is the message for any address the registry does not know, whether it came from a released
// record or from an unrelated four-integer sequence.
[[noreturn]] void raise_stale(const std::string& who) {
  raise(PyExc_ValueError,
        who + " does not designate a live record: it was destroyed, or was never made by this module");
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles

record_address address_of(const handle_words& words) {
  // Words 2 and 3 of every handle this module makes are 0; anything else
  // cannot designate one of its records.
  if (words[2] != 0 || words[3] != 0) return 0;
  // Word 0 is the low half and word 1 the high half: words {5, 1, 0, 0} give 0x100000005. Casting
  // through uint32 first keeps a negative word from sign-extending into the high half.
  return static_cast<record_address>(static_cast<std::uint32_t>(words[0])) |
         (static_cast<record_address>(static_cast<std::uint32_t>(words[1])) << 32);
}

// This is the inverse of address_of: each 32-bit half is stored as a signed word, and words 2 and
// 3 are zero.
handle_words words_of(record_address address) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(address & 0xffffffffu)),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(address >> 32)), 0, 0};
}

// `_handle` is tried first, so a Python-layer object that is itself a sequence is still read
// through its handle. Otherwise the argument must be a bare handle sequence.
record_address method_handle(PyObject* object, const char* name) {
  const std::string who = argument(name);
  require_present(object, name);
  if (py_ref attribute = handle_attribute(object)) {
    return address_of_sequence(as_sequence(attribute.get(), "Failed to access handle sequence"),
                               (who + " has an invalid handle length").c_str());
  }
  if (!PySequence_Check(object)) raise(PyExc_TypeError, who + " must be a Fortran derived-type instance");
  return address_of_sequence(as_sequence(object, (who + " must be a handle sequence").c_str()),
                             (who + " has an invalid handle length").c_str());
}

// Component functions take only a bare sequence; an object carrying `_handle` is not unwrapped
// here.
record_address component_handle(PyObject* object) {
  if (object == nullptr) raise(PyExc_TypeError, "Handle is required");
  if (!PySequence_Check(object)) raise(PyExc_TypeError, "Handle must be a sequence");
  return address_of_sequence(as_sequence(object, "Handle must be a sequence"), "Unexpected handle length");
}

// Works as method_handle does, for the `value` argument, with fixed messages instead of messages
// that name the argument.
record_address element_value_handle(PyObject* object) {
  require_present(object, "value");
  if (py_ref attribute = handle_attribute(object)) {
    return address_of_sequence(as_sequence(attribute.get(), "Failed to access handle sequence"),
                               "Unexpected handle length");
  }
  if (!PySequence_Check(object)) {
    raise(PyExc_TypeError, "Value must be a handle sequence or object with _handle");
  }
  return address_of_sequence(as_sequence(object, "Argument value must be a handle sequence"),
                             "Unexpected handle length");
}

// A found record is pinned in the innermost open call_pins before it is returned, so it cannot be
// released while that call runs. Outside any call_pins nothing is pinned.
live_record find_live_record(record_address address, std::initializer_list<record_type> accepted,
                             const std::string& who) {
  const lookup_result found = registry().find(address, accepted);
  switch (found.status) {
    case lookup_status::found:
      call_pins::pin(address);
      return {found.record, found.type};
    case lookup_status::wrong_type:
      // A record of another type gives a TypeError that names its own type and the accepted ones.
      raise(PyExc_TypeError, who + " designates a " + record_type_name(found.type) + ", not a " +
                                 type_names(accepted));
    case lookup_status::unknown:
      break;
  }
  // Unknown addresses reach here; raise_stale never returns, so no value is needed after it.
  raise_stale(who);
}

// Each refusal from the registry gets its own exception; only a successful release returns
// normally.
void release_record(record_address address, record_type type, const std::string& who) {
  switch (registry().release(address, type)) {
    case release_status::released:
      return;
    case release_status::unknown:
      raise_stale(who);
    case release_status::wrong_type: {
      // This lookup, with no accepted types, serves only to get the record's actual type for the
      // message.
      const lookup_result found = registry().find(address, {});
      raise(PyExc_TypeError, who + " designates a " + record_type_name(found.type) + ", not a " +
                                 record_type_name(type));
    }
    case release_status::borrowed:
      raise(PyExc_ValueError, who + " designates an element borrowed from another record; "
                                    "it is released together with that record");
    case release_status::in_use:
      raise(PyExc_ValueError, who + " designates a " + record_type_name(type) +
                                  " that is in use by a running call");
  }
}

// ---------------------------------------------------------------------------
// Pins of the running calls

namespace {
// This is the innermost open call_pins of this thread. Each call_pins remembers the one it
// replaced, so nested calls form a stack.
thread_local call_pins* innermost_call = nullptr;
}

// Makes this object the innermost one and keeps the previous one to restore on destruction.
call_pins::call_pins() : enclosing_(std::exchange(innermost_call, this)) {}

call_pins::~call_pins() {
  innermost_call = enclosing_;
  // Each address here was pushed only when registry().pin returned true, so each unpin matches one
  // counted pin.
  for (const record_address address : pinned_) registry().unpin(address);
}

// Takes a copy of the innermost call's pinned addresses, so the destructor unmarks exactly what
// was marked even if more pins follow. With no open call_pins nothing is marked.
interpreter_lock_released::interpreter_lock_released()
    : in_use_(innermost_call != nullptr ? innermost_call->pinned_ : std::vector<record_address>{}) {
  for (const record_address address : in_use_) registry().begin_unlocked_use(address);
  // The records are marked before the lock is released, so any thread that takes the lock
  // afterwards already finds them marked.
  state_ = PyEval_SaveThread();
}

interpreter_lock_released::~interpreter_lock_released() {
  // The lock is reacquired before the marks are removed, so the registry is updated while holding
  // it, as it was when the marks were set.
  PyEval_RestoreThread(state_);
  for (const record_address address : in_use_) registry().end_unlocked_use(address);
}

void require_unchanged_meanwhile(record_address address, const std::string& who) {
  // Records not marked as used unlocked pass without a lookup.
  if (!registry().used_unlocked(address)) return;
  const lookup_result found = registry().find(address, {});
  raise(PyExc_ValueError, who + " designates a " + record_type_name(found.type) + " that is in use by a running call");
}

// Outside any call_pins this does nothing. Space is reserved before pinning so that push_back
// cannot throw after the registry has counted the pin, which would leave the pin never undone.
void call_pins::pin(record_address address) {
  if (innermost_call == nullptr) return;
  innermost_call->pinned_.reserve(innermost_call->pinned_.size() + 1);
  if (registry().pin(address)) innermost_call->pinned_.push_back(address);
}

// ---------------------------------------------------------------------------
// Sizes beyond the machine

namespace {

// Decimal gigabytes with one decimal place: 2.5e9 bytes give "2.5 GB".
std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

}  // namespace

// If the usable memory cannot be determined, the check passes. Otherwise a need above it raises
// MemoryError that names the argument, its value and both sizes.
void require_fits_in_memory(const char* name, std::int64_t value, double bytes) {
  const std::optional<double> available = mivo::usable_memory_bytes();
  if (!available || bytes <= *available) return;
  raise(PyExc_MemoryError, argument(name) + " = " + std::to_string(value) + " would need at least " +
                               gigabytes(bytes) + " of memory, more than this process may use (" +
                               gigabytes(*available) + ")");
}

// ---------------------------------------------------------------------------
// Interrupts

namespace {
// This stays 0 until set_main_thread runs.
unsigned long main_thread_ident = 0;
}

void set_main_thread(unsigned long ident) { main_thread_ident = ident; }

interruptible::interruptible() {
  // The interrupt scope opens only on the main thread, where Python runs its signal handlers; on
  // any other thread the object does nothing.
  if (PyThread_get_thread_ident() == main_thread_ident) scope_.emplace();
}

// Builds the list that address_of reads back: address 0x100000005 gives [5, 1, 0, 0].
// PyList_SET_ITEM steals each new integer.
PyObject* handle_result(record_address address) {
  const handle_words words = words_of(address);
  py_ref list(checked(PyList_New(4)));
  for (Py_ssize_t i = 0; i < 4; ++i) {
    PyList_SET_ITEM(list.get(), i, checked(PyLong_FromLong(words[static_cast<std::size_t>(i)])));
  }
  return list.release();
}

// ---------------------------------------------------------------------------
// Conversions

namespace {
// Only NumPy arrays can be read-only here; any other object counts as writeable.
bool read_only(PyObject* object) {
  return PyArray_Check(object) && !PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject*>(object));
}

// The library writes through the address it is given: NumPy's read-only
// arrays (views of immutable bytes, read-only memory maps, arrays locked by
// their owner) must not reach it as outputs, nor be copied back into.
void require_writeable(PyObject* object, const char* name) {
  if (read_only(object)) {
    raise(PyExc_ValueError, argument(name) + " is a read-only array; the call writes its results into it");
  }
}
}  // namespace

// Converts to a Fortran-ordered array of the given type, casting as needed. NumPy returns the
// object itself when it already fits, and a new array otherwise. Copy-back is recorded only for a
// new array, since an object used in place already holds the results. The frame keeps the array,
// so its buffer outlives the library call.
PyArrayObject* call_frame::convert(PyObject* object, int type_number, bool write_back, bool private_copy) {
  const int flags = NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_FORCECAST | (private_copy ? NPY_ARRAY_ENSURECOPY : 0);
  PyObject* array = checked(PyArray_FromAny(object, PyArray_DescrFromType(type_number), 0, 0, flags, nullptr));
  arrays_.push_back({py_ref(array), object, write_back && array != object});
  return reinterpret_cast<PyArrayObject*>(array);
}

// A scalar that came as an array lives in its converted array, which is
// written back after the call even when the library only read it. A
// read-only array gives a private copy, never written back.
template <class T>
T& call_frame::scalar_from_array(PyObject* object, const char* name, int type_number) {
  const bool locked = read_only(object);
  PyArrayObject* array = convert(object, type_number, !locked, locked);
  // Any shape of one element passes: a (1, 1) array is accepted, while a size-0 or size-2 array
  // raises ValueError.
  if (PyArray_SIZE(array) != 1) raise(PyExc_ValueError, argument(name) + " must have exactly one element");
  return *static_cast<T*>(PyArray_DATA(array));
}

namespace {
void require_scalar(PyObject* object, const char* name) {
  require_present(object, name);
  // None, str and other objects without numeric conversions fail here with TypeError.
  if (!PyNumber_Check(object)) {
    raise(PyExc_TypeError, argument(name) + " must be a scalar number or NumPy array");
  }
}
}  // namespace

double& call_frame::real_scalar(PyObject* object, const char* name) {
  require_present(object, name);
  // A NumPy array is used through scalar_from_array, so the library's writes reach it. Any other
  // number is copied into the frame's own storage.
  if (PyArray_Check(object)) return scalar_from_array<double>(object, name, NPY_FLOAT64);
  require_scalar(object, name);
  const double value = PyFloat_AsDouble(object);
  // -1.0 is a valid value, so only a set exception marks a failure. The same holds for -1 in the
  // integer conversion.
  if (value == -1.0 && PyErr_Occurred()) throw python_error{};
  return reals_.emplace_back(value);
}

std::int32_t& call_frame::integer_scalar(PyObject* object, const char* name) {
  require_present(object, name);
  if (PyArray_Check(object)) return scalar_from_array<std::int32_t>(object, name, NPY_INT32);
  require_scalar(object, name);
  const long long value = PyLong_AsLongLong(object);
  if (value == -1 && PyErr_Occurred()) throw python_error{};
  // Only the low 32 bits are kept: 2147483648 is stored as -2147483648.
  return integers_.emplace_back(static_cast<std::int32_t>(value));
}

std::int32_t& call_frame::logical_scalar(PyObject* object, const char* name) {
  require_present(object, name);
  if (PyArray_Check(object)) return scalar_from_array<std::int32_t>(object, name, NPY_INT32);
  require_scalar(object, name);
  // The truth value is stored as 0 or 1, so 2.5 gives 1. An array is instead converted to int32 as
  // it is.
  const int truth = PyObject_IsTrue(object);
  if (truth < 0) throw python_error{};
  return integers_.emplace_back(truth);
}

// None or a left-out argument gives a null pointer; otherwise the result points into the frame's
// storage.
const std::int32_t* call_frame::optional_integer_scalar(PyObject* object, const char* name) {
  return absent(object) ? nullptr : &integer_scalar(object, name);
}

std::int32_t& call_frame::optional_integer_output(PyObject* object, const char* name) {
  // When the argument is left out or None, a fresh 0 gives the library somewhere to write. Nothing
  // reads it back.
  if (absent(object)) return integers_.emplace_back(0);
  // A given value may be an array that is copied back after the call, so it must be writeable.
  require_writeable(object, name);
  return integer_scalar(object, name);
}

namespace {
// The extent the library sees: the first dimension (a 0-d array holds one).
std::size_t extent(PyArrayObject* array) {
  // A 3x4 array gives 3 and a 0-d array gives 1; only the first dimension is reported, although
  // the whole buffer is converted.
  return PyArray_NDIM(array) == 0 ? 1 : static_cast<std::size_t>(PyArray_DIM(array, 0));
}

void require_array(PyObject* object, const char* name) {
  require_present(object, name);
  if (!PyArray_Check(object)) raise(PyExc_TypeError, argument(name) + " must be a NumPy array");
}
}  // namespace

std::span<double> call_frame::real_array(PyObject* object, const char* name, array_use use) {
  require_array(object, name);
  // Read arrays get no copy-back. Written arrays must be writeable, and they are copied back when
  // the conversion made a new array.
  if (use == array_use::written) require_writeable(object, name);
  PyArrayObject* array = convert(object, NPY_FLOAT64, use == array_use::written);
  return {static_cast<double*>(PyArray_DATA(array)), extent(array)};
}

std::span<std::int32_t> call_frame::integer_array(PyObject* object, const char* name, array_use use) {
  require_array(object, name);
  if (use == array_use::written) require_writeable(object, name);
  PyArrayObject* array = convert(object, NPY_INT32, use == array_use::written);
  return {static_cast<std::int32_t*>(PyArray_DATA(array)), extent(array)};
}

std::string call_frame::text(PyObject* object, const char* name) {
  if (absent(object)) raise(PyExc_TypeError, argument(name) + " cannot be None");
  if (PyArray_Check(object)) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_TYPE(array) != NPY_STRING) raise(PyExc_TypeError, argument(name) + " must be a string array");
    // The first item's bytes; an empty array holds none to read.
    if (PyArray_SIZE(array) == 0) return {};
    // The span is the full item size, NUL padding included: dtype S8 holding "abc" gives 8 bytes.
    return std::string(static_cast<const char*>(PyArray_DATA(array)),
                       static_cast<std::size_t>(PyArray_ITEMSIZE(array)));
  }
  if (PyBytes_Check(object)) {
    return std::string(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  }
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    // str is passed as its UTF-8 encoding; a str that cannot be encoded leaves an exception set.
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) throw python_error{};
    return std::string(utf8, static_cast<std::size_t>(size));
  }
  raise(PyExc_TypeError, argument(name) + " must be str, bytes, or numpy array");
}

void call_frame::write_back() {
  // An exception still set from earlier work stops the copy-back before anything is written.
  if (PyErr_Occurred()) throw python_error{};
  for (converted_array& converted : arrays_) {
    if (!converted.write_back) continue;
    // The flag is cleared before copying, so a second write_back, or one after a failed copy,
    // never copies that array again.
    converted.write_back = false;
    if (PyArray_CopyInto(reinterpret_cast<PyArrayObject*>(converted.original),
                         reinterpret_cast<PyArrayObject*>(converted.array.get())) < 0) {
      throw python_error{};
    }
  }
}

PyObject* call_frame::finish(PyObject* result) {
  // The result is owned before write_back, so a failed copy-back releases it instead of leaking
  // it. A null result becomes None.
  py_ref owned(result != nullptr ? result : none_result());
  write_back();
  return owned.release();
}

// ---------------------------------------------------------------------------
// Results

PyObject* float_result(double value) { return checked(PyFloat_FromDouble(value)); }
PyObject* int_result(std::int64_t value) { return checked(PyLong_FromLongLong(value)); }
PyObject* bool_result(bool value) { return checked(PyBool_FromLong(value ? 1 : 0)); }
PyObject* none_result() { return Py_NewRef(Py_None); }
PyObject* same_object(PyObject* object) { return Py_NewRef(object); }

PyObject* array_view(const double* data, std::size_t extent) {
  // An empty view reports address 0 instead of whatever pointer the empty array holds. The address
  // points into the record, so the view is only meaningful while that record lives.
  const auto address = extent == 0 ? 0ull : static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(data));
  // Type code 11 marks double-precision elements throughout this interface.
  return checked(Py_BuildValue("(ii(n)K)", 1, 11, static_cast<Py_ssize_t>(extent), address));
}

PyObject* tuple_result(std::initializer_list<PyObject*> items) {
  // Ownership of every item is taken first, so if any item is null from a failed earlier call, the
  // others are released before python_error is thrown. The tuple then steals each reference.
  std::vector<py_ref> owned;
  for (PyObject* item : items) owned.emplace_back(item);
  for (const py_ref& item : owned) {
    if (!item) throw python_error{};
  }
  py_ref tuple(checked(PyTuple_New(static_cast<Py_ssize_t>(owned.size()))));
  for (std::size_t i = 0; i < owned.size(); ++i) {
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), owned[i].release());
  }
  return tuple.release();
}

// ---------------------------------------------------------------------------
// Failures

namespace {
// This stays null until set_fatal_error_type runs; set_fatal_error_exception then falls back to
// RuntimeError.
PyObject* the_fatal_error_type = nullptr;
}

PyObject* fatal_error_type() { return the_fatal_error_type; }
void set_fatal_error_type(PyObject* type) { the_fatal_error_type = type; }

namespace {
// The name of a failure's kind, as FatalError.kind gives it.
const char* kind_name(mivo::failure_kind kind) {
  // failure_kind::internal, and any value outside the named ones, gives "internal".
  switch (kind) {
    case mivo::failure_kind::input: return "input";
    case mivo::failure_kind::sanity_check: return "sanity_check";
    case mivo::failure_kind::internal: break;
  }
  return "internal";
}
}  // namespace

// Any Python failure while the instance is built returns early, leaving that failure's own
// exception set instead of the fatal error.
void set_fatal_error_exception(const mivo::fatal_error& error) {
  PyObject* type = the_fatal_error_type != nullptr ? the_fatal_error_type : PyExc_RuntimeError;
  py_ref instance(PyObject_CallFunction(type, "s", error.what()));
  if (!instance) return;
  py_ref lines(PyList_New(0));
  if (!lines) return;
  for (const std::string& line : error.lines()) {
    // Invalid UTF-8 bytes in a line become replacement characters instead of failing the
    // conversion.
    py_ref text(PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
    if (!text || PyList_Append(lines.get(), text.get()) < 0) return;
  }
  py_ref status(PyLong_FromLong(error.exit_status()));
  py_ref kind(PyUnicode_FromString(kind_name(error.kind())));
  if (!status || !kind || PyObject_SetAttrString(instance.get(), "lines", lines.get()) < 0 ||
      PyObject_SetAttrString(instance.get(), "kind", kind.get()) < 0 ||
      PyObject_SetAttrString(instance.get(), "exit_status", status.get()) < 0 ||
      PyObject_SetAttrString(instance.get(), "stop_text",
                             error.form() == failure_form::stop_text ? Py_True : Py_False) < 0) {
    return;
  }
  PyErr_SetObject(type, instance.get());
}

// Every exception caught here ends as a set Python exception, and none escapes the function.
void set_exception_from(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const python_error&) {
    // The exception is already set.
  } catch (const mivo::fatal_error& error) {
    set_fatal_error_exception(error);
  } catch (const mivo::interrupted&) {
    // The Ctrl-C that ended the computation was handed back to Python's own
    // handler when the computation's interrupt scope closed: run it now. It
    // raises KeyboardInterrupt unless the program replaced it, and the call
    // has no result to return either way.
    if (PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const std::bad_alloc&) {
    // PyErr_NoMemory sets MemoryError.
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    // Other standard exceptions become SystemError carrying their what() text.
    PyErr_SetString(PyExc_SystemError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
  }
}

}  // namespace mivo::binding

extern "C" void f90wrap_abort(const char* message, int length) {
  // Takes the interpreter lock, so it can be called from a thread that does not hold it. It sets
  // RuntimeError and returns without throwing.
  const PyGILState_STATE state = PyGILState_Ensure();
  std::string_view text;
  if (message != nullptr && length > 0) text = std::string_view(message, static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const std::string owned(text.empty() ? std::string_view("f90wrap_abort called") : text);
  PyErr_SetString(PyExc_RuntimeError, owned.c_str());
  PyGILState_Release(state);
}
