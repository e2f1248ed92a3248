#include "core/authz/secret_question.hpp"

#include <algorithm>

#include "core/authz/keyed_hash.hpp"

namespace morvik::core::authz {

std::uint64_t label_key_hash(const cord::CompactText& key) { return KeyedHash().byte('K').text(key).done(); }

std::uint64_t label_value_hash(std::uint64_t key, const cord::CompactText& value) {
  return KeyedHash().word(key).text(value).done();
}

SecretQuestion::SecretQuestion(const SecretSelectorV1& secret)
    : secret_(&secret),
      ascending_(std::is_sorted(secret.labels->begin(), secret.labels->end(),
                                [](const SecretLabelV1& a, const SecretLabelV1& b) { return a.key < b.key; })) {}

const SecretQuestion::Label* SecretQuestion::label(std::uint64_t key) const {
  if (!hashed_) {
    hashed_ = true;
    labels_.reserve(secret_->labels->size());
    for (const auto& label : *secret_->labels) {
      const std::uint64_t hash = label_key_hash(label.key);
      labels_.push_back({hash, label_value_hash(hash, label.value)});
    }
    // The rules look at the first label of a key only.
    auto by_key = [](const Label& a, const Label& b) { return a.key < b.key; };
    std::stable_sort(labels_.begin(), labels_.end(), by_key);
    labels_.erase(std::unique(labels_.begin(), labels_.end(), [](const Label& a, const Label& b) { return a.key == b.key; }),
                  labels_.end());
  }
  auto found = std::lower_bound(labels_.begin(), labels_.end(), key,
                                [](const Label& l, std::uint64_t k) { return l.key < k; });
  return found != labels_.end() && found->key == key ? &*found : nullptr;
}

}  // namespace morvik::core::authz
