// Registry of the records that the extension module hands out as handles.
//
// A handle is only an address written as four integers; on its own it could
// designate freed memory or a record of another type. Every record made for
// Python is entered here with its type, and every handle is looked up here
// before the module touches what it designates. A handle that is stale
// (destroyed), unknown (never made here) or of the wrong type is reported
// instead of dereferenced.
//
// Three kinds of entry exist:
// - plain records (flocks, maxima lists, surface averages): the handle
//   designates the record itself;
// - records with methods (the two field types and field lines): the handle
//   designates a separately allocated two-word reference (record address and
//   dynamic type) that owns nothing but is released with the record;
// - borrowed element references: a two-word reference to an element of an
//   array inside another record (a field line of a flock). It owns nothing,
//   is resolved through its parent and index at every use, and disappears
//   when the parent is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace mivo::binding {

enum class record_type : std::uint8_t {
  fourier_field,
  boozer_field,
  fieldline,
  flock_of_fieldlines,
  maxima,
  surface_average,
};

// The library's name of the record type, for messages.
const char* record_type_name(record_type type);

// True for the types with methods, which a handle reaches through a two-word
// reference instead of designating the record directly.
bool reached_through_reference(record_type type);

using record_address = std::uintptr_t;

// The separately allocated reference of a record with methods: record address
// and dynamic type.
struct two_word_reference {
  void* record;
  record_type type;
};

// Returns the address of element `index` (counted from 0) of the array inside
// `parent`, or null when there is no such element any more.
using element_locator = void* (*)(void* parent, std::size_t index);

enum class lookup_status {
  found,
  unknown,     // never made here, or released since
  wrong_type,  // a live record of a type the caller does not accept
};

struct lookup_result {
  lookup_status status;
  record_type type;  // the actual type when the handle is live
  void* record;      // the designated record when found
};

enum class release_status {
  released,
  unknown,
  wrong_type,
  borrowed,  // an element reference: its record belongs to another record
};

class handle_registry {
 public:
  handle_registry() = default;
  handle_registry(const handle_registry&) = delete;
  handle_registry& operator=(const handle_registry&) = delete;

  // Takes ownership of a new record and returns the address its handle
  // carries: the record's own address, or that of its two-word reference.
  template <class Record>
  record_address adopt(std::unique_ptr<Record> record, record_type type) {
    void* raw = record.get();
    std::shared_ptr<void> owner(record.release(), std::default_delete<Record>());
    return enter(raw, std::move(owner), type);
  }

  // Makes a new reference to element `index` (from 0) of the array inside the
  // live record at `parent`. Null-address result when the parent is not live.
  record_address borrow_element(record_address parent, std::size_t index, record_type type,
                                element_locator locate);

  // Looks a handle up, accepting any of the listed types.
  lookup_result find(record_address address, std::span<const record_type> accepted) const;
  lookup_result find(record_address address, std::initializer_list<record_type> accepted) const {
    return find(address, std::span<const record_type>(accepted.begin(), accepted.size()));
  }

  // Releases an owned record of the expected type together with its
  // reference and every element reference borrowed from it.
  release_status release(record_address address, record_type expected);

  // Number of live handles of every kind (for tests and leak checks).
  std::size_t live_handles() const { return entries_.size(); }

 private:
  struct entry {
    record_type type;
    void* record = nullptr;              // owned record; null for borrowed entries
    std::shared_ptr<void> owner;         // owns the record
    std::unique_ptr<two_word_reference> reference;  // when reached through one
    record_address parent = 0;           // borrowed: the record owning the element
    std::size_t index = 0;               // borrowed: element index from 0
    element_locator locate = nullptr;    // borrowed: resolves the element
    std::vector<record_address> borrowed;  // references borrowed from this record
  };

  record_address enter(void* record, std::shared_ptr<void> owner, record_type type);
  void* resolve(const entry& e) const;
  void forget(record_address address);

  std::unordered_map<record_address, entry> entries_;
};

// The registry of the process (the module keeps one for its lifetime).
handle_registry& registry();

}  // namespace mivo::binding
