/*
 * Tests handle_registry through its public calls: adopt, find, release, pin and unpin,
 * borrow_element and live_handles, using two plain record structs. Each test gets a fresh registry
 * from the fixture, so handle counts start from nothing. The tests assert that handles are nonzero
 * and unique across many adopt and release cycles. They also check that find and release compare
 * the record type, that every pin must be matched by an unpin before release succeeds, and that
 * element handles resolve through a locator at each lookup and die with their parent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "runtime/handle_registry.h"

namespace mivo::binding {
namespace {

// Stand-ins for a record with methods and for a record that owns an array of
// such records; the registry only sees records and types.
struct line_record {
  double value = 0;
};
struct flock_record {
  std::vector<line_record> lines;
};

// Locator handed to borrow_element: it gives the address of element index in the parent's vector,
// or nullptr once index reaches the size. The tests rely on that null to see index 3 of three
// refused and a shrunk array reported as unknown.
void* locate_line(void* parent, std::size_t index) {
  auto& lines = static_cast<flock_record*>(parent)->lines;
  return index < lines.size() ? &lines[index] : nullptr;
}

// Fixture owning one registry per test, so the live_handles checks see only that test's records.
class HandleRegistry : public ::testing::Test {
 protected:
  handle_registry registry_;
};

TEST_F(HandleRegistry, RecordsAreFoundWithTheirType) {
  auto line = std::make_unique<line_record>();
  line_record* raw = line.get();
  // adopt takes the unique_ptr, so raw is kept only to compare addresses with what find returns.
  const record_address handle = registry_.adopt(std::move(line), record_type::fieldline);
  EXPECT_NE(handle, 0u);
  const lookup_result found = registry_.find(handle, {record_type::fieldline});
  EXPECT_EQ(found.status, lookup_status::found);
  EXPECT_EQ(found.type, record_type::fieldline);
  EXPECT_EQ(found.record, raw);
}

// Destroying and making records in turn hands the allocator the same memory
// again and again; the handles must still all differ, and the first one must
// never come back to life, as any type.
TEST_F(HandleRegistry, HandlesAreNeverReused) {
  // The first record is released before the loop, so its memory is free for the allocator to hand
  // out again.
  const record_address first = registry_.adopt(std::make_unique<line_record>(), record_type::fieldline);
  ASSERT_EQ(registry_.release(first, record_type::fieldline), release_status::released);
  std::set<record_address> seen{first};
  for (int i = 0; i < 100000; ++i) {
    // Alternating types means a reused number would be caught even if it came back under the other
    // type.
    const record_type type = i % 2 == 0 ? record_type::fourier_field : record_type::fieldline;
    const record_address handle = registry_.adopt(std::make_unique<line_record>(), type);
    EXPECT_TRUE(seen.insert(handle).second) << "handle reused after " << i << " records";
    ASSERT_EQ(registry_.release(handle, type), release_status::released);
  }
  // After 100000 further cycles the first handle is still unknown under both types.
  EXPECT_EQ(registry_.find(first, {record_type::fieldline}).status, lookup_status::unknown);
  EXPECT_EQ(registry_.find(first, {record_type::fourier_field}).status, lookup_status::unknown);
  EXPECT_EQ(registry_.release(first, record_type::fieldline), release_status::unknown);
}

TEST_F(HandleRegistry, SmallForgedNumbersDesignateNothing) {
  std::vector<record_address> live;
  for (int i = 0; i < 1000; ++i) live.push_back(registry_.adopt(std::make_unique<flock_record>(), record_type::maxima));
  // With 1000 records live, every number from 0 up to 99999 must be unknown, zero included.
  for (record_address forged = 0; forged < 100000; ++forged) {
    ASSERT_EQ(registry_.find(forged, {record_type::maxima}).status, lookup_status::unknown) << forged;
  }
}

// Two pins need two unpins: the count goes 2, 1, 0, and release is refused as in_use until it
// reaches 0.
TEST_F(HandleRegistry, PinnedRecordsAreNotReleasedUntilUnpinned) {
  const record_address field = registry_.adopt(std::make_unique<line_record>(), record_type::fourier_field);
  ASSERT_TRUE(registry_.pin(field));
  ASSERT_TRUE(registry_.pin(field));
  EXPECT_EQ(registry_.release(field, record_type::fourier_field), release_status::in_use);
  registry_.unpin(field);
  EXPECT_EQ(registry_.release(field, record_type::fourier_field), release_status::in_use);
  registry_.unpin(field);
  EXPECT_EQ(registry_.release(field, record_type::fourier_field), release_status::released);
  // Pinning a released handle fails instead of reviving it.
  EXPECT_FALSE(registry_.pin(field));
}

TEST_F(HandleRegistry, PinnedElementKeepsItsParent) {
  auto owned = std::make_unique<flock_record>();
  owned->lines.resize(2);
  const record_address parent = registry_.adopt(std::move(owned), record_type::flock_of_fieldlines);
  // Borrows element 1 of the two lines from the parent.
  const record_address element = registry_.borrow_element(parent, 1, record_type::fieldline, &locate_line);
  ASSERT_TRUE(registry_.pin(element));
  EXPECT_EQ(registry_.release(parent, record_type::flock_of_fieldlines), release_status::in_use);
  registry_.unpin(element);
  EXPECT_EQ(registry_.release(parent, record_type::flock_of_fieldlines), release_status::released);
  // Zero means the element handle went away together with its parent.
  EXPECT_EQ(registry_.live_handles(), 0u);
}

TEST_F(HandleRegistry, StaleUnknownAndWrongTypeHandlesAreRefused) {
  const record_address flock = registry_.adopt(std::make_unique<flock_record>(), record_type::flock_of_fieldlines);
  const record_address field = registry_.adopt(std::make_unique<line_record>(), record_type::fourier_field);

  // find accepts a list of types; a miss reports the record's actual type but hands out no
  // pointer.
  const lookup_result wrong = registry_.find(flock, {record_type::fourier_field, record_type::boozer_field});
  EXPECT_EQ(wrong.status, lookup_status::wrong_type);
  EXPECT_EQ(wrong.type, record_type::flock_of_fieldlines);
  EXPECT_EQ(wrong.record, nullptr);
  EXPECT_EQ(registry_.find(field, {record_type::fourier_field, record_type::boozer_field}).status,
            lookup_status::found);
  EXPECT_EQ(registry_.find(0, {record_type::flock_of_fieldlines}).status, lookup_status::unknown);
  // A number near a live handle designates nothing.
  EXPECT_EQ(registry_.find(flock + 8, {record_type::flock_of_fieldlines}).status, lookup_status::unknown);

  EXPECT_EQ(registry_.release(field, record_type::boozer_field), release_status::wrong_type);
  EXPECT_EQ(registry_.release(field, record_type::fourier_field), release_status::released);
  EXPECT_EQ(registry_.find(field, {record_type::fourier_field}).status, lookup_status::unknown);
  EXPECT_EQ(registry_.release(field, record_type::fourier_field), release_status::unknown);
  // Only the flock is left alive.
  EXPECT_EQ(registry_.live_handles(), 1u);
}

TEST_F(HandleRegistry, BorrowedElementsFollowTheirParentAndDieWithIt) {
  auto owned = std::make_unique<flock_record>();
  owned->lines.resize(3);
  flock_record* flock = owned.get();
  const record_address parent = registry_.adopt(std::move(owned), record_type::flock_of_fieldlines);

  // Two borrows of the same index.
  const record_address first = registry_.borrow_element(parent, 1, record_type::fieldline, &locate_line);
  const record_address second = registry_.borrow_element(parent, 1, record_type::fieldline, &locate_line);
  ASSERT_NE(first, 0u);
  EXPECT_NE(first, second);  // two references, one element
  EXPECT_EQ(registry_.find(first, {record_type::fieldline}).record, &flock->lines[1]);
  EXPECT_EQ(registry_.find(second, {record_type::fieldline}).record, &flock->lines[1]);
  // Index 3 equals the size of three, so locate_line gives nullptr and no handle is made.
  EXPECT_EQ(registry_.borrow_element(parent, 3, record_type::fieldline, &locate_line), 0u);

  // A borrowed element never goes to a destructor of its own.
  EXPECT_EQ(registry_.release(first, record_type::fieldline), release_status::borrowed);

  // Reallocating the parent's array moves the element; the reference follows.
  flock->lines.resize(100);
  EXPECT_EQ(registry_.find(first, {record_type::fieldline}).record, &flock->lines[1]);
  // Shrinking it below the index leaves the reference designating nothing.
  flock->lines.resize(1);
  EXPECT_EQ(registry_.find(first, {record_type::fieldline}).status, lookup_status::unknown);
  // The array grows back to three lines before the parent is released.
  flock->lines.resize(3);

  EXPECT_EQ(registry_.release(parent, record_type::flock_of_fieldlines), release_status::released);
  EXPECT_EQ(registry_.find(first, {record_type::fieldline}).status, lookup_status::unknown);
  EXPECT_EQ(registry_.find(second, {record_type::fieldline}).status, lookup_status::unknown);
  EXPECT_EQ(registry_.live_handles(), 0u);
}

TEST_F(HandleRegistry, BorrowingFromADeadParentGivesNoHandle) {
  // 12345 was never handed out in this fresh registry.
  EXPECT_EQ(registry_.borrow_element(12345, 0, record_type::fieldline, &locate_line), 0u);
}

}  // namespace
}  // namespace mivo::binding
