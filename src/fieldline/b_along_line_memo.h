// B along one field line, remembered across the integrals over that line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "field/field_base.h"
#include "fieldline/fieldline_records.h"

namespace mivo {

// B along one field line, remembered by phi. Integrals over the same line
// and limits (the Shaing-Callen integral of every eta, the bounce integrals
// of a line) start the quadrature on the same interval and mostly divide it
// the same way, so most points of one integral recur, bit for bit, in the
// next: their B is looked up instead of evaluated again. It is the same
// value, so no integral changes. Open addressing on the bits of phi, kept at
// most half full. One memo belongs to one thread.
class b_along_line_memo {
 public:
  b_along_line_memo(const b_mod_evaluator& b_mod, const fieldline_t& line)
      : b_mod_(b_mod), line_(line), keys_(initial_capacity, empty_key), values_(initial_capacity) {}

  double operator()(double phi) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(phi);
    if (key == empty_key) return evaluate(phi);  // that NaN is the empty mark
    std::size_t slot = home(key);
    while (keys_[slot] != empty_key) {
      if (keys_[slot] == key) return values_[slot];
      slot = (slot + 1) & (keys_.size() - 1);
    }
    const double b = evaluate(phi);
    keys_[slot] = key;
    values_[slot] = b;
    if (2 * ++count_ > keys_.size()) grow();
    return b;
  }

 private:
  static constexpr std::size_t initial_capacity = 4096;  // a power of 2
  static constexpr std::uint64_t empty_key = 0x7ff8'dead'beef'0001;  // a NaN no arithmetic makes

  double evaluate(double phi) const { return b_mod_(line_.get_theta_scalar(phi), phi); }
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e37'79b9'7f4a'7c15) >> 32) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<std::uint64_t> keys(2 * keys_.size(), empty_key);
    std::vector<double> values(keys.size());
    std::swap(keys, keys_);
    std::swap(values, values_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == empty_key) continue;
      std::size_t slot = home(keys[i]);
      while (keys_[slot] != empty_key) slot = (slot + 1) & (keys_.size() - 1);
      keys_[slot] = keys[i];
      values_[slot] = values[i];
    }
  }

  b_mod_evaluator b_mod_;
  const fieldline_t& line_;
  std::vector<std::uint64_t> keys_;
  std::vector<double> values_;
  std::size_t count_ = 0;
};

}  // namespace mivo
