#include "core/hash_value.hpp"

namespace morvik::core {

std::uint64_t hash_prefix(const HashValue& hash) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < hash.bytes.size() ? hash.bytes[i] : 0);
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
