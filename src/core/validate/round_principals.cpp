#include "core/validate/round_principals.hpp"

#include <algorithm>

namespace morvik::core::validate {

RoundPrincipals::RoundPrincipals(const EffectiveInputs& inputs, const UserId& root_user_id)
    : inputs_(inputs), keys_(inputs.liveness_readers_start), root_principal_(principal_ref::User{root_user_id}) {
  const auto& keys = inputs.keys;
  groups_start_ = static_cast<std::size_t>(
      std::find_if(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys_),
                   [](const auto& key) { return std::holds_alternative<record_key::Group>(*key.key); }) -
      keys.begin());
  const record_key::User root_key{root_user_id};
  const auto users_end = keys.begin() + static_cast<std::ptrdiff_t>(groups_start_);
  const auto root = std::lower_bound(keys.begin(), users_end, root_key,
                                     [](const auto& key, const auto& root) { return *key.key < RecordKey(root); });
  root_ = root != users_end && *root->key == RecordKey(root_key) ? static_cast<Number>(root - keys.begin())
                                                                 : static_cast<Number>(keys_);
  number_signers();

  // Per key, each principal its records name once: a key's records are few.
  std::vector<std::pair<Number, std::uint32_t>> grantees;
  std::vector<std::pair<Number, std::uint32_t>> groups;
  auto name = [](std::vector<std::pair<Number, std::uint32_t>>& named, Number n, std::uint32_t key) {
    for (auto at = named.rbegin(); at != named.rend() && at->second == key; ++at) {
      if (at->first == n) return;
    }
    named.emplace_back(n, key);
  };
  for (auto key = static_cast<std::uint32_t>(keys_); key < keys.size(); ++key) {
    for (const auto* record : keys[key].records) {
      const auto named = inputs.named_keys(*record);
      if (std::holds_alternative<GrantRecordV1>(*record->body)) {
        name(grantees, live(named[0]), key);
      } else if (std::holds_alternative<GroupMemberRecordV1>(*record->body) && named[0] != EffectiveInputs::kNoKey) {
        name(groups, named[0], key);
      }
    }
  }
  grants_to_ = FlatLists<std::uint32_t>::of_entries(size(), grantees);
  memberships_of_ = FlatLists<std::uint32_t>::of_entries(size(), groups);
}

void RoundPrincipals::number_signers() {
  // The signers and the principals whose liveness is read, each in
  // principal order as the keys are: one walk beside the keys numbers them.
  const auto& keys = inputs_.keys;
  Number at = 0;
  auto number_of = [&](const PrincipalRefV1& principal) {
    while (at < keys_ && compare(at, principal) < 0) ++at;
    if (at < keys_ && compare(at, principal) == 0) return at;
    return principal == root_principal_ ? root_ : kNone;
  };
  signers_.assign(inputs_.records.size(), kNone);
  signed_by_.assign(size(), {});
  for (const auto& [signer, signed_keys] : inputs_.keys_signed_by) {
    const Number n = number_of(principal_ref::User{signer});
    if (n == kNone) continue;
    signed_by_[n] = signed_keys;
    // Only these records' chances read their signer's authority.
    for (auto key : signed_keys) {
      for (const auto* record : keys[key].records) {
        if (record->signer == signer) signers_[static_cast<std::size_t>(record - inputs_.records.data())] = n;
      }
    }
  }
  at = 0;
  reading_liveness_.assign(size(), {});
  for (const auto& [principal, reading] : inputs_.keys_reading_liveness) {
    if (const Number n = number_of(principal); n != kNone) reading_liveness_[n] = reading;
  }
}

std::weak_ordering RoundPrincipals::compare(Number at, const PrincipalRefV1& principal) const {
  const RecordKey& key = *inputs_.keys[at].key;
  if (const auto* user = std::get_if<record_key::User>(&key)) {
    const auto* other = std::get_if<principal_ref::User>(&principal);
    return other ? std::weak_ordering(user->user_id <=> *other) : std::weak_ordering::less;
  }
  const auto* other = std::get_if<principal_ref::Group>(&principal);
  return other ? std::weak_ordering(std::get<record_key::Group>(key).group_id <=> *other)
               : std::weak_ordering::greater;
}

PrincipalRefV1 RoundPrincipals::principal(Number n) const {
  if (n == keys_) return root_principal_;
  const RecordKey& key = *inputs_.keys[n].key;
  if (const auto* user = std::get_if<record_key::User>(&key)) return principal_ref::User{user->user_id};
  return principal_ref::Group{std::get<record_key::Group>(key).group_id};
}

}  // namespace morvik::core::validate
