#pragma once

// The work a validation counts against its limits, taken on a test vault in
// the limits' own units: what refuses a vault is the work, not the time it
// took, so the margin an honest vault keeps is measured in work.

#include <cstddef>
#include <cstdint>

#include "support/core/vault_factory.hpp"

namespace morvik::testing {

struct WorkMeasure {
  std::uint64_t spent = 0;
  std::uint64_t limit = 0;
  // The part of the limit that grows with the vault, without the allowance
  // every vault has: the limit a vault would meet were it large enough for
  // that allowance not to matter.
  std::uint64_t growing_limit = 0;

  bool exceeded() const { return spent > limit; }
};

struct WorkMeasures {
  // Verified records, and those of users, groups, memberships and grants.
  std::size_t records = 0;
  std::size_t records_of_key_kinds = 0;
  // Every authorization question validating the vault against a fresh
  // ratchet asks, as the matching-work limit counts them.
  WorkMeasure matching;
  // Following the deletions through the authority rounds.
  WorkMeasure deletions;
  // The rounds of the state's first computation past their first round
  // and each key's first resolution after it, which any vault's rounds
  // take: what the rounds hold to the deletion work limit.
  WorkMeasure first_rounds;
  // The work of a vault past its limits is followed to a few times each
  // limit: the deletion pass stopped there, and its work is what it had
  // spent (the matching work shows as past that bound).
  bool deletions_stopped = false;
};

// Takes every record's signature as checked.
WorkMeasures measure_work(const TestVault& vault);

}  // namespace morvik::testing
