// Small numerical helpers shared by the whole library: equidistant grids,
// tolerance comparisons that count NaN as a difference, a NaN scan, and two
// pieces of plumbing (a non-owning callable reference and a guard for the
// floating-point exception flags).
#pragma once

#include <cfenv>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace mivo {

// ---------------------------------------------------------------------------
// Non-owning reference to a callable with the given signature.
//
// Integrands and sampled functions are called many thousand times per
// integral or search; this reference costs one indirect call and never
// allocates, unlike a std::function built per call. It only borrows the
// callable: the referenced object must outlive every call through the
// reference (a lambda passed directly as an argument lives long enough).

template <class Signature>
class function_ref;

template <class R, class... Args>
class function_ref<R(Args...)> {
 public:
  // Any callable object (lambda, functor), referenced by address.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, function_ref> &&
             !std::is_function_v<std::remove_reference_t<F>> &&
             std::is_invocable_r_v<R, std::remove_reference_t<F>&, Args...>)
  function_ref(F&& callable) noexcept  // NOLINT(google-explicit-constructor)
      : call_(&call_object<std::remove_reference_t<F>>) {
    target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
  }

  // A plain function, stored by its address and called directly (no object
  // to point to, and one indirect call fewer on the hot path of an integrand).
  function_ref(R (*function)(Args...)) noexcept  // NOLINT(google-explicit-constructor)
      : call_(nullptr) {
    target_.function = function;
  }

  R operator()(Args... args) const {
    if (call_ == nullptr) return target_.function(std::forward<Args>(args)...);
    return call_(target_, std::forward<Args>(args)...);
  }

 private:
  union target {
    void* object;
    R (*function)(Args...);
  };

  template <class F>
  static R call_object(target t, Args... args) {
    return (*static_cast<F*>(t.object))(std::forward<Args>(args)...);
  }

  target target_;
  R (*call_)(target, Args...);
};

// ---------------------------------------------------------------------------
// Saves the caller's floating-point exception flags on construction and puts
// them back on destruction, on every way out (a thrown fatal error included).
// NaN-sensitive operations compare values that may be NaN; an ordered
// comparison with NaN raises FE_INVALID, which must not leak to a caller that
// inspects the flags. Flags the caller had raised before stay raised.
//
// Reading the flags is cheap, writing them is not (on x86 it reloads the x87
// environment), so they are only written back when they changed.
class fp_flags_guard {
 public:
  fp_flags_guard() noexcept : raised_on_entry_(std::fetestexcept(FE_ALL_EXCEPT)) {
    std::fegetexceptflag(&saved_, FE_ALL_EXCEPT);
  }
  ~fp_flags_guard() {
    if (std::fetestexcept(FE_ALL_EXCEPT) != raised_on_entry_) std::fesetexceptflag(&saved_, FE_ALL_EXCEPT);
  }
  fp_flags_guard(const fp_flags_guard&) = delete;
  fp_flags_guard& operator=(const fp_flags_guard&) = delete;

 private:
  int raised_on_entry_;
  std::fexcept_t saved_;
};

// GCC assumes the default floating-point environment and treats arithmetic in
// registers as free of side effects, so it may move a comparison across the
// calls that save and restore the flags. Passing the inputs through this
// barrier after the save, and the result through it before the restore, ties
// the work to the span in between.
template <class... T>
inline void fp_order_barrier(T&... values) noexcept {
  (..., [&] { asm volatile("" : "+m"(values) : : "memory"); }());
}

// ---------------------------------------------------------------------------
// Grids and comparisons

// Fills out[0 .. n-1] with n equidistant points from start. With endpoint the
// last point is stop; without it the grid ends one step short of stop. Every
// point is k*h + start, so rounding does not accumulate along the grid.
// Elements of out beyond the first n are left untouched.
void linspace(double start, double stop, std::int32_t n, std::span<double> out, bool endpoint = true);

// True when a and b are to be taken as different: either is NaN, or
// |a - b| > |a|*rtol + atol. The scale is |a|, not the larger of the two.
// rtol defaults to 0; atol defaults to the value of rtol, so rtol alone sets
// both tolerances and neither compares exactly. The caller's floating-point
// exception flags are left as they were.
bool not_same_scalar(double a, double b, std::optional<double> rtol = std::nullopt,
                     std::optional<double> atol = std::nullopt);

// The element-wise form of not_same_scalar for arrays of equal length (the
// caller's duty): true when either array holds a NaN or any pair differs.
bool not_same_array(std::span<const double> a, std::span<const double> b,
                    std::optional<double> rtol = std::nullopt, std::optional<double> atol = std::nullopt);

// True when any element is NaN (false for an empty array).
bool contains_nan(std::span<const double> values);

}  // namespace mivo
