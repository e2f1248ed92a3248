/*
 * Reduces a byte string to a big-endian eight-byte prefix for cheap ordering, and prints a hash's
 * bytes in decimal for error texts.
 */
#include "core/hash_value.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace morvik::core {

std::uint64_t bytes_prefix(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 8> first{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), first.size()), first.begin());
  std::uint64_t prefix = 0;
  // Bytes 01 02 give 0x0102000000000000: zero padding keeps shorter strings ordered.
  for (const std::uint8_t byte : first) prefix = (prefix << 8) | byte;
  return prefix;
}

std::string debug_string(const HashValue& hash) {
  std::string out = "HashValue([";
  for (std::size_t i = 0; i < hash.bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(hash.bytes[i]);
  }
  out += "])";
  return out;
}

}  // namespace morvik::core
