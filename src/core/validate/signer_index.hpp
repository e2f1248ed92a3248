#pragma once

// The user each signing key stands for, looked up once per record. The keys
// lie in the vault file, scattered: a tree of them reads one at every step
// down. Here a search reads the eight leading bytes kept beside each entry,
// and a key itself only where those match.

#include <cstdint>
#include <map>
#include <vector>

#include "cord/compact.hpp"
#include "core/ids.hpp"

namespace morvik::core::validate {

class SignerIndex {
 public:
  // Holds pointers into `signers`, which outlives the index.
  explicit SignerIndex(const std::map<cord::CompactBytes, UserId>& signers);

  // The user who signs with `key`; null for a key of nobody.
  const UserId* find(const cord::CompactBytes& key) const;

 private:
  struct Entry {
    std::uint64_t prefix;
    const cord::CompactBytes* key;
    const UserId* user;
  };
  // In the keys' order, which is also their prefixes'.
  std::vector<Entry> entries_;
};

}  // namespace morvik::core::validate
