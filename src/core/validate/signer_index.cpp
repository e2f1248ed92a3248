/*
 * Maps a signing key to its user through buckets picked by the top `bits_` bits of the key's
 * 64-bit prefix: the constructor files each key with its prefix and bytes, and `find`
 * binary-searches its bucket by prefix, then compares full bytes only among entries whose prefixes
 * are equal.
 */
#include "core/validate/signer_index.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "core/hash_value.hpp"

namespace morvik::core::validate {

SignerIndex::SignerIndex(const std::map<cord::CompactBytes, UserId>& signers)
    // About as many buckets as keys.
    : bits_(std::clamp(static_cast<unsigned>(std::bit_width(signers.size())), 1u, 24u)) {
  std::vector<Entry> entries;
  entries.reserve(signers.size());
  for (const auto& [key, user] : signers) entries.push_back(Entry{bytes_prefix(key.units()), key.units(), &user});
  entries_ = {std::move(entries), std::size_t{1} << bits_,
              [bits = bits_](const Entry& entry) { return static_cast<std::size_t>(entry.prefix >> (64 - bits)); }};
}

const UserId* SignerIndex::find(const cord::CompactBytes& key) const {
  const std::uint64_t prefix = bytes_prefix(key.units());
  const auto bucket = entries_[static_cast<std::size_t>(prefix >> (64 - bits_))];
  auto at = std::ranges::lower_bound(bucket, prefix, {}, &Entry::prefix);
  for (; at != bucket.end() && at->prefix == prefix; ++at) {
    if (std::ranges::equal(at->key, key.units())) return at->user;
  }
  return nullptr;
}

}  // namespace morvik::core::validate
