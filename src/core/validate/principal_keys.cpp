/*
 * Builds, for one computation, array indexes over the inputs' keys. Each record gets its signer's
 * number. Each principal number gets the grant keys naming it as grantee, the membership keys
 * naming it as group, and its owner's place in keys_signed_by and keys_reading_liveness.
 * number_signers runs first, then one pass over the membership and grant keys.
 */
#include "core/validate/principal_keys.hpp"

namespace morvik::core::validate {

PrincipalKeys::PrincipalKeys(const EffectiveInputs& inputs, const RoundPrincipals& principals)
    : inputs_(inputs), principals_(principals) {
  number_signers();

  // Per key, each principal its records name once: a key's records are few.
  using Entries = FlatLists<std::uint32_t>::Entries;
  Entries grantees(principals.size());
  Entries groups(principals.size());
  const auto& keys = inputs.keys;
  // Starts past the users' and groups' keys, so only membership and grant keys are walked;
  // ascending keys leave each list in key order.
  for (auto key = static_cast<std::uint32_t>(principals.end_of_groups()); key < keys.size(); ++key) {
    for (const auto* record : keys[key].records) {
      const auto named = inputs.named_keys(*record);
      if (std::holds_alternative<GrantRecordV1>(*record->body())) {
        // A grantee without a key lands on the root's number through live().
        grantees.add_new(principals.live(named[0]), key);
      } else if (std::holds_alternative<GroupMemberRecordV1>(*record->body()) && named[0] != EffectiveInputs::kNoKey) {
        // A membership naming a group without a key is skipped, since such a group has no number.
        groups.add_new(named[0], key);
      }
    }
  }
  grants_to_ = std::move(grantees).lists();
  memberships_of_ = std::move(groups).lists();
}

void PrincipalKeys::number_signers() {
  // The signers and the principals whose liveness is read, each in
  // principal order as the keys are: one walk beside the keys numbers them.
  const auto& keys = inputs_.keys;
  const Number end = principals_.end_of_groups();
  const PrincipalRefV1 root = principals_.principal(principals_.root());
  Number at = 0;
  auto number_of = [&](const PrincipalRefV1& principal) {
    const RecordKey wanted = RoundPrincipals::key_of(principal);
    while (at < end && keys[at].key() < wanted) ++at;
    if (at < end && keys[at].key() == wanted) return at;
    // Not found among the keys: a keyless root still gets its own number, and any other principal
    // gets none.
    return principal == root ? principals_.root() : RoundPrincipals::kNone;
  };
  signers_.assign(inputs_.records.size(), RoundPrincipals::kNone);
  signed_by_.assign(principals_.size(), EffectiveInputs::kNoOwner);
  const auto& signing = inputs_.keys_signed_by;
  for (std::size_t owner = 0; owner < signing.owners.size(); ++owner) {
    const UserId& signer = signing.owners[owner];
    const auto signed_keys = signing.keys[owner];
    const Number n = number_of(principal_ref::User{signer});
    if (n == RoundPrincipals::kNone) continue;
    signed_by_[n] = static_cast<std::uint32_t>(owner);
    // Only these records' chances read their signer's authority.
    for (auto key : signed_keys) {
      for (const auto* record : keys[key].records) {
        // The record's offset in inputs_.records is the index signer() reads back.
        if (record->signer == signer) signers_[static_cast<std::size_t>(record - inputs_.records.data())] = n;
      }
    }
  }
  // The second walk starts over from the first key.
  at = 0;
  reading_liveness_.assign(principals_.size(), EffectiveInputs::kNoOwner);
  const auto& reading = inputs_.keys_reading_liveness;
  for (std::size_t owner = 0; owner < reading.owners.size(); ++owner) {
    if (const Number n = number_of(reading.owners[owner]); n != RoundPrincipals::kNone) {
      reading_liveness_[n] = static_cast<std::uint32_t>(owner);
    }
  }
}

}  // namespace morvik::core::validate
