#pragma once

// The record hashes of the deletions that apply: asked of every deletion
// that could compete in every round, and held as one ascending array rather
// than a tree node for each. Each hash's prefix lies beside it in an array
// of its own, which a look-up searches: the hashes' bytes, each behind a
// pointer, are read only where a prefix matches.

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "core/hash_value.hpp"

namespace morvik::core::validate {

class AppliedDeletions {
 public:
  AppliedDeletions() = default;
  // Implicit, so that a caller hands over the set it holds.
  AppliedDeletions(const std::set<HashValue>& hashes) : hashes_(hashes.begin(), hashes.end()) { take_prefixes(); }
  // Distinct hashes in any order.
  explicit AppliedDeletions(std::vector<HashValue> hashes) : hashes_(std::move(hashes)) {
    std::sort(hashes_.begin(), hashes_.end());
    take_prefixes();
  }

  bool contains(const HashValue& hash) const {
    const std::uint64_t prefix = hash_prefix(hash);
    for (auto at = std::lower_bound(prefixes_.begin(), prefixes_.end(), prefix); at != prefixes_.end() && *at == prefix;
         ++at) {
      if (hashes_[static_cast<std::size_t>(at - prefixes_.begin())] == hash) return true;
    }
    return false;
  }

  bool operator==(const AppliedDeletions& other) const { return hashes_ == other.hashes_; }

 private:
  void take_prefixes() {
    prefixes_.reserve(hashes_.size());
    for (const HashValue& hash : hashes_) prefixes_.push_back(hash_prefix(hash));
  }

  std::vector<HashValue> hashes_;
  // hash_prefix of each of `hashes_`, at the same place.
  std::vector<std::uint64_t> prefixes_;
};

}  // namespace morvik::core::validate
