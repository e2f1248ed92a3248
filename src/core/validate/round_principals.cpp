#include "core/validate/round_principals.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/validate/identifier_hash.hpp"

namespace morvik::core::validate {
namespace {

using Numbers = std::unordered_map<PrincipalRefV1, RoundPrincipals::Number, PrincipalHash, PrincipalEqual>;

RoundPrincipals::Number number_in(const Numbers& numbers, const auto& principal) {
  const auto found = numbers.find(principal);
  return found == numbers.end() ? RoundPrincipals::kNone : found->second;
}

}  // namespace

RoundPrincipals::RoundPrincipals(const EffectiveInputs& inputs, const UserId& root_user_id)
    : inputs_(inputs), keys_(inputs.liveness_readers_start), root_principal_(principal_ref::User{root_user_id}) {
  const auto& keys = inputs.keys;
  groups_start_ = static_cast<std::size_t>(
      std::find_if(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys_),
                   [](const auto& key) { return std::holds_alternative<record_key::Group>(*key.key); }) -
      keys.begin());
  number_signers(root_user_id);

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
  grants_to_ = lists_of(size(), grantees);
  memberships_of_ = lists_of(size(), groups);
}

void RoundPrincipals::number_signers(const UserId& root_user_id) {
  const auto& keys = inputs_.keys;
  Numbers numbers;
  numbers.reserve(keys_ + 1);
  for (Number n = 0; n < keys_; ++n) {
    if (const auto* user = std::get_if<record_key::User>(keys[n].key)) {
      numbers.emplace(principal_ref::User{user->user_id}, n);
    } else {
      numbers.emplace(principal_ref::Group{std::get<record_key::Group>(*keys[n].key).group_id}, n);
    }
  }
  root_ = static_cast<Number>(numbers.try_emplace(principal_ref::User{root_user_id}, keys_).first->second);

  signers_.assign(inputs_.records.size(), kNone);
  for (const auto& key : keys) {
    for (const auto* record : key.records) {
      signers_[static_cast<std::size_t>(record - inputs_.records.data())] = number_in(numbers, record->signer);
    }
  }
  signed_by_.assign(size(), {});
  for (const auto& [signer, signed_keys] : inputs_.keys_signed_by) {
    if (const Number n = number_in(numbers, signer); n != kNone) signed_by_[n] = signed_keys;
  }
  reading_liveness_.assign(size(), {});
  for (const auto& [principal, reading] : inputs_.keys_reading_liveness) {
    if (const Number n = number_in(numbers, principal); n != kNone) reading_liveness_[n] = reading;
  }
}

RoundPrincipals::Lists RoundPrincipals::lists_of(std::size_t count,
                                                 const std::vector<std::pair<Number, std::uint32_t>>& named) {
  Lists lists;
  lists.first.assign(count + 1, 0);
  for (const auto& [n, key] : named) ++lists.first[n + 1];
  for (std::size_t n = 0; n < count; ++n) lists.first[n + 1] += lists.first[n];
  lists.keys.resize(named.size());
  std::vector<std::uint32_t> next(lists.first.begin(), lists.first.end() - 1);
  for (const auto& [n, key] : named) lists.keys[next[n]++] = key;
  return lists;
}

PrincipalRefV1 RoundPrincipals::principal(Number n) const {
  if (n == keys_) return root_principal_;
  const RecordKey& key = *inputs_.keys[n].key;
  if (const auto* user = std::get_if<record_key::User>(&key)) return principal_ref::User{user->user_id};
  return principal_ref::Group{std::get<record_key::Group>(key).group_id};
}

}  // namespace morvik::core::validate
