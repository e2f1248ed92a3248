#include "core/validate/round_principals.hpp"

#include <algorithm>

#include "core/overloaded.hpp"

namespace morvik::core::validate {

RoundPrincipals::RoundPrincipals(const EffectiveInputs& inputs, const UserId& root_user_id)
    : inputs_(inputs), keys_(inputs.liveness_readers_start), root_principal_(principal_ref::User{root_user_id}) {
  const auto& keys = inputs.keys;
  groups_start_ = static_cast<std::size_t>(
      std::find_if(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keys_),
                   [](const auto& key) { return std::holds_alternative<record_key::Group>(key.key()); }) -
      keys.begin());
  const record_key::User root_key{root_user_id};
  const auto users_end = keys.begin() + static_cast<std::ptrdiff_t>(groups_start_);
  const auto root = std::lower_bound(keys.begin(), users_end, root_key,
                                     [](const auto& key, const auto& root) { return key.key() < RecordKey(root); });
  root_ = root != users_end && root->key() == RecordKey(root_key) ? static_cast<Number>(root - keys.begin())
                                                                 : static_cast<Number>(keys_);
}

RecordKey RoundPrincipals::key_of(const PrincipalRefV1& principal) {
  return std::visit(Overloaded{[](const principal_ref::User& user) -> RecordKey { return record_key::User{user}; },
                               [](const principal_ref::Group& group) -> RecordKey { return record_key::Group{group}; }},
                    principal);
}

RoundPrincipals::Number RoundPrincipals::keyed(const PrincipalRefV1& principal) const {
  // The users' and groups' keys come first, in key order.
  const RecordKey wanted = key_of(principal);
  const auto begin = inputs_.keys.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(keys_);
  const auto at = std::lower_bound(begin, end, wanted, [](const auto& key, const RecordKey& k) { return key.key() < k; });
  return at != end && at->key() == wanted ? static_cast<Number>(at - begin) : kNone;
}

PrincipalRefV1 RoundPrincipals::principal(Number n) const {
  if (n == keys_) return root_principal_;
  const RecordKey& key = inputs_.keys[n].key();
  if (const auto* user = std::get_if<record_key::User>(&key)) return principal_ref::User{user->user_id};
  return principal_ref::Group{std::get<record_key::Group>(key).group_id};
}

}  // namespace morvik::core::validate
