#pragma once

// A keyed 64-bit hash of short inputs, for indexes whose keys a vault's
// writers choose: the key is drawn at random for the life of the process,
// so a vault cannot be written to make keys collide. Where what a hash finds
// is confirmed, a collision costs only time; where it is not, as for the
// paths of path_tree.hpp, the rare chance collision can wrongly deny, never
// wrongly allow.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cord/cord.hpp"

namespace morvik::core::authz {

// Gathers one hash input: in place while short, as most are, so that a
// question allocates for its path rather than for each hash. Gathering is
// inline: an index hashes every label value a vault lists, and the calls
// around a short input had cost more than hashing it.
class KeyedHash {
 public:
  KeyedHash& byte(std::uint8_t value) { return append(&value, 1); }
  // Eight bytes, least significant first.
  KeyedHash& word(std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    std::uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    return append(bytes, sizeof value);
  }
  // Length first, so that consecutive texts cannot run into each other.
  KeyedHash& text(const cord::CompactText& value) {
    length(value.size());
    return append(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  }
  // The same for bytes.
  KeyedHash& bytes(const cord::CompactBytes& value) {
    length(value.size());
    return append(value.data(), value.size());
  }
  // The hash of what was gathered; gathering starts again.
  std::uint64_t done();

  // The hash of `byte(tag).text(first).text(second)`, gathered on the stack
  // in one pass when short: indexes take it of every label value a vault
  // lists, and gathering piece by piece had cost nearly what hashing does.
  static std::uint64_t of_texts(std::uint8_t tag, const cord::CompactText& first, const cord::CompactText& second);

 private:
  // Seven bits a byte, lowest first, the high bit set on all but the last:
  // no length's bytes begin another's, and the lengths of labels and path
  // segments take one byte, which keeps most inputs within fewer of the
  // hash's eight-byte blocks.
  KeyedHash& length(std::size_t size) {
    std::uint8_t bytes[10];
    std::size_t count = 0;
    for (; size >= 0x80; size >>= 7) bytes[count++] = static_cast<std::uint8_t>(size | 0x80);
    bytes[count++] = static_cast<std::uint8_t>(size);
    return append(bytes, count);
  }
  KeyedHash& append(const std::uint8_t* bytes, std::size_t count) {
    if (long_.empty() && size_ + count <= short_.size()) {
      if (count != 0) std::memcpy(short_.data() + size_, bytes, count);
      size_ += count;
      return *this;
    }
    return append_long(bytes, count);
  }
  KeyedHash& append_long(const std::uint8_t* bytes, std::size_t count);

  std::array<std::uint8_t, 64> short_{};
  std::size_t size_ = 0;
  std::vector<std::uint8_t> long_;
};

}  // namespace morvik::core::authz
