#pragma once

// What one computation of the rounds asks about each numbered principal:
// the keys that read it, and the signer each record's chance reads. Made
// for a computation and dropped with it, while the numbering it stands on
// serves the whole resolution.

#include <cstdint>
#include <span>
#include <vector>

#include "core/flat_lists.hpp"
#include "core/validate/effective.hpp"
#include "core/validate/round_principals.hpp"

namespace morvik::core::validate {

class PrincipalKeys {
 public:
  using Number = RoundPrincipals::Number;

  PrincipalKeys(const EffectiveInputs& inputs, const RoundPrincipals& principals);

  // The signer of a record among the inputs' keys; none for a user who has
  // no key and is not the root.
  Number signer(const VerifiedRecord& record) const {
    return signers_[static_cast<std::size_t>(&record - inputs_.records.data())];
  }
  // In key order: the grant keys with a record naming `n` as grantee, and
  // the membership keys with a record naming group `n`.
  std::span<const std::uint32_t> grants_to(Number n) const { return grants_to_[n]; }
  std::span<const std::uint32_t> memberships_of(Number n) const { return memberships_of_[n]; }
  // The keys with a record whose chance reads `n`'s authority, and those
  // with one whose chance reads whether `n` is live.
  std::span<const std::uint32_t> signed_by(Number n) const { return inputs_.keys_signed_by.of(signed_by_[n]); }
  std::span<const std::uint32_t> reading_liveness(Number n) const {
    return inputs_.keys_reading_liveness.of(reading_liveness_[n]);
  }

 private:
  // Numbers the signers of the records whose chance reads their authority,
  // and finds the keys each number's authority and liveness are read by.
  void number_signers();

  const EffectiveInputs& inputs_;
  const RoundPrincipals& principals_;
  std::vector<Number> signers_;
  FlatLists<std::uint32_t> grants_to_;
  FlatLists<std::uint32_t> memberships_of_;
  // Per number, its owner's place in the inputs' keys_signed_by and
  // keys_reading_liveness.
  std::vector<std::uint32_t> signed_by_;
  std::vector<std::uint32_t> reading_liveness_;
};

}  // namespace morvik::core::validate
