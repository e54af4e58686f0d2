// Field lines and flocks: constructors and destructors, scalar components,
// the fixed two-element arrays of a line, and indexed access to the lines of
// a flock.
#include "_mivo/families.h"
#include "runtime/fieldline_handles.h"

namespace mivo::binding {
namespace {

using line = fieldline_t;
using flock = flock_of_fieldlines_t;

// Element `index` (from 0) of a flock's lines, or null when there is none:
// borrowed element handles are resolved through this at every use.
void* locate_fieldline(void* parent, std::size_t index) {
  // parent is always a flock record here, and the result points into its vector of lines.
  auto& lines = static_cast<flock*>(parent)->fieldlines;
  // The index is rechecked at each resolution, because the flock may hold fewer lines than when
  // the handle was made; for example index 3 of a flock that now has two lines gives null.
  return index < lines.size() ? &lines[index] : nullptr;
}

// Index counted from 1, checked against the flock's lines; failures take the
// abort path and come back as RuntimeError.
std::size_t element_index(const flock& f, int index) {
  // An empty flock is reported as not allocated, whatever the index.
  if (f.fieldlines.empty()) {
    static constexpr char text[] = "derived type array not allocated";
    // sizeof counts the terminating null, so subtracting one passes the length of the text alone.
    f90wrap_abort(text, sizeof text - 1);
    // python_error unwinds the binding call once the abort has been reported; the comment above
    // says it comes back as RuntimeError.
    throw python_error{};
  }
  // With four lines, indices 1 to 4 pass, while 0, any negative index and 5 are refused.
  if (index < 1 || static_cast<std::size_t>(index) > f.fieldlines.size()) {
    static constexpr char text[] = "array index out of range";
    f90wrap_abort(text, sizeof text - 1);
    throw python_error{};
  }
  // Converts the 1-based index to a 0-based one, so index 4 becomes element 3.
  return static_cast<std::size_t>(index - 1);
}

// Returns a handle that borrows one line of a flock instead of copying it, so later uses reach the
// flock's own element.
PyObject* get_fieldline(PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"handle", "index", nullptr};
  PyObject* handle = nullptr;
  int index = 0;
  // "Oi" takes the handle as an object and the index as a C int, by position or by keyword.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Oi", const_cast<char**>(keywords), &handle, &index)) {
    // When parsing fails, Python already has its error set, and the throw only unwinds.
    throw python_error{};
  }
  const record_address parent = component_handle(handle);
  // The record must be a flock; "Handle" is the label used in the error when it is not.
  const flock& f = *static_cast<const flock*>(find_record(parent, {record_type::flock_of_fieldlines}, "Handle"));
  const std::size_t element = element_index(f, index);
  // The registry stores the parent, the element index and the locator, so the handle resolves
  // through locate_fieldline at each use instead of keeping a pointer that could dangle.
  return handle_result(registry().borrow_element(parent, element, record_type::fieldline, &locate_fieldline));
}

// Overwrites one line of a flock with a copy of another line record.
PyObject* set_fieldline(PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"handle", "index", "value", nullptr};
  PyObject* handle = nullptr;
  PyObject* value = nullptr;
  int index = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OiO", const_cast<char**>(keywords), &handle, &index, &value)) {
    throw python_error{};
  }
  // Taken through the changed_ lookup because the flock is altered here.
  flock& f = changed_component_record<flock>(handle);
  // The index is checked before value is looked up, so a bad index is reported first.
  const std::size_t element = element_index(f, index);
  // value must resolve to a fieldline record; "Argument value" labels the error when it does not.
  const line& source =
      *static_cast<const line*>(find_record(element_value_handle(value), {record_type::fieldline}, "Argument value"));
  // The assignment leaves the source line untouched and its handle independent of the flock.
  f.fieldlines[element] = source;  // a copy of every component
  return none_result();
}

// Returns the number of lines, which is 0 for an empty flock rather than an error.
PyObject* fieldline_count(PyObject* args, PyObject* kwargs) {
  const auto [handle] = parse_arguments<1>(args, kwargs, "O", {"handle"});
  return int_result(static_cast<std::int64_t>(component_record<flock>(handle).fieldlines.size()));
}

// Makes the getter and setter for one scalar of a flock; Keyword is the name of the setter's
// argument.
template <auto Member, fixed_string Keyword>
std::array<PyMethodDef, 2> flock_scalar(const char* get_name, const char* set_name, const char* help) {
  return {exported<get_component<flock, Member>>(get_name, help),
          exported<set_component<flock, Member, Keyword>>(set_name, help)};
}

// The same pair as flock_scalar, for a scalar of a single line.
template <auto Member, fixed_string Keyword>
std::array<PyMethodDef, 2> line_scalar(const char* get_name, const char* set_name, const char* help) {
  return {exported<get_component<line, Member>>(get_name, help),
          exported<set_component<line, Member, Keyword>>(set_name, help)};
}

// Builds the table from nine fixed entries and then 18 get and set pairs, 45 entries in all.
std::vector<PyMethodDef> make_functions() {
  std::vector<PyMethodDef> all = {
      exported<destroy<flock>>("f90wrap_fieldline_mod__flock_of_fieldlines_t_finalise",
                               "Automatically generated destructor for flock_of_fieldlines_t"),
      exported<construct<line>>("f90wrap_fieldline_mod__fieldline_t_initialise",
                                "Automatically generated constructor for fieldline_t"),
      exported<destroy<line>>("f90wrap_fieldline_mod__fieldline_t_finalise",
                              "Automatically generated destructor for fieldline_t"),
      exported<view_array<line, &line::phi_max>>("f90wrap_fieldline_mod__fieldline_t__array__phi_max",
                                                 "Array helper for phi_max"),
      exported<view_array<line, &line::phi_max_error>>(
          "f90wrap_fieldline_mod__fieldline_t__array__phi_max_error", "Array helper for phi_max_error"),
      exported<view_array<line, &line::b_max>>("f90wrap_fieldline_mod__fieldline_t__array__b_max",
                                               "Array helper for b_max"),
      exported<get_fieldline>("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_getitem1fb5",
                              "Module helper for fieldlines"),
      exported<set_fieldline>("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_setitemca52",
                              "Module helper for fieldlines"),
      exported<fieldline_count>("f90wrap_fieldline_mod__flock_of_fieldlines_t__array_len__fidbe7",
                                "Module helper for fieldlines"),
  };
  // Seven flock scalars followed by eleven line scalars.
  const std::array<std::array<PyMethodDef, 2>, 18> scalars = {
      flock_scalar<&flock::iota, "iota">("f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota",
                                         "f90wrap_fieldline_mod__flock_of_fieldlines_t__set__iota",
                                         "Module helper for iota"),
      flock_scalar<&flock::m_pol, "m_pol">("f90wrap_fieldline_mod__flock_of_fieldlines_t__get__m_pol",
                                           "f90wrap_fieldline_mod__flock_of_fieldlines_t__set__m_pol",
                                           "Module helper for m_pol"),
      flock_scalar<&flock::n_tor, "n_tor">("f90wrap_fieldline_mod__flock_of_fieldlines_t__get__n_tor",
                                           "f90wrap_fieldline_mod__flock_of_fieldlines_t__set__n_tor",
                                           "Module helper for n_tor"),
      flock_scalar<&flock::nfp, "nfp">("f90wrap_fieldline_mod__flock_of_fieldlines_t__get__nfp",
                                       "f90wrap_fieldline_mod__flock_of_fieldlines_t__set__nfp",
                                       "Module helper for nfp"),
      flock_scalar<&flock::iota_p, "iota_p">("f90wrap_fieldline_mod__flock_of_fieldlines_t__get__iota_p",
                                             "f90wrap_fieldline_mod__flock_of_fieldlines_t__set__iota_p",
                                             "Module helper for iota_p"),
      flock_scalar<&flock::i_ref, "i_ref">("f90wrap_fieldline_mod__flock_of_fieldlines_t__get__i_ref",
                                           "f90wrap_fieldline_mod__flock_of_fieldlines_t__set__i_ref",
                                           "Module helper for i_ref"),
      flock_scalar<&flock::eta_b, "eta_b">("f90wrap_fieldline_mod__flock_of_fieldlines_t__get__eta_b",
                                           "f90wrap_fieldline_mod__flock_of_fieldlines_t__set__eta_b",
                                           "Module helper for eta_b"),
      line_scalar<&line::xi_0, "xi_0">("f90wrap_fieldline_mod__fieldline_t__get__xi_0",
                                       "f90wrap_fieldline_mod__fieldline_t__set__xi_0", "Module helper for xi_0"),
      line_scalar<&line::theta_0, "theta_0">("f90wrap_fieldline_mod__fieldline_t__get__theta_0",
                                             "f90wrap_fieldline_mod__fieldline_t__set__theta_0",
                                             "Module helper for theta_0"),
      line_scalar<&line::phi_0, "phi_0">("f90wrap_fieldline_mod__fieldline_t__get__phi_0",
                                         "f90wrap_fieldline_mod__fieldline_t__set__phi_0",
                                         "Module helper for phi_0"),
      line_scalar<&line::iota, "iota">("f90wrap_fieldline_mod__fieldline_t__get__iota",
                                       "f90wrap_fieldline_mod__fieldline_t__set__iota", "Module helper for iota"),
      line_scalar<&line::eta_b, "eta_b">("f90wrap_fieldline_mod__fieldline_t__get__eta_b",
                                         "f90wrap_fieldline_mod__fieldline_t__set__eta_b",
                                         "Module helper for eta_b"),
      line_scalar<&line::delta_eta, "delta_eta">("f90wrap_fieldline_mod__fieldline_t__get__delta_eta",
                                                 "f90wrap_fieldline_mod__fieldline_t__set__delta_eta",
                                                 "Module helper for delta_eta"),
      line_scalar<&line::integral_lambda_b_over_b_squared, "integral_lambda_b_over_b_squared">(
          "f90wrap_fieldline_mod__fieldline_t__get__integral_lambda_b_35fa",
          "f90wrap_fieldline_mod__fieldline_t__set__integral_lambda_b_3ad8",
          "Module helper for integral_lambda_b_over_b_squared"),
      line_scalar<&line::delta_aspect_ratio, "delta_aspect_ratio">(
          "f90wrap_fieldline_mod__fieldline_t__get__delta_aspect_ratio",
          "f90wrap_fieldline_mod__fieldline_t__set__delta_aspect_ratio", "Module helper for delta_aspect_ratio"),
      line_scalar<&line::integral_one_over_b_squared, "integral_one_over_b_squared">(
          "f90wrap_fieldline_mod__fieldline_t__get__integral_one_over_a7fb",
          "f90wrap_fieldline_mod__fieldline_t__set__integral_one_over_c570",
          "Module helper for integral_one_over_b_squared"),
      line_scalar<&line::radial_drift, "radial_drift">("f90wrap_fieldline_mod__fieldline_t__get__radial_drift",
                                                       "f90wrap_fieldline_mod__fieldline_t__set__radial_drift",
                                                       "Module helper for radial_drift"),
      line_scalar<&line::integral_nabla_s_over_b_squared, "integral_nabla_s_over_b_squared">(
          "f90wrap_fieldline_mod__fieldline_t__get__integral_nabla_s_o78e4",
          "f90wrap_fieldline_mod__fieldline_t__set__integral_nabla_s_o728f",
          "Module helper for integral_nabla_s_over_b_squared"),
  };
  // Flattens the pairs, each getter placed before its setter.
  for (const auto& pair : scalars) all.insert(all.end(), pair.begin(), pair.end());
  return all;
}

}  // namespace

// The vector is built once on the first call and never changes after, so the span over it stays
// valid.
std::span<const PyMethodDef> fieldline_mod_functions() {
  static const std::vector<PyMethodDef> functions = make_functions();
  return functions;
}

}  // namespace mivo::binding
