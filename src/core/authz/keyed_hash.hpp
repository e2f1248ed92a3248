#pragma once

// A keyed 64-bit hash of short inputs, for indexes whose keys a vault's
// writers choose: the key is drawn at random for the life of the process,
// so a vault cannot be written to make keys collide. Where what a hash finds
// is confirmed, a collision costs only time; where it is not, as for the
// paths of path_tree.hpp, the rare chance collision can wrongly deny, never
// wrongly allow.

#include <array>
#include <cstdint>
#include <vector>

#include "cord/cord.hpp"

namespace morvik::core::authz {

// Gathers one hash input: in place while short, as most are, so that a
// question allocates for its path rather than for each hash.
class KeyedHash {
 public:
  KeyedHash& byte(std::uint8_t value) { return append(&value, 1); }
  KeyedHash& word(std::uint64_t value);
  // Length first, so that consecutive texts cannot run into each other.
  KeyedHash& text(const cord::CompactText& value);
  // The same for bytes.
  KeyedHash& bytes(const cord::CompactBytes& value);
  // The hash of what was gathered; gathering starts again.
  std::uint64_t done();

 private:
  KeyedHash& append(const std::uint8_t* bytes, std::size_t count);

  std::array<std::uint8_t, 64> short_{};
  std::size_t size_ = 0;
  std::vector<std::uint8_t> long_;
};

}  // namespace morvik::core::authz
