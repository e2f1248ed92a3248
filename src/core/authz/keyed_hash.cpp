#include "core/authz/keyed_hash.hpp"

#include <sodium.h>

#include <cstring>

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

}  // namespace

std::uint64_t KeyedHash::done() {
  const std::uint8_t* bytes = long_.empty() ? short_.data() : long_.data();
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), bytes, size_, hash_key().data());
  size_ = 0;
  long_.clear();
  std::uint64_t value = 0;
  std::memcpy(&value, out.data(), sizeof value);
  return value;
}

KeyedHash& KeyedHash::append_long(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return *this;
  if (long_.empty()) long_.assign(short_.begin(), short_.begin() + static_cast<std::ptrdiff_t>(size_));
  long_.insert(long_.end(), bytes, bytes + count);
  size_ += count;
  return *this;
}

}  // namespace morvik::core::authz
