/*
 * Numbers the principals a resolution's records name, keeping the rounds' numbers for keyed ones
 * and appending the rest in the order first met. The constructor numbers the root, then each key's
 * records, then the deletions, filling two tables indexed by a record's position in
 * inputs.records, so every record handed in, deletions included, must lie in that vector.
 */
#include "core/validate/named_principals.hpp"

namespace morvik::core::validate {

NamedPrincipals::NamedPrincipals(const EffectiveInputs& inputs, const RoundPrincipals& rounds,
                                 std::span<const VerifiedRecord* const> deletions)
    : inputs_(inputs), rounds_(rounds), keys_(rounds.end_of_groups()) {
  const auto& keys = inputs.keys;
  // A root without a key is the first after the keys, as in the rounds.
  number(rounds.principal(rounds.root()));
  signers_.assign(inputs.records.size(), kNone);
  named_.assign(inputs.records.size(), {kNone, kNone});
  // Most records of a key, and of the keys in a row, share their signer.
  const UserId* signer = nullptr;
  Number signer_number = kNone;
  for (std::uint32_t key = 0; key < keys.size(); ++key) {
    for (const auto* record : keys[key].records) {
      // Signers are compared by value, so a run of records by one user costs a single number()
      // call.
      if (!signer || *signer != record->signer) {
        signer = &record->signer;
        signer_number = number(principal_ref::User{*signer});
      }
      signers_[position(*record)] = signer_number;
      name_record(key, *record);
    }
  }
  // This runs after every key's records, so a principal first met as a deletion's signer is
  // numbered after all those the key records name.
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
    // A position the inputs found is used as it is; kNoKey falls back to numbering the principal.
    return named_key != EffectiveInputs::kNoKey ? named_key : number(principal);
  };
  if (const auto* membership = std::get_if<GroupMemberRecordV1>(record.body())) {
    named_[at] = {named(found[0], principal_ref::Group{membership->group_id}), named(found[1], membership->member)};
  } else if (const auto* ended = std::get_if<GroupMemberDeletedRecordV1>(record.body())) {
    number(principal_ref::Group{ended->group_id});
    number(ended->member);
  } else if (const auto* grant = std::get_if<GrantRecordV1>(record.body())) {
    named_[at] = {named(found[0], grant->grantee), kNone};
  }
}

bool NamedPrincipals::is_group(Number n) const {
  // Past keys_, n indexes keyless_ from zero: with keys_ at 5, number 7 is keyless_[2].
  if (n < keys_) return rounds_.is_group(n);
  return std::holds_alternative<principal_ref::Group>(keyless_[n - keys_]);
}

NamedPrincipals::Number NamedPrincipals::find(const PrincipalRefV1& principal) const {
  if (const Number n = rounds_.keyed(principal); n != kNone) return n;
  const auto found = keyless_numbers_.find(principal);
  return found == keyless_numbers_.end() ? kNone : found->second;
}

NamedPrincipals::Number NamedPrincipals::number(const PrincipalRefV1& principal) {
  if (const Number n = rounds_.keyed(principal); n != kNone) return n;
  // The candidate is size() before the push, the next free number; try_emplace keeps a known
  // principal's number, so each is numbered once.
  const auto [at, added] = keyless_numbers_.try_emplace(principal, static_cast<Number>(size()));
  if (added) keyless_.push_back(principal);
  return at->second;
}

}  // namespace morvik::core::validate
