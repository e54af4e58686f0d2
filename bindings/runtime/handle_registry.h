// Registry of the records that the extension module hands out as handles.
//
// A handle is a token of 64 bits written as four integers (the last two 0);
// on its own it could be stale, forged or of another record type. Every
// record made for Python is entered here with its type, and every handle is
// looked up here before the module touches what it designates. A handle that
// is stale (destroyed), unknown (never made here) or of the wrong type is
// reported instead of dereferenced.
//
// Tokens are never reused: each new entry takes the next number of a 64-bit
// counter, passed through a fixed bijective scramble so that handles look
// random and small forged integers designate nothing. A destroyed record's
// handle therefore stays unknown however many records are made afterwards,
// and it can never reach a newer record. A destroyed record costs no memory
// here: its entry is erased.
//
// Two kinds of entry exist:
// - owned records (fields, flocks, field lines, maxima lists, surface
//   averages), released by their destructor;
// - borrowed element references: an element of an array inside another
//   record (a field line of a flock). It owns nothing, is resolved through
//   its parent and index at every use, and disappears when the parent is
//   released.
//
// A running call pins the records it has looked up (`pin`/`unpin`): a pinned
// record, or the parent of a pinned element, cannot be released until the
// call ends, so that Python code run while a call converts its arguments
// cannot free a record the call is about to use.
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

// The token a handle carries; 0 designates nothing.
using record_address = std::uint64_t;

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
  in_use,    // pinned by a running call
};

class handle_registry {
 public:
  handle_registry() = default;
  handle_registry(const handle_registry&) = delete;
  handle_registry& operator=(const handle_registry&) = delete;

  // Takes ownership of a new record and returns the token of its handle.
  template <class Record>
  record_address adopt(std::unique_ptr<Record> record, record_type type) {
    entry e;
    e.type = type;
    e.record = record.get();
    e.owner = std::shared_ptr<void>(record.release(), std::default_delete<Record>());
    return enter(std::move(e));
  }

  // Makes a new reference to element `index` (from 0) of the array inside the
  // live record `parent`. Token 0 when the parent is not live.
  record_address borrow_element(record_address parent, std::size_t index, record_type type,
                                element_locator locate);

  // Looks a handle up, accepting any of the listed types.
  lookup_result find(record_address address, std::span<const record_type> accepted) const;
  lookup_result find(record_address address, std::initializer_list<record_type> accepted) const {
    return find(address, std::span<const record_type>(accepted.begin(), accepted.size()));
  }

  // Releases an owned record of the expected type together with every
  // element reference borrowed from it, unless a running call pins it.
  release_status release(record_address address, record_type expected);

  // Keeps a live entry (and the parent of a borrowed element) from being
  // released until the matching `unpin`. False when nothing is live there.
  bool pin(record_address address);
  void unpin(record_address address);

  // Counts a running call that uses a live entry (and the parent of a
  // borrowed element) without the interpreter lock, until the matching
  // `end_unlocked_use`; while it runs, no other call may change the record.
  void begin_unlocked_use(record_address address);
  void end_unlocked_use(record_address address);
  bool used_unlocked(record_address address) const;

  // Number of live handles of every kind (for tests and leak checks).
  std::size_t live_handles() const { return entries_.size(); }

 private:
  struct entry {
    record_type type;
    void* record = nullptr;              // owned record; null for borrowed entries
    std::shared_ptr<void> owner;         // owns the record
    record_address parent = 0;           // borrowed: the record owning the element
    std::size_t index = 0;               // borrowed: element index from 0
    element_locator locate = nullptr;    // borrowed: resolves the element
    std::vector<record_address> borrowed;  // references borrowed from this record
    std::size_t pins = 0;                // running calls using the record
    std::size_t unlocked_users = 0;      // of those, the ones running without the interpreter lock
  };

  record_address enter(entry e);
  record_address next_token();
  void* resolve(const entry& e) const;
  void forget(record_address address);
  // Adds `add` and takes `remove` from a count of an entry and of its parent.
  void adjust(std::size_t entry::*count, record_address address, std::size_t add, std::size_t remove);

  std::unordered_map<record_address, entry> entries_;
  std::uint64_t tokens_made_ = 0;
};

// The registry of the process (the module keeps one for its lifetime).
handle_registry& registry();

}  // namespace mivo::binding
