#pragma once

// The user each signing key stands for, looked up once per record. The keys
// lie in the vault file, scattered: a tree of them reads one at every step
// down. Here a look-up reads the bucket of its key's leading bits, which
// holds one or two entries where keys spread as signing keys do, then the
// eight leading bytes kept beside each entry, and a key itself only where
// those match.

#include <cstdint>
#include <map>
#include <span>

#include "cord/compact.hpp"
#include "core/flat_lists.hpp"
#include "core/ids.hpp"

namespace morvik::core::validate {

class SignerIndex {
 public:
  // Holds pointers into `signers`, which outlives the index, and into the
  // buffers its keys lie in.
  explicit SignerIndex(const std::map<cord::CompactBytes, UserId>& signers);

  // The user who signs with `key`; null for a key of nobody.
  const UserId* find(const cord::CompactBytes& key) const;

 private:
  struct Entry {
    std::uint64_t prefix;
    std::span<const std::uint8_t> key;
    const UserId* user;
  };
  // In the keys' order, which is also their prefixes', in a bucket for each
  // value of the prefixes' first `bits_` bits. Keys chosen to share leading
  // bits fill one bucket, which is searched, not scanned.
  FlatLists<Entry> entries_;
  unsigned bits_ = 1;
};

}  // namespace morvik::core::validate
