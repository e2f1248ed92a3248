#include "core/authz/secret_question.hpp"

#include <algorithm>

#include "core/authz/keyed_hash.hpp"

namespace morvik::core::authz {

std::uint64_t label_key_hash(const cord::CompactText& key) { return KeyedHash().byte('K').text(key).done(); }

std::uint64_t label_value_hash(const cord::CompactText& key, const cord::CompactText& value) {
  return KeyedHash().byte('V').text(key).text(value).done();
}

SecretQuestion::SecretQuestion(const SecretSelectorV1& secret)
    : secret_(&secret),
      ascending_(std::is_sorted(secret.labels->begin(), secret.labels->end(),
                                [](const SecretLabelV1& a, const SecretLabelV1& b) { return a.key < b.key; })) {}

std::optional<std::uint32_t> SecretQuestion::label(const cord::CompactText& key, std::uint64_t hash) const {
  const auto& labels = *secret_->labels;
  if (!hashed_) {
    hashed_ = true;
    keys_.reserve(labels.size());
    for (std::uint32_t i = 0; i < labels.size(); ++i) keys_.emplace_back(label_key_hash(labels[i].key), i);
    std::sort(keys_.begin(), keys_.end());
  }
  // The first label of the key, as the rules look at, among those whose
  // keys' hashes are equal.
  for (auto at = std::lower_bound(keys_.begin(), keys_.end(), std::pair{hash, std::uint32_t{0}});
       at != keys_.end() && at->first == hash; ++at) {
    if (labels[at->second].key == key) return at->second;
  }
  return std::nullopt;
}

std::uint64_t SecretQuestion::value_hash(std::uint32_t position) const {
  if (values_.empty()) values_.assign(secret_->labels->size(), 0);
  std::uint64_t& hash = values_[position];
  if (hash == 0) {
    const auto& label = (*secret_->labels)[position];
    hash = label_value_hash(label.key, label.value);
  }
  return hash;
}

}  // namespace morvik::core::authz
