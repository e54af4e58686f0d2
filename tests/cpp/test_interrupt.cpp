// Ctrl-C: the poll, the scope that routes SIGINT to it, and the long
// computations that end on it and can be run again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <type_traits>

#include "fieldline/make_fieldline.h"
#include "fieldline_test_fields.h"
#include "shaing_callen/shaing_callen_coefficient.h"
#include "shaing_callen/shaing_callen_wrappers.h"
#include "utils/error_handling.h"
#include "utils/interrupt.h"

namespace mivo {
namespace {

using testing_support::well_field;

static_assert(!std::is_base_of_v<fatal_error, interrupted>,
              "an interrupt must not be caught as a fatal error of the library");

// Fixture that clears the pending request before and after each test, so a request left behind by
// one test cannot make the poll throw in the next.
class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override { clear_interrupt(); }
  void TearDown() override { clear_interrupt(); }
};

TEST_F(Interrupt, PollThrowsWhilePendingAndOnlyThen) {
  EXPECT_NO_THROW(check_for_interrupt());
  request_interrupt();
  EXPECT_THROW(check_for_interrupt(), interrupted);
  // Still pending: every worker of a computation must see it.
  EXPECT_THROW(check_for_interrupt(), interrupted);
  clear_interrupt();
  EXPECT_NO_THROW(check_for_interrupt());
}

// The worker keeps polling until it catches interrupted, so join returns only once the request
// made on the main thread has become visible to the other thread.
TEST_F(Interrupt, PollSeesARequestFromAnotherThread) {
  std::atomic<bool> seen{false};
  std::thread worker([&] {
    while (!seen) {
      try {
        check_for_interrupt();
      } catch (const interrupted&) {
        seen = true;
      }
    }
  });
  request_interrupt();
  worker.join();
  EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------------------
// The signal scope, with a handler of the test standing in for Python's.

std::atomic<int> previous_handler_calls{0};
// Has C linkage because it is installed as a signal handler; the count shows whether and how often
// the scope handed a signal on to the handler it replaced.
extern "C" void count_signal(int) { ++previous_handler_calls; }

using signal_handler = void (*)(int);

// Passing nullptr as the new action makes sigaction only report the current disposition without
// changing it.
signal_handler current_sigint_handler() {
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  return action.sa_handler;
}

// The action is value-initialised, so its flags are zero, and the empty mask blocks no further
// signals while the handler runs.
void set_sigint_handler(signal_handler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Installs count_signal as the handler that each scope must save and hand back, then restores the
// default disposition before the base class clears the pending request.
class InterruptScope : public Interrupt {
 protected:
  void SetUp() override {
    Interrupt::SetUp();
    previous_handler_calls = 0;
    set_sigint_handler(&count_signal);
  }
  void TearDown() override {
    set_sigint_handler(SIG_DFL);
    Interrupt::TearDown();
  }
};

// Inside the scope the signal only makes a request pending, so count_signal is not called; leaving
// the scope hands it on once and leaves nothing pending.
TEST_F(InterruptScope, SignalBecomesPendingAndIsHandedBackAtTheEnd) {
  {
    const interrupt_scope scope;
    EXPECT_NE(current_sigint_handler(), &count_signal);
    std::raise(SIGINT);
    EXPECT_TRUE(interrupt_pending());
    EXPECT_THROW(check_for_interrupt(), interrupted);
    EXPECT_EQ(previous_handler_calls, 0);
  }
  EXPECT_EQ(current_sigint_handler(), &count_signal);
  EXPECT_EQ(previous_handler_calls, 1);
  EXPECT_FALSE(interrupt_pending());
}

// A scope that saw no signal forwards nothing, and the later raise reaches count_signal directly.
TEST_F(InterruptScope, QuietScopeRestoresTheHandlerAndDeliversNothing) {
  { const interrupt_scope scope; }
  EXPECT_EQ(current_sigint_handler(), &count_signal);
  EXPECT_EQ(previous_handler_calls, 0);
  std::raise(SIGINT);
  EXPECT_EQ(previous_handler_calls, 1);
  EXPECT_FALSE(interrupt_pending());
}

// Two signals arrive, one inside each scope, but only one is handed back, and only at the end of
// the outer scope; the request is still pending after the inner scope ends.
TEST_F(InterruptScope, NestedScopesHandBackOnceWhenTheOutermostEnds) {
  {
    const interrupt_scope outer;
    {
      const interrupt_scope inner;
      std::raise(SIGINT);
    }
    EXPECT_EQ(previous_handler_calls, 0);
    EXPECT_TRUE(interrupt_pending());
    std::raise(SIGINT);
  }
  EXPECT_EQ(previous_handler_calls, 1);
  EXPECT_EQ(current_sigint_handler(), &count_signal);
}

// A scope keeps SIG_IGN and SIG_DFL as they are, so under SIG_IGN a raised SIGINT is dropped and
// never becomes pending.
TEST_F(InterruptScope, IgnoredAndDefaultDispositionsAreLeftAlone) {
  for (const signal_handler disposition : {SIG_IGN, SIG_DFL}) {
    set_sigint_handler(disposition);
    const interrupt_scope scope;
    EXPECT_EQ(current_sigint_handler(), disposition);
  }
  set_sigint_handler(SIG_IGN);
  {
    const interrupt_scope scope;
    std::raise(SIGINT);
    EXPECT_FALSE(interrupt_pending());
  }
}

// ---------------------------------------------------------------------------
// Long computations that end on an interrupt.

// Passes every evaluation on to a well field and presses Ctrl-C once a given
// number of evaluations has been made; its copies share the count.
class interrupting_field final : public field_t {
 public:
  // Copies made by clone share remaining_, so the countdown runs across every copy rather than
  // restarting in each one.
  explicit interrupting_field(long evaluations_before_interrupt)
      : inner_(std::make_shared<testing_support::mode_field>(well_field(1.0, 0.1, 5))),
        remaining_(std::make_shared<std::atomic<long>>(evaluations_before_interrupt)) {}

  double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const override {
    count();
    return inner_->compute_b_and_db_dx(theta, phi, db_dx);
  }
  double compute_b_mod(double theta, double phi) const override {
    count();
    return inner_->compute_b_mod(theta, phi);
  }
  double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx) const override {
    count();
    return inner_->compute_b_sqrtg_db_dx(theta, phi, sqrtg, db_dx);
  }
  // These pass straight through; only the three field evaluations above count towards the
  // interrupt.
  double rel_accuracy_b() const override { return inner_->rel_accuracy_b(); }
  covariant_components get_covariant_components() const override { return inner_->get_covariant_components(); }
  double compute_nabla_s(double theta, double phi) const override { return inner_->compute_nabla_s(theta, phi); }
  std::unique_ptr<field_t> clone() const override { return std::make_unique<interrupting_field>(*this); }

 private:
  // fetch_sub returns the value before the decrement, so only the call that takes the count from 1
  // to 0 requests the interrupt. With 5000, that is the 5000th evaluation; later calls drive the
  // count negative and request nothing more.
  void count() const {
    if (remaining_->fetch_sub(1) == 1) request_interrupt();
  }
  std::shared_ptr<const field_t> inner_;
  std::shared_ptr<std::atomic<long>> remaining_;
};

// 2^62 evaluations, which no test run reaches, so a field built with this never interrupts.
constexpr long never = 1L << 62;

flock_of_fieldlines_t well_flock(const field_t& field) {
  flock_of_fieldlines_t flock;
  make_flock_of_fieldlines(flock, 20, 0.9, field, 0, 5, 5);
  return flock;
}

// The reference flock comes from an uninterrupted run. After each interrupted run, in both modes,
// a rerun must give the same number of lines and the same i_ref.
TEST_F(Interrupt, FlockConstructionEndsInEveryFailureModeAndRunsAgain) {
  const flock_of_fieldlines_t reference = well_flock(interrupting_field(never));
  for (const bool throwing : {false, true}) {
    const scoped_throwing_mode mode(throwing);
    // Some thousand evaluations in: past the checks, inside the lines.
    EXPECT_THROW(well_flock(interrupting_field(5000)), interrupted) << throwing;
    clear_interrupt();
    const flock_of_fieldlines_t again = well_flock(interrupting_field(never));
    ASSERT_EQ(again.fieldlines.size(), reference.fieldlines.size());
    EXPECT_EQ(again.i_ref, reference.i_ref);
  }
}

// After each throw, this_field() must be null and this_eta() back at its idle value. The final
// rerun with the quiet field must equal the reference exactly.
TEST_F(Interrupt, ShaingCallenEndsWithItsContextIdleAndRunsAgain) {
  const interrupting_field quiet(never);
  const flock_of_fieldlines_t flock = well_flock(quiet);
  const double reference = calc_lambda_lc(flock, quiet, 50, 1.0);
  const double idle_eta = this_eta();
  for (const bool remainder : {false, true}) {
    // Inside the line integrals (which evaluate each point of a line once).
    const interrupting_field field(200);
    // remainder selects which of the two entry points is interrupted.
    const auto run = [&] {
      return remainder ? get_non_omnigenous_remainder(flock, field, 50, 1.0) : calc_lambda_lc(flock, field, 50, 1.0);
    };
    EXPECT_THROW(run(), interrupted);
    EXPECT_EQ(this_field(), nullptr);
    EXPECT_EQ(this_eta(), idle_eta);
    clear_interrupt();
  }
  EXPECT_EQ(calc_lambda_lc(flock, quiet, 50, 1.0), reference);
}

}  // namespace
}  // namespace mivo
