#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "cord/cord.hpp"

namespace morvik::core {

// A hash as bytes. The domain hash always yields 32 of them, but a decoded
// value keeps whatever length it was written with; callers that need 32
// check for themselves. Ordered bytewise, the shorter first on a common
// prefix.
struct HashValue {
  cord::CompactBytes bytes;

  static constexpr auto cord_fields() { return std::tuple{&HashValue::bytes}; }
  auto operator<=>(const HashValue&) const = default;
};

// The first eight bytes, big-endian, shorter bytes padded with zeros: byte
// strings in order have prefixes in the same order, or equal ones. Sorts and
// searches compare these, or their leading bits, before the bytes, which lie
// behind a pointer.
std::uint64_t bytes_prefix(std::span<const std::uint8_t> bytes);
inline std::uint64_t hash_prefix(const HashValue& hash) { return bytes_prefix(hash.bytes.units()); }

// "HashValue([1, 2, 255])": the form identifiers take in error texts.
std::string debug_string(const HashValue& hash);

}  // namespace morvik::core
