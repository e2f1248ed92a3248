#pragma once

// A secret asked about, its labels hashed once for every index the question
// goes to (a signer's own, and those of the groups it reaches), rather than
// copied, sorted and hashed again by each. The indexes file keyspaces under
// the same hashes of the label keys and values they name.

#include <cstdint>
#include <vector>

#include "core/selectors.hpp"

namespace morvik::core::authz {

// The hash of a label key, and of a value on a key so hashed.
std::uint64_t label_key_hash(const cord::CompactText& key);
std::uint64_t label_value_hash(std::uint64_t key, const cord::CompactText& value);

// Borrows the secret, which must outlive it. Hashes at the first question
// that needs the labels; not to be shared between threads.
class SecretQuestion {
 public:
  struct Label {
    std::uint64_t key = 0;
    std::uint64_t value = 0;
  };

  explicit SecretQuestion(const SecretSelectorV1& secret);

  const SecretSelectorV1& secret() const { return *secret_; }
  bool labels_ascending() const { return ascending_; }
  // Its segments and labels, and one: how many key sets a question may
  // probe before it is charged for them.
  std::uint64_t size() const { return 1 + secret_->tuple.size() + secret_->labels->size(); }
  // The first label on the key hashed `key`, if the secret has one.
  const Label* label(std::uint64_t key) const;

 private:
  const SecretSelectorV1* secret_;
  bool ascending_;
  // The first label of each key, ascending by key hash; made when first
  // asked.
  mutable std::vector<Label> labels_;
  mutable bool hashed_ = false;
};

}  // namespace morvik::core::authz
