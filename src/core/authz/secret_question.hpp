#pragma once

// A secret asked about, its labels looked up and hashed once for every index
// the question goes to (a signer's own, and those of the groups it reaches),
// rather than copied, sorted and hashed again by each. The indexes file
// keyspaces under the same hashes of the label values they require.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/selectors.hpp"

namespace morvik::core::authz {

// The hash of a label key, and of a value on a key.
std::uint64_t label_key_hash(const cord::CompactText& key);
std::uint64_t label_value_hash(const cord::CompactText& key, const cord::CompactText& value);

// Borrows the secret, which must outlive it. Finds a label by its key
// (searching labels in key order, else by hashes of their keys taken at the
// first look-up) and hashes each value when a probe first needs it; not to
// be shared between threads.
class SecretQuestion {
 public:
  explicit SecretQuestion(const SecretSelectorV1& secret);

  const SecretSelectorV1& secret() const { return *secret_; }
  bool labels_ascending() const { return ascending_; }
  // Its segments and labels, and one: what a question may probe, twice
  // over, before it is charged for it.
  std::uint64_t size() const { return 1 + secret_->tuple.size() + secret_->labels->size(); }
  // The position of the secret's first label on `key`, hashed `hash` by
  // `label_key_hash`, if it has one.
  std::optional<std::uint32_t> label(const cord::CompactText& key, std::uint64_t hash) const;
  // The hash of the value of the label at `position`.
  std::uint64_t value_hash(std::uint32_t position) const;

 private:
  std::optional<std::uint32_t> find(const cord::CompactText& key, std::uint64_t hash) const;

  const SecretSelectorV1* secret_;
  bool ascending_;
  // The last answers, by the address of the key asked and its hash.
  struct Found {
    const cord::CompactText* key = nullptr;
    std::uint64_t hash = 0;
    std::optional<std::uint32_t> position;
  };
  mutable std::array<Found, 16> found_{};
  // For labels out of key order: per label, the hash of its key and its
  // position, ascending by hash and among equal hashes by position; made
  // when first asked, so that each look-up compares words rather than texts.
  mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> keys_;
  mutable bool hashed_ = false;
  // Per label, its value's hash once asked, else zero (a hash that is zero
  // is only computed again).
  mutable std::vector<std::uint64_t> values_;
};

}  // namespace morvik::core::authz
