#include "core/authz/keyed_hash.hpp"

#include <sodium.h>

#include <cstring>
#include <string_view>

namespace morvik::core::authz {
namespace {

// One key for the life of the process, drawn at first use. Without a random
// source it stays zero, and only the resistance to collisions written on
// purpose is lost.
const std::array<unsigned char, crypto_shorthash_KEYBYTES>& hash_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> drawn{};
    if (sodium_init() >= 0) randombytes_buf(drawn.data(), drawn.size());
    return drawn;
  }();
  return key;
}

std::uint64_t keyed(const std::uint8_t* bytes, std::size_t size) {
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), bytes, size, hash_key().data());
  std::uint64_t value = 0;
  std::memcpy(&value, out.data(), sizeof value);
  return value;
}

// Copies a few bytes by moves of fixed sizes: copying a short text by
// memcpy of its size compiles to a string move whose start-up costs more
// than hashing the text.
[[gnu::always_inline]] inline std::uint8_t* copy_short(std::uint8_t* to, const char* from, std::size_t count) {
  for (; count >= 8; count -= 8, to += 8, from += 8) std::memcpy(to, from, 8);
  if (count & 4) {
    std::memcpy(to, from, 4);
    to += 4;
    from += 4;
  }
  if (count & 2) {
    std::memcpy(to, from, 2);
    to += 2;
    from += 2;
  }
  if (count & 1) *to++ = static_cast<std::uint8_t>(*from);
  return to;
}

}  // namespace

std::uint64_t KeyedHash::done() {
  const std::uint64_t value = keyed(long_.empty() ? short_.data() : long_.data(), size_);
  size_ = 0;
  long_.clear();
  return value;
}

std::uint64_t KeyedHash::of_texts(std::uint8_t tag, const cord::CompactText& first, const cord::CompactText& second) {
  const std::string_view a = first;
  const std::string_view b = second;
  // Lengths below 0x80 take one byte, as `length` writes them.
  constexpr std::size_t kRoom = 64;
  if (a.size() >= 0x80 || b.size() >= 0x80 || 3 + a.size() + b.size() > kRoom) {
    return KeyedHash().byte(tag).text(first).text(second).done();
  }
  std::array<std::uint8_t, kRoom> bytes;
  std::uint8_t* end = bytes.data();
  *end++ = tag;
  *end++ = static_cast<std::uint8_t>(a.size());
  end = copy_short(end, a.data(), a.size());
  *end++ = static_cast<std::uint8_t>(b.size());
  end = copy_short(end, b.data(), b.size());
  return keyed(bytes.data(), static_cast<std::size_t>(end - bytes.data()));
}

KeyedHash& KeyedHash::append_long(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return *this;
  if (long_.empty()) long_.assign(short_.begin(), short_.begin() + static_cast<std::ptrdiff_t>(size_));
  long_.insert(long_.end(), bytes, bytes + count);
  size_ += count;
  return *this;
}

}  // namespace morvik::core::authz
