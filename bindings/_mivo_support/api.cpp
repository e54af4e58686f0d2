#include "_mivo_support/api.h"

#include <cmath>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "runtime/field_handles.h"
#include "runtime/frame.h"
#include "_mivo_support/threads.h"
#include "utils/error_handling.h"
#include "vmec/netcdf_reader.h"

namespace mivo::binding {
namespace {

void set_raising_mode(int on) { mivo::set_throwing_mode(on != 0); }
int raising_mode() { return mivo::throwing_mode() ? 1 : 0; }

std::vector<std::string> message_lines(PyObject* lines) {
  py_ref sequence(checked(PySequence_Fast(lines, "lines must be a sequence of str")));
  std::vector<std::string> result;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
    const char* text = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(sequence.get(), i));
    if (text == nullptr) throw python_error{};
    result.push_back(message_line(text));
  }
  return result;
}

PyObject* take_failure_path(int kind, PyObject* lines, int exit_status) {
  std::vector<std::string> text = message_lines(lines);
  switch (kind) {
    case mivo_failure_fatal: mivo::fatal(std::move(text));
    case mivo_failure_exit_status: mivo::fatal_with_status(std::move(text), exit_status);
    case mivo_failure_stop_text: {
      // A stop text is the bare text, without the blank of a message line.
      std::string joined;
      for (const std::string& line : text) {
        if (!joined.empty()) joined += '\n';
        joined.append(line, 1);
      }
      mivo::stop(joined);
    }
    case mivo_failure_warning: mivo::warning(text); break;
    case mivo_failure_sanity_check: mivo::sanity_check_failed(std::move(text)); break;
    default: raise(PyExc_ValueError, "unknown failure kind");
  }
  return none_result();
}

PyObject* run_failure_path(int kind, PyObject* lines, int exit_status) {
  return guarded([&] { return take_failure_path(kind, lines, exit_status); });
}

// The toroidal grid of a load: "per_turn" (the default; multharm intervals
// per period of the highest harmonic n*nfp) or "per_period" (of the highest
// harmonic n of one field period, nfp times fewer nodes).
bool toroidal_grid_per_period(call_frame& frame, PyObject* object) {
  if (object == nullptr || object == Py_None) return false;
  const std::string grid = frame.text(object, "toroidal_grid");
  if (grid != "per_turn" && grid != "per_period") {
    raise(PyExc_ValueError, "toroidal_grid must be 'per_turn' or 'per_period', not '" + grid + "'");
  }
  return grid == "per_period";
}

// The record evaluates on an equilibrium of its own, which lives as long as
// some record uses it; the process-wide equilibrium and its one-load limit
// are not involved. The load runs without the interpreter lock, as the
// flock does: other Python threads go on meanwhile, and may start calls of
// their own on the record, so the change is checked again before the new
// equilibrium replaces what such a call would be using.
PyObject* attach_private_equilibrium(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<7>(args, kwargs, "OO|OOOOO",
                                    {"record", "vmec_file", "radial_spline_order", "angular_spline_order",
                                     "grid_refinement", "threads", "toroidal_grid"});
  call_frame frame;
  const boozer_load_arguments load = convert_boozer_load(frame, std::span(a).first<5>(), "record");
  const std::int32_t threads = thread_count(frame, a[5]);
  const bool per_period = toroidal_grid_per_period(frame, a[6]);
  std::shared_ptr<const mivo::boozer_equilibrium> equilibrium;
  {
    const interruptible ctrl_c;
    const interpreter_lock_released unlocked;
    equilibrium = mivo::load_boozer_equilibrium(load.vmec_file, load.radial_spline_order, load.angular_spline_order,
                                                load.grid_refinement, threads, per_period);
  }
  require_unchanged_meanwhile(load.address, argument("record"));
  attach_boozer_equilibrium(load.record, std::move(equilibrium));
  return frame.finish();
}

PyObject* load_boozer_equilibrium(PyObject* args, PyObject* kwargs) {
  return guarded([&] { return attach_private_equilibrium(args, kwargs); });
}

// A real array argument copied out of the call (null or None: empty).
std::vector<double> copied_array(call_frame& frame, PyObject* object, const char* name) {
  if (object == nullptr || object == Py_None) return {};
  const std::span<const double> values = frame.real_array(object, name, array_use::read);
  return {values.begin(), values.end()};
}

// The same load from the variables of a wout file held in memory (the
// amplitudes flat, mode fastest); nothing is written to or read from a file.
PyObject* attach_equilibrium_from_arrays(PyObject* args, PyObject* kwargs) {
  const auto a = parse_arguments<18>(
      args, kwargs, "OOOOOOOOO|OOOOOOOOO",
      {"record", "nfp", "xm", "xn", "phi", "iotaf", "rmnc", "zmns", "lmns", "rmns", "zmnc", "lmnc", "rmajor_p",
       "radial_spline_order", "angular_spline_order", "grid_refinement", "threads", "toroidal_grid"});
  call_frame frame;
  auto variables = std::make_shared<wout_variables>();
  variables->nfp = frame.integer_scalar(a[1], "nfp");
  const std::pair<std::vector<double>*, int> arrays[] = {
      {&variables->xm, 2},   {&variables->xn, 3},   {&variables->phi, 4},  {&variables->iotaf, 5},
      {&variables->rmnc, 6}, {&variables->zmns, 7}, {&variables->lmns, 8}, {&variables->rmns, 9},
      {&variables->zmnc, 10}, {&variables->lmnc, 11}};
  static const char* const names[] = {"record", "nfp", "xm", "xn", "phi", "iotaf", "rmnc", "zmns", "lmns",
                                      "rmns", "zmnc", "lmnc"};
  for (const auto& [to, k] : arrays) *to = copied_array(frame, a[static_cast<std::size_t>(k)], names[k]);
  variables->lasym = !variables->rmns.empty() || !variables->zmnc.empty() || !variables->lmnc.empty();
  if (variables->lasym && (variables->rmns.empty() || variables->zmnc.empty() || variables->lmnc.empty())) {
    raise(PyExc_ValueError, "an equilibrium without stellarator symmetry needs rmns, zmnc and lmnc together");
  }
  variables->rmajor_p = a[12] == nullptr || a[12] == Py_None ? 0.0 : frame.real_scalar(a[12], "rmajor_p");
  const boozer_load_options options{frame.optional_integer(a[13], "radial_spline_order"),
                                    frame.optional_integer(a[14], "angular_spline_order"),
                                    frame.optional_integer(a[15], "grid_refinement"), thread_count(frame, a[16]),
                                    toroidal_grid_per_period(frame, a[17])};
  // The record last: converting the others can run Python code.
  const record_address address = method_handle(a[0], "record");
  auto& record = *static_cast<boozer_field_t*>(find_record(address, {record_type::boozer_field}, argument("record")));
  require_unchanged_meanwhile(address, argument("record"));
  std::shared_ptr<const mivo::boozer_equilibrium> equilibrium;
  {
    const interruptible ctrl_c;
    const interpreter_lock_released unlocked;
    equilibrium = mivo::load_boozer_equilibrium(std::move(variables), options);
  }
  require_unchanged_meanwhile(address, argument("record"));
  attach_boozer_equilibrium(record, std::move(equilibrium));
  return frame.finish();
}

PyObject* load_boozer_equilibrium_from_arrays(PyObject* args, PyObject* kwargs) {
  return guarded([&] { return attach_equilibrium_from_arrays(args, kwargs); });
}

PyObject* fourier_field_with_sine_modes(PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto a = parse_arguments<8>(args, kwargs, "OOOOOO|OO",
                                      {"m", "n", "b_mn", "b_mn_sin", "b_theta_covariant", "b_phi_covariant",
                                       "nfp", "n_grid"});
    return build_fourier_field({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]});
  });
}

double frame_sign(call_frame& frame, PyObject* object, const char* name) {
  if (object == nullptr || object == Py_None) return 1.0;
  const double sign = frame.real_scalar(object, name);
  if (sign != 1.0 && sign != -1.0) raise(PyExc_ValueError, std::string(name) + " must be +1 or -1");
  return sign;
}

double frame_shift(call_frame& frame, PyObject* object, const char* name) {
  if (object == nullptr || object == Py_None) return 0.0;
  const double shift = frame.real_scalar(object, name);
  if (!std::isfinite(shift)) raise(PyExc_ValueError, std::string(name) + " must be finite");
  return shift;
}

PyObject* set_boozer_frame(PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto a = parse_arguments<5>(args, kwargs, "O|OOOO",
                                      {"record", "theta_shift", "phi_shift", "phi_sign", "field_sign"});
    call_frame frame;
    boozer_field_t& record = changed_argument_record<boozer_field_t>(a[0], "record");
    const boozer_angle_frame angles{frame_shift(frame, a[1], "theta_shift"), frame_shift(frame, a[2], "phi_shift"),
                                    frame_sign(frame, a[3], "phi_sign"), frame_sign(frame, a[4], "field_sign")};
    record.frame = angles;
    return frame.finish();
  });
}

// B of a field at many points in one call, through the evaluator the field
// prepares for many points in a row: the same values as compute_b_mod.
PyObject* b_mod_many(PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto a = parse_arguments<4>(args, kwargs, "OOOO", {"field", "theta", "phi", "b"});
    call_frame frame;
    // The arrays first: their conversion can run Python code, which could
    // close the field's record if it were taken before.
    const std::span<const double> theta = frame.real_array(a[1], "theta", array_use::read);
    const std::span<const double> phi = frame.real_array(a[2], "phi", array_use::read);
    const std::span<double> b = frame.real_array(a[3], "b", array_use::written);
    if (phi.size() != theta.size() || b.size() != theta.size()) {
      raise(PyExc_ValueError, "theta, phi and b must have the same length");
    }
    const field_t& field = field_argument(a[0], "field");
    field.prepare_b_mod()(theta.data(), phi.data(), b.data(), theta.size());
    return frame.finish();
  });
}

// A computation of the Python package makes several calls on a record fixed
// to one surface, with the interpreter lock taken between them: the hold
// keeps the record as it is (and alive) from the first call to the last.
PyObject* change_hold(PyObject* args, PyObject* kwargs, bool hold) {
  const auto [record] = parse_arguments<1>(args, kwargs, "O", {"record"});
  const record_address address = method_handle(record, "record");
  if (hold) {
    find_record(address, {record_type::fourier_field, record_type::boozer_field}, argument("record"));
    registry().pin(address);
    registry().begin_unlocked_use(address);
  } else {
    // A record released meanwhile has nothing left to give back.
    registry().end_unlocked_use(address);
    registry().unpin(address);
  }
  return none_result();
}

PyObject* hold_record(PyObject* args, PyObject* kwargs, int hold) {
  return guarded([&] { return change_hold(args, kwargs, hold != 0); });
}

PyObject* check_netcdf_complete(PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const auto [path] = parse_arguments<1>(args, kwargs, "O", {"path"});
    call_frame frame;
    mivo::nc_check_complete(frame.text(path, "path"));
    return frame.finish();
  });
}

// The messages of the calling thread's computations while its collection is
// on. Each Python thread has its own; the library hands the sink on to the
// helper threads of its parallel loops, so a collection may be filled from
// several threads at once.
struct collected_message {
  mivo::message_kind kind;
  std::vector<std::string> lines;
};
struct message_collection {
  std::mutex lock;
  std::vector<collected_message> messages;
};
thread_local message_collection collected;

void collect_message(void* context, mivo::message_kind kind, const std::vector<std::string>& lines) {
  auto& collection = *static_cast<message_collection*>(context);
  const std::lock_guard guard(collection.lock);
  collection.messages.push_back({kind, lines});
}

void collect_messages(int on) {
  mivo::set_thread_message_sink(on != 0 ? mivo::message_sink{&collect_message, &collected} : mivo::message_sink{});
}

PyObject* lines_tuple(const std::vector<std::string>& lines) {
  py_ref tuple(PyTuple_New(static_cast<Py_ssize_t>(lines.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PyObject* text = PyUnicode_DecodeUTF8(lines[i].data(), static_cast<Py_ssize_t>(lines[i].size()), "replace");
    if (text == nullptr) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text);
  }
  return tuple.release();
}

// The name of a message's kind, as take_messages gives it.
const char* message_kind_name(mivo::message_kind kind) {
  switch (kind) {
    case mivo::message_kind::counted_sanity_check: return "sanity_check";
    case mivo::message_kind::progress: return "progress";
    case mivo::message_kind::warning: break;
  }
  return "warning";
}

PyObject* take_messages() {
  std::vector<collected_message> messages;
  {
    const std::lock_guard guard(collected.lock);
    messages.swap(collected.messages);
  }
  py_ref list(PyList_New(0));
  if (!list) return nullptr;
  for (const collected_message& message : messages) {
    py_ref lines(lines_tuple(message.lines));
    if (!lines) return nullptr;
    py_ref entry(Py_BuildValue("(sO)", message_kind_name(message.kind), lines.get()));
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
  }
  return list.release();
}

mivo_support_api the_api{6,
                         nullptr,
                         &set_raising_mode,
                         &raising_mode,
                         &run_failure_path,
                         &load_boozer_equilibrium,
                         &hold_record,
                         &check_netcdf_complete,
                         // threaded whole-surface routines
                         &support_make_flock_of_fieldlines,
                         &support_shaing_callen_both,
                         // surfaces as devices come
                         &fourier_field_with_sine_modes,
                         &set_boozer_frame,
                         &b_mod_many,
                         // library messages
                         &collect_messages,
                         &take_messages,
                         // loads without a file
                         &load_boozer_equilibrium_from_arrays};

}  // namespace

PyObject* make_support_capsule() {
  the_api.fatal_error_type = fatal_error_type();
  return PyCapsule_New(&the_api, MIVO_SUPPORT_CAPSULE, nullptr);
}

}  // namespace mivo::binding
