#pragma once

// The four-byte lengths, counts and indexes of the wire, read where they
// lie: one load and a byte swap rather than four loads and shifts, for the
// reads every decoded string and list makes.

#include <bit>
#include <cstdint>
#include <cstring>

namespace morvik::cord {

inline std::uint32_t load_be32(const std::uint8_t* at) noexcept {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return std::endian::native == std::endian::big ? value : std::byteswap(value);
}

}  // namespace morvik::cord
