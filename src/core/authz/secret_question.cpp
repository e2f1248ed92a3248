#include "core/authz/secret_question.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/authz/keyed_hash.hpp"

namespace morvik::core::authz {

std::uint64_t label_key_hash(const cord::CompactText& key) { return KeyedHash().byte('K').text(key).done(); }

std::uint64_t label_value_hash(const cord::CompactText& key, const cord::CompactText& value) {
  return KeyedHash::of_texts('V', key, value);
}

SecretQuestion::SecretQuestion(const SecretSelectorV1& secret)
    : secret_(&secret),
      ascending_(std::is_sorted(secret.labels->begin(), secret.labels->end(),
                                [](const SecretLabelV1& a, const SecretLabelV1& b) { return a.key < b.key; })) {}

std::optional<std::uint32_t> SecretQuestion::label(const cord::CompactText& key, std::uint64_t hash) const {
  // An index asks for the keys it holds, each text at one address, again at
  // every path it walks. The hash tells a key from another that took the
  // address of one asked before.
  Found& found = found_[hash % found_.size()];
  if (found.key != &key || found.hash != hash) found = {&key, hash, find(key, hash)};
  return found.position;
}

std::optional<std::uint32_t> SecretQuestion::find(const cord::CompactText& key, std::uint64_t hash) const {
  const auto& labels = *secret_->labels;
  // Labels in key order, as a canonical secret's are, are searched by key:
  // hashing every key costs more than the few keys a question asks for.
  if (ascending_) {
    const auto at = std::ranges::lower_bound(labels, key, {}, &SecretLabelV1::key);
    if (at == labels.end() || at->key != key) return std::nullopt;
    return static_cast<std::uint32_t>(at - labels.begin());
  }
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

namespace {

// The hashes of the labels that questions asked last carried, by position:
// a vault's secrets mostly carry the labels of the secret before them, and
// a label is hashed again only where its key or value differs from the one
// kept. Kept per thread, for the first labels of a secret, as copies of the
// texts, which hold no vault's buffer.
class LastLabels {
 public:
  std::uint64_t hash(std::uint32_t position, const cord::CompactText& key, const cord::CompactText& value) {
    if (position >= kKept) return label_value_hash(key, value);
    if (position >= labels_.size()) labels_.resize(position + 1);
    Label& last = labels_[position];
    if (!last.hashed || last.key != std::string_view(key) || last.value != std::string_view(value)) {
      last.hashed = false;
      last.key.assign(std::string_view(key));
      last.value.assign(std::string_view(value));
      last.hash = label_value_hash(key, value);
      last.hashed = true;
    }
    return last.hash;
  }

 private:
  static constexpr std::uint32_t kKept = 64;
  struct Label {
    std::string key;
    std::string value;
    std::uint64_t hash = 0;
    bool hashed = false;
  };
  std::vector<Label> labels_;
};

}  // namespace

std::uint64_t SecretQuestion::value_hash(std::uint32_t position) const {
  if (values_.empty()) values_.assign(secret_->labels->size(), 0);
  std::uint64_t& hash = values_[position];
  if (hash == 0) {
    thread_local LastLabels last;
    const auto& label = (*secret_->labels)[position];
    hash = last.hash(position, label.key, label.value);
  }
  return hash;
}

}  // namespace morvik::core::authz
