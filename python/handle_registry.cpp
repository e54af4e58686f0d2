/*
 * Keeps a map from handle addresses to entries that record each record's type and owner, and for
 * borrowed elements the parent, index and locator that find them again. enter and borrow_element
 * add entries. find checks the entry's type against the accepted list before it resolves the
 * record. release removes an owned entry through forget, together with every element reference
 * borrowed from it. A record with methods gets a separately allocated two-word reference, and that
 * reference's address becomes the key, so the handle points at the reference and not at the
 * record. One registry lives in a function-local static.
 */
#include "handle_registry.h"

#include <algorithm>

namespace mivo::binding {

// Covers every enumerator. The fallback return runs only for a value outside the enum.
const char* record_type_name(record_type type) {
  switch (type) {
    case record_type::fourier_field: return "fourier_field_t";
    case record_type::boozer_field: return "boozer_field_t";
    case record_type::fieldline: return "fieldline_t";
    case record_type::flock_of_fieldlines: return "flock_of_fieldlines_t";
    case record_type::maxima: return "maxima_t";
    case record_type::surface_average: return "surface_average_t";
  }
  return "unknown record";
}

bool reached_through_reference(record_type type) {
  return type == record_type::fourier_field || type == record_type::boozer_field ||
         type == record_type::fieldline;
}

// The key is the record's own address for plain records and the reference's address otherwise.
// insert_or_assign replaces any entry already held at that key.
record_address handle_registry::enter(void* record, std::shared_ptr<void> owner, record_type type) {
  entry e;
  e.type = type;
  e.record = record;
  e.owner = std::move(owner);
  record_address address = reinterpret_cast<record_address>(record);
  if (reached_through_reference(type)) {
    // The reference is owned by the entry, so erasing the entry frees it. Its heap address stays
    // fixed while the map rehashes, which keeps the handle valid.
    e.reference = std::make_unique<two_word_reference>(two_word_reference{record, type});
    address = reinterpret_cast<record_address>(e.reference.get());
  }
  entries_.insert_or_assign(address, std::move(e));
  return address;
}

record_address handle_registry::borrow_element(record_address parent, std::size_t index,
                                               record_type type, element_locator locate) {
  const auto parent_entry = entries_.find(parent);
  // Returns address 0 when the parent is not in the map or holds no record. Borrowed entries have
  // a null record, so elements are borrowed only from owned records.
  if (parent_entry == entries_.end() || parent_entry->second.record == nullptr) return 0;
  void* element = locate(parent_entry->second.record, index);
  if (element == nullptr) return 0;

  entry e;
  e.type = type;
  e.parent = parent;
  e.index = index;
  e.locate = locate;
  // Each call makes a new entry, even for an element already borrowed. The parent lists every one,
  // so forget can erase them all.
  e.reference = std::make_unique<two_word_reference>(two_word_reference{element, type});
  const auto address = reinterpret_cast<record_address>(e.reference.get());
  entries_.insert_or_assign(address, std::move(e));
  parent_entry->second.borrowed.push_back(address);
  return address;
}

// The record an entry designates now. A borrowed element is found again
// through its parent, so that it can never outlive the parent's array.
void* handle_registry::resolve(const entry& e) const {
  // Owned entries return their stored record. Borrowed ones run the locator again on every lookup
  // and refresh the reference's record field, which the const method can still write through the
  // unique_ptr.
  if (e.parent == 0) return e.record;
  const auto parent_entry = entries_.find(e.parent);
  if (parent_entry == entries_.end()) return nullptr;
  void* element = e.locate(parent_entry->second.record, e.index);
  if (element != nullptr) e.reference->record = element;
  return element;
}

lookup_result handle_registry::find(record_address address,
                                    std::span<const record_type> accepted) const {
  const auto found = entries_.find(address);
  // The record_type here only fills the field and says nothing about the handle.
  if (found == entries_.end()) return {lookup_status::unknown, record_type::fourier_field, nullptr};
  const entry& e = found->second;
  if (std::find(accepted.begin(), accepted.end(), e.type) == accepted.end()) {
    return {lookup_status::wrong_type, e.type, nullptr};
  }
  void* record = resolve(e);
  if (record == nullptr) return {lookup_status::unknown, e.type, nullptr};
  return {lookup_status::found, e.type, record};
}

release_status handle_registry::release(record_address address, record_type expected) {
  const auto found = entries_.find(address);
  if (found == entries_.end()) return release_status::unknown;
  if (found->second.type != expected) return release_status::wrong_type;
  // A borrowed reference cannot be released on its own. It goes only when its parent is forgotten.
  if (found->second.parent != 0) return release_status::borrowed;
  forget(address);
  return release_status::released;
}

// Removes an entry and, first, every element reference borrowed from it; the
// record itself is freed when its owner goes.
void handle_registry::forget(record_address address) {
  const auto found = entries_.find(address);
  if (found == entries_.end()) return;
  // Children are erased before the entry itself. Erasing other keys leaves the iterator found
  // valid.
  const std::vector<record_address> borrowed = std::move(found->second.borrowed);
  for (const record_address child : borrowed) entries_.erase(child);
  if (found->second.parent != 0) {
    const auto parent_entry = entries_.find(found->second.parent);
    // Unlinks a borrowed entry from its parent's list, so the parent does not erase that address
    // later if it has been reused.
    if (parent_entry != entries_.end()) std::erase(parent_entry->second.borrowed, address);
  }
  entries_.erase(address);
}

handle_registry& registry() {
  // Built on first use and kept until the program exits.
  static handle_registry the_registry;
  return the_registry;
}

}  // namespace mivo::binding
