#include "core/validate/named_principals.hpp"

#include <algorithm>

namespace morvik::core::validate {

NamedPrincipals::NamedPrincipals(const EffectiveInputs& inputs, const UserId& root_user_id,
                                 std::span<const VerifiedRecord* const> deletions)
    : inputs_(inputs), keys_(inputs.liveness_readers_start), root_principal_(principal_ref::User{root_user_id}) {
  const auto& keys = inputs.keys;
  groups_start_ = static_cast<std::size_t>(
      std::find_if(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys_),
                   [](const auto& key) { return std::holds_alternative<record_key::Group>(*key.key); }) -
      keys.begin());
  root_ = number(root_principal_);
  signers_.assign(inputs.records.size(), kNone);
  named_.assign(inputs.records.size(), {kNone, kNone});
  // Most records of a key, and of the keys in a row, share their signer.
  const UserId* signer = nullptr;
  Number signer_number = kNone;
  for (std::uint32_t key = 0; key < keys.size(); ++key) {
    for (const auto* record : keys[key].records) {
      if (!signer || *signer != record->signer) {
        signer = &record->signer;
        signer_number = number(principal_ref::User{*signer});
      }
      signers_[position(*record)] = signer_number;
      name_record(key, *record);
    }
  }
  for (const auto* deletion : deletions) signers_[position(*deletion)] = number(principal_ref::User{deletion->signer});
}

void NamedPrincipals::name_record(std::uint32_t key, const VerifiedRecord& record) {
  const std::size_t at = position(record);
  // A user's or group's record names the principal of its key.
  if (key < keys_) {
    named_[at] = {key, kNone};
    return;
  }
  const auto found = inputs_.named_keys(record);
  auto named = [&](std::uint32_t named_key, const PrincipalRefV1& principal) {
    return named_key != EffectiveInputs::kNoKey ? named_key : number(principal);
  };
  if (const auto* membership = std::get_if<GroupMemberRecordV1>(record.body)) {
    named_[at] = {named(found[0], principal_ref::Group{membership->group_id}), named(found[1], membership->member)};
  } else if (const auto* ended = std::get_if<GroupMemberDeletedRecordV1>(record.body)) {
    number(principal_ref::Group{ended->group_id});
    number(ended->member);
  } else if (const auto* grant = std::get_if<GrantRecordV1>(record.body)) {
    named_[at] = {named(found[0], grant->grantee), kNone};
  }
}

bool NamedPrincipals::is_group(Number n) const {
  if (n < keys_) return n >= groups_start_;
  return std::holds_alternative<principal_ref::Group>(keyless_[n - keys_]);
}

NamedPrincipals::Number NamedPrincipals::find(const PrincipalRefV1& principal) const {
  if (const Number n = keyed(principal); n != kNone) return n;
  const auto found = keyless_numbers_.find(principal);
  return found == keyless_numbers_.end() ? kNone : found->second;
}

NamedPrincipals::Number NamedPrincipals::keyed(const PrincipalRefV1& principal) const {
  // Users' keys, then groups', each part in key order.
  const auto& keys = inputs_.keys;
  auto search = [&](std::size_t from, std::size_t to, const RecordKey& wanted) {
    const auto begin = keys.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(to);
    const auto at = std::lower_bound(begin, end, wanted, [](const auto& key, const RecordKey& k) { return *key.key < k; });
    return at != end && *at->key == wanted ? static_cast<Number>(at - keys.begin()) : kNone;
  };
  if (const auto* user = std::get_if<principal_ref::User>(&principal)) {
    return search(0, groups_start_, record_key::User{*user});
  }
  return search(groups_start_, keys_, record_key::Group{std::get<principal_ref::Group>(principal)});
}

NamedPrincipals::Number NamedPrincipals::number(const PrincipalRefV1& principal) {
  if (const Number n = keyed(principal); n != kNone) return n;
  const auto [at, added] = keyless_numbers_.try_emplace(principal, static_cast<Number>(size()));
  if (added) keyless_.push_back(principal);
  return at->second;
}

}  // namespace morvik::core::validate
