#pragma once

// The users and groups the authority rounds follow, numbered once by the
// position of their key among the rounds' inputs, so that the rounds keep
// what they know of each in arrays instead of maps keyed by identifiers.
// The root, which stands whether or not it has a key, takes the number
// after the keys' when it has none. Each number comes with the keys the
// rounds ask about it: the grants naming it as grantee, the memberships
// naming it as group, and the keys reading its authority or its liveness.

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "core/flat_lists.hpp"
#include "core/validate/effective.hpp"

namespace morvik::core::validate {

class RoundPrincipals {
 public:
  using Number = std::uint32_t;
  static constexpr Number kNone = UINT32_MAX;

  RoundPrincipals(const EffectiveInputs& inputs, const UserId& root_user_id);

  // Numbers run from 0 to size(), in principal order but for the root's
  // own number when it has no key.
  std::size_t size() const { return keys_ + 1; }
  Number root() const { return root_; }
  PrincipalRefV1 principal(Number n) const;
  bool is_group(Number n) const { return n < keys_ && n >= groups_start_; }
  // The groups' numbers run from here to the end of the keys'.
  Number first_group() const { return static_cast<Number>(groups_start_); }
  Number end_of_groups() const { return static_cast<Number>(keys_); }
  // A live principal that a membership or grant names, from the position
  // `EffectiveInputs::named_keys` gives: without a key, only the root lives.
  Number live(std::uint32_t named_key) const { return named_key == EffectiveInputs::kNoKey ? root_ : named_key; }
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
  std::span<const std::uint32_t> signed_by(Number n) const { return signed_by_[n]; }
  std::span<const std::uint32_t> reading_liveness(Number n) const { return reading_liveness_[n]; }

 private:
  // Numbers the signers of the records whose chance reads their authority,
  // and finds the keys each number's authority and liveness are read by.
  void number_signers();
  // How the principal of the key at `at` orders against `principal`.
  std::weak_ordering compare(Number at, const PrincipalRefV1& principal) const;

  const EffectiveInputs& inputs_;
  std::size_t keys_;
  std::size_t groups_start_;
  Number root_;
  PrincipalRefV1 root_principal_;
  std::vector<Number> signers_;
  FlatLists<std::uint32_t> grants_to_;
  FlatLists<std::uint32_t> memberships_of_;
  std::vector<std::span<const std::uint32_t>> signed_by_;
  std::vector<std::span<const std::uint32_t>> reading_liveness_;
};

}  // namespace morvik::core::validate
