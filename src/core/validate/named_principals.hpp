#pragma once

// The root and every user and group the rounds' records name, numbered
// once for those who follow the rounds through deletions: the rounds'
// numbering (RoundPrincipals), the keys' principals and the root, carried
// on to the others. Those, which a round never finds live, follow in the
// order the records name them: deletions still reach them, and walks up
// their memberships still cost. Each record among the keys, and each
// deletion, comes with the numbers of its signer and of the principals its
// standing makes live or links, so that those who follow the rounds look
// no principal up again.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/validate/effective.hpp"
#include "core/validate/identifier_hash.hpp"
#include "core/validate/round_principals.hpp"

namespace morvik::core::validate {

class NamedPrincipals {
 public:
  using Number = RoundPrincipals::Number;
  static constexpr Number kNone = RoundPrincipals::kNone;

  NamedPrincipals(const EffectiveInputs& inputs, const RoundPrincipals& rounds,
                  std::span<const VerifiedRecord* const> deletions);
  NamedPrincipals(const NamedPrincipals&) = delete;
  NamedPrincipals& operator=(const NamedPrincipals&) = delete;

  std::size_t size() const { return keys_ + keyless_.size(); }
  Number root() const { return rounds_.root(); }
  // The numbering this one carries on.
  const RoundPrincipals& rounds() const { return rounds_; }
  bool is_group(Number n) const;
  // The principal's number, none for one no record names.
  Number find(const PrincipalRefV1& principal) const;
  // The key of a principal's user or group; the principal whose liveness a
  // user's or group's key decides.
  Number own_key(Number n) const { return n < keys_ ? n : kNone; }
  Number owner(std::uint32_t key) const { return key < keys_ ? key : kNone; }

  // Of a record among the keys, or one of the deletions: its signer.
  Number signer(const VerifiedRecord& record) const { return signers_[position(record)]; }
  // Of a record among the keys, the principals its standing makes live or
  // links: a user's or group's own, a membership's group and member, a
  // grant's grantee; none beyond those, and none for an ended membership
  // (whose group and member are numbered still).
  std::array<Number, 2> named(const VerifiedRecord& record) const { return named_[position(record)]; }

 private:
  std::size_t position(const VerifiedRecord& record) const {
    return static_cast<std::size_t>(&record - inputs_.records.data());
  }
  // The number of any principal, numbering it after the others when new.
  Number number(const PrincipalRefV1& principal);
  // Numbers what a record of the key names, by the key positions the
  // inputs found where they found one.
  void name_record(std::uint32_t key, const VerifiedRecord& record);

  const EffectiveInputs& inputs_;
  const RoundPrincipals& rounds_;
  std::size_t keys_;
  // The principals numbered after the keys, in number order.
  std::vector<PrincipalRefV1> keyless_;
  std::unordered_map<PrincipalRefV1, Number, PrincipalHash, PrincipalEqual> keyless_numbers_;
  std::vector<Number> signers_;
  std::vector<std::array<Number, 2>> named_;
};

}  // namespace morvik::core::validate
