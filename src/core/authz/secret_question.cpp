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

std::optional<std::uint32_t> SecretQuestion::label(const cord::CompactText& key) const {
  const auto& labels = *secret_->labels;
  if (ascending_) {
    // The first of equal keys, as the rules look at.
    auto found = std::lower_bound(labels.begin(), labels.end(), key,
                                  [](const SecretLabelV1& l, const cord::CompactText& k) { return l.key < k; });
    if (found == labels.end() || found->key != key) return std::nullopt;
    return static_cast<std::uint32_t>(found - labels.begin());
  }
  if (!sorted_) {
    sorted_ = true;
    firsts_.resize(labels.size());
    for (std::uint32_t i = 0; i < firsts_.size(); ++i) firsts_[i] = i;
    // The rules look at the first label of a key only.
    auto by_key = [&](std::uint32_t a, std::uint32_t b) { return labels[a].key < labels[b].key; };
    std::stable_sort(firsts_.begin(), firsts_.end(), by_key);
    firsts_.erase(std::unique(firsts_.begin(), firsts_.end(),
                              [&](std::uint32_t a, std::uint32_t b) { return labels[a].key == labels[b].key; }),
                  firsts_.end());
  }
  auto found = std::lower_bound(firsts_.begin(), firsts_.end(), key,
                                [&](std::uint32_t l, const cord::CompactText& k) { return labels[l].key < k; });
  if (found == firsts_.end() || labels[*found].key != key) return std::nullopt;
  return *found;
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
