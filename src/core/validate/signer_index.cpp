#include "core/validate/signer_index.hpp"

#include <algorithm>

#include "core/hash_value.hpp"

namespace morvik::core::validate {

SignerIndex::SignerIndex(const std::map<cord::CompactBytes, UserId>& signers) {
  entries_.reserve(signers.size());
  for (const auto& [key, user] : signers) entries_.push_back(Entry{bytes_prefix(key.units()), &key, &user});
}

const UserId* SignerIndex::find(const cord::CompactBytes& key) const {
  const std::uint64_t prefix = bytes_prefix(key.units());
  auto at = std::lower_bound(entries_.begin(), entries_.end(), prefix,
                             [](const Entry& entry, std::uint64_t wanted) { return entry.prefix < wanted; });
  for (; at != entries_.end() && at->prefix == prefix; ++at) {
    if (*at->key == key) return at->user;
  }
  return nullptr;
}

}  // namespace morvik::core::validate
