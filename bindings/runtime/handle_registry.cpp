#include "runtime/handle_registry.h"

#include <algorithm>

namespace mivo::binding {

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

namespace {

// A bijection of 64-bit integers (the finaliser of splitmix64): distinct
// serial numbers give distinct tokens, spread over the whole range.
std::uint64_t scramble(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

// The next token never handed out before. Token 0 means "nothing" and is
// skipped; the counter would need centuries to wrap.
record_address handle_registry::next_token() {
  record_address token = 0;
  while (token == 0) token = scramble(++tokens_made_);
  return token;
}

record_address handle_registry::enter(entry e) {
  const record_address token = next_token();
  entries_.emplace(token, std::move(e));
  return token;
}

record_address handle_registry::borrow_element(record_address parent, std::size_t index,
                                               record_type type, element_locator locate) {
  const auto parent_entry = entries_.find(parent);
  if (parent_entry == entries_.end() || parent_entry->second.record == nullptr) return 0;
  if (locate(parent_entry->second.record, index) == nullptr) return 0;

  entry e;
  e.type = type;
  e.parent = parent;
  e.index = index;
  e.locate = locate;
  const record_address token = enter(std::move(e));
  entries_.at(parent).borrowed.push_back(token);
  return token;
}

// The record an entry designates now. A borrowed element is found again
// through its parent, so that it can never outlive the parent's array.
void* handle_registry::resolve(const entry& e) const {
  if (e.parent == 0) return e.record;
  const auto parent_entry = entries_.find(e.parent);
  if (parent_entry == entries_.end()) return nullptr;
  return e.locate(parent_entry->second.record, e.index);
}

lookup_result handle_registry::find(record_address address,
                                    std::span<const record_type> accepted) const {
  const auto found = entries_.find(address);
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
  if (found->second.parent != 0) return release_status::borrowed;
  if (found->second.pins != 0) return release_status::in_use;
  forget(address);
  return release_status::released;
}

// A pin counts on the entry itself and, for a borrowed element, on its
// parent, whose release would free the element.
void handle_registry::adjust(std::size_t entry::*count, record_address address, std::size_t add,
                             std::size_t remove) {
  entry& e = entries_.at(address);
  e.*count = e.*count + add - remove;
  if (e.parent != 0) {
    entry& parent = entries_.at(e.parent);
    parent.*count = parent.*count + add - remove;
  }
}

bool handle_registry::pin(record_address address) {
  if (!entries_.contains(address)) return false;
  adjust(&entry::pins, address, 1, 0);
  return true;
}

void handle_registry::unpin(record_address address) {
  if (entries_.contains(address)) adjust(&entry::pins, address, 0, 1);
}

void handle_registry::begin_unlocked_use(record_address address) {
  if (entries_.contains(address)) adjust(&entry::unlocked_users, address, 1, 0);
}

void handle_registry::end_unlocked_use(record_address address) {
  if (entries_.contains(address)) adjust(&entry::unlocked_users, address, 0, 1);
}

bool handle_registry::used_unlocked(record_address address) const {
  const auto found = entries_.find(address);
  if (found == entries_.end()) return false;
  if (found->second.unlocked_users != 0) return true;
  const auto parent = entries_.find(found->second.parent);
  return found->second.parent != 0 && parent != entries_.end() && parent->second.unlocked_users != 0;
}

// Removes an entry and, first, every element reference borrowed from it; the
// record itself is freed when its owner goes.
void handle_registry::forget(record_address address) {
  const auto found = entries_.find(address);
  if (found == entries_.end()) return;
  const std::vector<record_address> borrowed = std::move(found->second.borrowed);
  for (const record_address child : borrowed) entries_.erase(child);
  if (found->second.parent != 0) {
    const auto parent_entry = entries_.find(found->second.parent);
    if (parent_entry != entries_.end()) std::erase(parent_entry->second.borrowed, address);
  }
  entries_.erase(address);
}

handle_registry& registry() {
  static handle_registry the_registry;
  return the_registry;
}

}  // namespace mivo::binding
