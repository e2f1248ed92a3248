/*
 * Numbers users and groups by their key's position among the inputs' leading user and group keys,
 * with one extra number for a keyless root. Lookup goes by binary search from principal to number,
 * and by reading the key from number to principal.
 */
#include "core/validate/round_principals.hpp"

#include "core/overloaded.hpp"

namespace morvik::core::validate {

RoundPrincipals::RoundPrincipals(const EffectiveInputs& inputs, const UserId& root_user_id)
    : inputs_(inputs), keys_(inputs.liveness_readers_start), root_principal_(principal_ref::User{root_user_id}) {
  const auto& keys = inputs.keys;
  // User keys precede group keys, so the first group key marks where groups begin; with no group
  // this ends at keys_.
  groups_start_ = 0;
  while (groups_start_ < keys_ && !std::holds_alternative<record_key::Group>(keys[groups_start_].key())) {
    ++groups_start_;
  }
  const RecordKey root_key = record_key::User{root_user_id};
  const std::size_t root = keys.lower_bound(groups_start_, root_key);
  // For example, with user keys at 0 and 1 and a group key at 2, a root with no key gets 3.
  root_ = static_cast<Number>(root < groups_start_ && keys[root].key() == root_key ? root : keys_);
}

RecordKey RoundPrincipals::key_of(const PrincipalRefV1& principal) {
  return std::visit(Overloaded{[](const principal_ref::User& user) -> RecordKey { return record_key::User{user}; },
                               [](const principal_ref::Group& group) -> RecordKey { return record_key::Group{group}; }},
                    principal);
}

RoundPrincipals::Number RoundPrincipals::keyed(const PrincipalRefV1& principal) const {
  // The users' and groups' keys come first, in key order.
  const RecordKey wanted = key_of(principal);
  const std::size_t at = inputs_.keys.lower_bound(keys_, wanted);
  return at < keys_ && inputs_.keys[at].key() == wanted ? static_cast<Number>(at) : kNone;
}

PrincipalRefV1 RoundPrincipals::principal(Number n) const {
  // keys_ is no key's position; it is the number a keyless root takes.
  if (n == keys_) return root_principal_;
  const RecordKey& key = inputs_.keys[n].key();
  if (const auto* user = std::get_if<record_key::User>(&key)) return principal_ref::User{user->user_id};
  return principal_ref::Group{std::get<record_key::Group>(key).group_id};
}

}  // namespace morvik::core::validate
