#pragma once

// The users and groups the authority rounds follow, numbered once per
// resolution by the position of their key among the rounds' inputs, so
// that every computation of the rounds, and those who follow them through
// deletions, keep what they know of each in arrays instead of maps keyed by
// identifiers. The root, which stands whether or not it has a key, takes
// the number after the keys' when it has none.

#include <cstdint>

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
  // The number of a principal with a key; none for others, a root without
  // a key among them.
  Number keyed(const PrincipalRefV1& principal) const;
  // The key a user's or group's own record occupies.
  static RecordKey key_of(const PrincipalRefV1& principal);
  bool is_group(Number n) const { return n < keys_ && n >= groups_start_; }
  // The groups' numbers run from here to the end of the keys'.
  Number first_group() const { return static_cast<Number>(groups_start_); }
  Number end_of_groups() const { return static_cast<Number>(keys_); }
  // A live principal that a membership or grant names, from the position
  // `EffectiveInputs::named_keys` gives: without a key, only the root lives.
  Number live(std::uint32_t named_key) const { return named_key == EffectiveInputs::kNoKey ? root_ : named_key; }

 private:
  const EffectiveInputs& inputs_;
  std::size_t keys_;
  std::size_t groups_start_;
  Number root_;
  PrincipalRefV1 root_principal_;
};

}  // namespace morvik::core::validate
