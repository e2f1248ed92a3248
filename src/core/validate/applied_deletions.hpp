#pragma once

// The record hashes of the deletions that apply: asked of every deletion
// that could compete in every round, and held as one ascending array rather
// than a tree node for each.

#include <algorithm>
#include <set>
#include <vector>

#include "core/hash_value.hpp"

namespace morvik::core::validate {

class AppliedDeletions {
 public:
  AppliedDeletions() = default;
  // Implicit, so that a caller hands over the set it holds.
  AppliedDeletions(const std::set<HashValue>& hashes) : hashes_(hashes.begin(), hashes.end()) {}
  // Distinct hashes in any order.
  explicit AppliedDeletions(std::vector<HashValue> hashes) : hashes_(std::move(hashes)) {
    std::sort(hashes_.begin(), hashes_.end());
  }

  bool contains(const HashValue& hash) const { return std::binary_search(hashes_.begin(), hashes_.end(), hash); }
  std::size_t size() const { return hashes_.size(); }
  bool empty() const { return hashes_.empty(); }
  auto begin() const { return hashes_.begin(); }
  auto end() const { return hashes_.end(); }

  bool operator==(const AppliedDeletions&) const = default;

 private:
  std::vector<HashValue> hashes_;
};

}  // namespace morvik::core::validate
