// Threads: the parallel loop, and the flock and the Shaing-Callen stage run
// on several threads with the results and the failures of a one-thread run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "field/fourier_field.h"
#include "interpolate/batch_threads.h"
#include "fieldline/make_fieldline.h"
#include "shaing_callen/shaing_callen_coefficient.h"
#include "utils/error_handling.h"
#include "utils/interrupt.h"
#include "utils/parallel.h"
#include "utils_test_support.h"

namespace mivo {
namespace {

using testing_support::fatal_lines;

constexpr std::int32_t thread_counts[] = {1, 2, 4};

// ---------------------------------------------------------------------------
// The loop

TEST(ParallelFor, EveryItemOnceForAnyThreadCount) {
  for (const std::int32_t threads : {0, 1, 2, 4, 64}) {
    std::vector<std::atomic<int>> visits(37);
    parallel_for(visits.size(), threads, [&](std::size_t i) { ++visits[i]; });
    for (std::size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i], 1) << "item " << i << ", threads " << threads;
  }
  parallel_for(0, 4, [](std::size_t) { FAIL() << "no item to visit"; });
}

// A loop inside a loop, and loops started by several threads at once: the
// threads kept between loops serve one loop at a time, and the others start
// threads of their own. Every item is visited once either way.
TEST(ParallelFor, NestedAndConcurrentLoops) {
  constexpr std::size_t outer = 20, inner = 30;
  std::vector<std::atomic<int>> nested(outer * inner);
  parallel_for(outer, 3, [&](std::size_t i) {
    parallel_for(inner, 2, [&](std::size_t j) { ++nested[i * inner + j]; });
  });
  EXPECT_TRUE(std::all_of(nested.begin(), nested.end(), [](const std::atomic<int>& v) { return v == 1; }));

  std::array<std::vector<std::atomic<int>>, 4> visits;
  {
    std::vector<std::jthread> callers;
    for (auto& v : visits) {
      callers.emplace_back([&v] {
        v = std::vector<std::atomic<int>>(40);
        for (int r = 0; r < 50; ++r) parallel_for(v.size(), 2, [&](std::size_t i) { ++v[i]; });
      });
    }
  }
  for (const auto& v : visits) {
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](const std::atomic<int>& n) { return n == 50; }));
  }
}

// A child made by fork() has none of its parent's threads; its loops start
// their own instead of waiting for threads that do not exist.
TEST(ParallelFor, LoopsInAForkedChild) {
  parallel_for(8, 3, [](std::size_t) {});  // the parent's helper threads exist now
  const pid_t child = fork();
  if (child == 0) {
    alarm(30);  // a child that waits for its parent's threads ends here
    std::vector<std::atomic<int>> visits(100);
    parallel_for(visits.size(), 3, [&](std::size_t i) { ++visits[i]; });
    const bool every_item_once =
        std::all_of(visits.begin(), visits.end(), [](const std::atomic<int>& v) { return v == 1; });
    _exit(every_item_once ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// Two items fail; whichever thread meets its failure first, the caller gets
// the failure of the smaller item, as a one-thread run would, and every item
// below it has run.
TEST(ParallelFor, FailureOfTheFirstFailingItem) {
  for (const std::int32_t threads : thread_counts) {
    std::vector<std::atomic<int>> visits(200);
    const std::vector<std::string> lines = fatal_lines([&] {
      parallel_for(visits.size(), threads, [&](std::size_t i) {
        ++visits[i];
        if (i == 17 || i == 60) fatal({message_line("failed item", static_cast<std::int64_t>(i))});
      });
    });
    EXPECT_EQ(lines, std::vector<std::string>{message_line("failed item", std::int64_t{17})}) << threads;
    EXPECT_TRUE(std::all_of(visits.begin(), visits.begin() + 18, [](const std::atomic<int>& v) { return v == 1; }))
        << threads;
    EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](const std::atomic<int>& v) { return v <= 1; }))
        << threads;
  }
}

TEST(ParallelFor, OtherExceptionsRethrown) {
  for (const std::int32_t threads : thread_counts) {
    EXPECT_THROW(parallel_for(10, threads, [](std::size_t i) { if (i == 3) throw std::out_of_range("item 3"); }),
                 std::out_of_range);
  }
}

// Several threads, each with its own message sink, run loops whose items
// warn and count failed checks: every message of a loop's items, whichever
// thread ran the item (nested loops included), reaches the sink of the thread
// that started the loop, and none reaches another's sink or standard output.
// Afterwards the helper threads have no sink left.
TEST(ParallelFor, MessagesOfTheItemsReachTheCallersSink) {
  struct collection {
    std::mutex mutex;
    std::vector<std::string> warnings, checks;
  };
  const auto collect = [](void* context, message_kind kind, const std::vector<std::string>& lines) {
    auto& into = *static_cast<collection*>(context);
    const std::lock_guard lock(into.mutex);
    (kind == message_kind::warning ? into.warnings : into.checks).push_back(lines.at(0));
  };
  constexpr std::size_t items = 40;
  const testing_support::scoped_unsafe_mode unsafe;
  std::array<collection, 3> sinks;
  testing::internal::CaptureStdout();
  {
    std::vector<std::jthread> callers;
    for (std::size_t c = 0; c < sinks.size(); ++c) {
      callers.emplace_back([&, c] {
        const scoped_message_sink sink({collect, &sinks[c]});
        parallel_for(items, 3, [&](std::size_t i) {
          warning({message_line("caller", c, "item", i)});
          parallel_for(2, 2, [&](std::size_t j) {
            if (j == 1) sanity_check_failed({message_line("caller", c, "check", i)});
          });
        });
      });
    }
  }
  parallel_for(8, 3, [](std::size_t i) {
    if (i == 7) warning({message_line("after the loops")});
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), message_line("after the loops") + "\n");
  for (std::size_t c = 0; c < sinks.size(); ++c) {
    std::vector<std::string> expected_warnings, expected_checks;
    for (std::size_t i = 0; i < items; ++i) {
      expected_warnings.push_back(message_line("caller", c, "item", i));
      expected_checks.push_back(message_line("caller", c, "check", i));
    }
    std::ranges::sort(sinks[c].warnings);
    std::ranges::sort(sinks[c].checks);
    std::ranges::sort(expected_warnings);
    std::ranges::sort(expected_checks);
    EXPECT_EQ(sinks[c].warnings, expected_warnings) << "caller " << c;
    EXPECT_EQ(sinks[c].checks, expected_checks) << "caller " << c;
  }
}

// Without throwing mode a fatal error on a worker ends the process from the
// calling thread, with the lines of the first failing item.
TEST(ParallelForDeathTest, FatalErrorOnAWorkerEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parallel_for(50, 4,
                           [](std::size_t i) {
                             if (i >= 5) stop("stopped at item " + std::to_string(i));
                           }),
              testing::ExitedWithCode(error_exit_status), "^stopped at item 5\n$");
}

// The ranges of a load cover every piece once, and a fatal error in a later
// range ends the process from the calling thread with the earliest range's
// lines: a worker must never take the failure path itself while the caller
// holds the interpreter.
TEST(LoadRangesDeathTest, CoverEveryPieceAndFailOnTheCallingThread) {
  const scoped_load_threads four(4);
  std::vector<std::atomic<int>> visits(1000);
  detail::for_each_range(visits.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) ++visits[i];
  });
  for (std::size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i], 1) << "piece " << i;

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(detail::for_each_range(1000, 1,
                                     [](std::size_t first, std::size_t) {
                                       if (first > 0) stop("stopped at piece " + std::to_string(first));
                                     }),
              testing::ExitedWithCode(error_exit_status), "^stopped at piece [0-9]+\n$");
}

// The ranges a load hands out on the calling thread, in order.
std::vector<std::array<std::size_t, 2>> load_ranges(std::size_t count) {
  std::mutex mutex;
  std::vector<std::array<std::size_t, 2>> ranges;
  detail::for_each_range(count, 1, [&](std::size_t first, std::size_t last) {
    const std::lock_guard lock(mutex);
    ranges.push_back({first, last});
  });
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// A load runs on one thread unless its caller gives it more; the count
// belongs to the calling thread and is restored when its scope ends.
TEST(LoadThreads, OneByDefaultAndSetPerThreadForAScope) {
  using ranges = std::vector<std::array<std::size_t, 2>>;
  EXPECT_EQ(load_ranges(90), (ranges{{0, 90}}));
  {
    const scoped_load_threads three(3);
    EXPECT_EQ(load_ranges(90), (ranges{{0, 30}, {30, 60}, {60, 90}}));
    std::size_t elsewhere = 0;
    std::thread([&] { elsewhere = load_ranges(90).size(); }).join();
    EXPECT_EQ(elsewhere, 1u);
    {
      const scoped_load_threads none(0);
      EXPECT_EQ(load_thread_count(), 1u);
    }
    EXPECT_EQ(load_thread_count(), 3u);
  }
  EXPECT_EQ(load_thread_count(), 1u);
}

// Sanity checks failed on several threads at once in unsafe mode are all
// counted.
TEST(ParallelFor, SanityChecksCountedFromEveryThread) {
  set_unsafe_mode(true);
  reset_failed_check_counter();
  parallel_for(400, 4, [](std::size_t) { failed_sanity_check(); });
  EXPECT_TRUE(did_fail_any_sanity_check());
  reset_failed_check_counter();
  set_unsafe_mode(false);
}

// ---------------------------------------------------------------------------
// The flock and the Shaing-Callen stage

// A quasi-isodynamic surface (M = 0, N = nfp = 5) whose small modes move the
// maxima from line to line.
fourier_field_t qi_field() {
  fourier_field_t field;
  fourier_field_init(field, std::vector<std::int32_t>{0, 0, 0, 1, 1, 1, 2},
                     std::vector<std::int32_t>{0, 1, 2, 0, 1, -1, 1},
                     std::vector<double>{1.0, -0.1, 0.01, 0.004, 0.006, -0.002, 0.001}, 0.05, 1.0, 5, 60);
  return field;
}

constexpr double iota = 0.9375;  // 32 lines for max_n_fieldlines 32

flock_of_fieldlines_t flock_on(const field_t& field, std::int32_t threads) {
  flock_of_fieldlines_t flock;
  make_flock_of_fieldlines(flock, 32, iota, field, 0.0, 5.0, 5.0, nullptr, threads);
  return flock;
}

void expect_same_bits(double a, double b, const std::string& what) {
  EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << what << ": " << a << " vs " << b;
}

void expect_same_flock(const flock_of_fieldlines_t& many, const flock_of_fieldlines_t& one, const std::string& label) {
  ASSERT_EQ(many.fieldlines.size(), one.fieldlines.size()) << label;
  expect_same_bits(many.eta_b, one.eta_b, label + "eta_b");
  expect_same_bits(many.i_ref, one.i_ref, label + "i_ref");
  for (std::size_t k = 0; k < one.fieldlines.size(); ++k) {
    const fieldline_t& a = one.fieldlines[k];
    const fieldline_t& b = many.fieldlines[k];
    const std::string line = label + "line " + std::to_string(k) + ": ";
    for (int side = 0; side < 2; ++side) {
      expect_same_bits(b.phi_max[side], a.phi_max[side], line + "phi_max");
      expect_same_bits(b.phi_max_error[side], a.phi_max_error[side], line + "phi_max_error");
      expect_same_bits(b.b_max[side], a.b_max[side], line + "b_max");
    }
    expect_same_bits(b.radial_drift, a.radial_drift, line + "radial_drift");
    expect_same_bits(b.integral_lambda_b_over_b_squared, a.integral_lambda_b_over_b_squared, line + "bounce");
    expect_same_bits(b.integral_one_over_b_squared, a.integral_one_over_b_squared, line + "1/B^2");
    expect_same_bits(b.integral_nabla_s_over_b_squared, a.integral_nabla_s_over_b_squared, line + "|grad s|/B^2");
    expect_same_bits(b.delta_aspect_ratio, a.delta_aspect_ratio, line + "delta_aspect_ratio");
  }
}

TEST(Threads, FlockBitIdenticalForAnyThreadCount) {
  const fourier_field_t field = qi_field();
  const flock_of_fieldlines_t one = flock_on(field, 1);
  ASSERT_EQ(one.fieldlines.size(), 32u);
  for (const std::int32_t threads : thread_counts) {
    expect_same_flock(flock_on(field, threads), one, "threads " + std::to_string(threads) + ", ");
  }
}

// Flocks of different fields built at once on several calling threads (as
// by Python threads with the interpreter lock released): each is the flock
// built alone. No step of a flock may use process-wide state such as the
// current field and line.
TEST(Threads, FlocksOfSeveralCallersAtOnce) {
  const fourier_field_t qi = qi_field();
  fourier_field_t deeper;
  fourier_field_init(deeper, std::vector<std::int32_t>{0, 0, 1, 1}, std::vector<std::int32_t>{0, 1, 0, 1},
                     std::vector<double>{1.0, -0.2, 0.003, 0.005}, 0.05, 1.0, 5, 60);
  const std::array<const field_t*, 2> fields{&qi, &deeper};
  const std::array<flock_of_fieldlines_t, 2> alone{flock_on(qi, 1), flock_on(deeper, 1)};
  ASSERT_NE(alone[0].i_ref, alone[1].i_ref);

  std::array<std::vector<flock_of_fieldlines_t>, 4> built;
  {
    std::vector<std::jthread> callers;
    for (std::size_t c = 0; c < built.size(); ++c) {
      callers.emplace_back([&, c] {
        for (int r = 0; r < 8; ++r) built[c].push_back(flock_on(*fields[c % 2], 2));
      });
    }
  }
  for (std::size_t c = 0; c < built.size(); ++c) {
    for (const flock_of_fieldlines_t& flock : built[c]) {
      expect_same_flock(flock, alone[c % 2], "caller " + std::to_string(c) + ", ");
    }
  }
}

// The one-pass stage against the two functions one by one, and against
// itself on more threads.
TEST(Threads, ShaingCallenStageBitIdentical) {
  const fourier_field_t field = qi_field();
  const flock_of_fieldlines_t flock = flock_on(field, 1);
  constexpr std::int32_t n_eta = 20;
  constexpr double dr_datheta = 0.7;
  const double lambda_lc = calc_lambda_lc(flock, field, n_eta, dr_datheta);
  const double remainder = get_non_omnigenous_remainder(flock, field, n_eta, dr_datheta);
  ASSERT_TRUE(std::isfinite(lambda_lc) && std::isfinite(remainder));
  for (const std::int32_t threads : thread_counts) {
    const shaing_callen_coefficients both =
        calc_shaing_callen_coefficients(flock, field, n_eta, dr_datheta, threads);
    expect_same_bits(both.lambda_lc, lambda_lc, "lambda_LC, threads " + std::to_string(threads));
    expect_same_bits(both.remainder, remainder, "remainder, threads " + std::to_string(threads));
    expect_same_bits(calc_lambda_lc(flock, field, n_eta, dr_datheta, threads), lambda_lc, "calc_lambda_lc");
    expect_same_bits(get_non_omnigenous_remainder(flock, field, n_eta, dr_datheta, threads), remainder,
                     "get_non_omnigenous_remainder");
  }
}

// A field that fails past theta = 3, with the point in its message: the
// lines whose labels reach that far fail inside their integrals, each with
// its own first point.
class failing_field final : public field_t {
 public:
  explicit failing_field(const field_t& inner) : inner_(inner) {}
  double compute_b_and_db_dx(double theta, double phi, std::array<double, 3>& db_dx) const override {
    return inner_.compute_b_and_db_dx(theta, phi, db_dx);
  }
  double compute_b_mod(double theta, double phi) const override {
    if (theta > 3.0) fatal({message_line("B requested at theta =", theta, "phi =", phi)});
    return inner_.compute_b_mod(theta, phi);
  }
  double compute_b_sqrtg_db_dx(double theta, double phi, double& sqrtg, std::array<double, 3>& db_dx) const override {
    return inner_.compute_b_sqrtg_db_dx(theta, phi, sqrtg, db_dx);
  }
  double rel_accuracy_b() const override { return inner_.rel_accuracy_b(); }
  covariant_components get_covariant_components() const override { return inner_.get_covariant_components(); }
  double compute_nabla_s(double theta, double phi) const override { return inner_.compute_nabla_s(theta, phi); }
  std::unique_ptr<field_t> clone() const override { return std::make_unique<failing_field>(inner_); }

 private:
  const field_t& inner_;
};

// A fatal error inside the line integrals of a worker thread arrives at the
// caller as the exception of throwing mode, with the lines of the first
// failing line of a one-thread run.
TEST(Threads, FatalErrorOnAWorkerArrivesAsTheException) {
  const fourier_field_t field = qi_field();
  const flock_of_fieldlines_t flock = flock_on(field, 1);
  const failing_field failing(field);
  const std::vector<std::string> one_thread =
      fatal_lines([&] { calc_shaing_callen_coefficients(flock, failing, 10, 1.0, 1); });
  ASSERT_EQ(one_thread.size(), 1u);
  EXPECT_TRUE(testing_support::starts_with(one_thread.front(), " B requested at theta =")) << one_thread.front();
  for (const std::int32_t threads : {2, 4}) {
    EXPECT_EQ(fatal_lines([&] { calc_shaing_callen_coefficients(flock, failing, 10, 1.0, threads); }), one_thread);
  }

  // In the flock: the covariant factor is checked after the threaded
  // integrals, and a stop inside them comes first.
  fourier_field_t uninitialized;
  for (const std::int32_t threads : thread_counts) {
    const scoped_throwing_mode throwing;
    try {
      flock_on(uninitialized, threads);
      ADD_FAILURE() << "no failure";
    } catch (const fatal_error& error) {
      EXPECT_EQ(error.form(), failure_form::stop_text);
    }
  }
}

// An interrupt seen on the worker threads ends the computation and reaches
// the caller, on any thread count; the library is usable afterwards.
TEST(Threads, InterruptReachesTheCaller) {
  const fourier_field_t field = qi_field();
  const flock_of_fieldlines_t flock = flock_on(field, 1);
  for (const std::int32_t threads : thread_counts) {
    request_interrupt();
    EXPECT_THROW(flock_on(field, threads), interrupted) << threads;
    EXPECT_THROW(calc_shaing_callen_coefficients(flock, field, 10, 1.0, threads), interrupted) << threads;
    clear_interrupt();
  }
  EXPECT_EQ(flock_on(field, 2).i_ref, flock.i_ref);
}

}  // namespace
}  // namespace mivo
