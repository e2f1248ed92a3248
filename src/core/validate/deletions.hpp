#pragma once

// Which deletions of users, groups and grants take effect. A deletion counts
// when its signer holds the authority to make it, and authority depends on
// which deletions count: they are applied one at a time, lowest in
// last-writer-wins order first, the state recomputed after each. Here the
// authority rounds are kept from one deletion to the next and each deletion
// is followed through them, and deletions that cannot change whether any
// other one qualifies are followed together; the outcome is the one
// recomputing would give.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/validate/applied_deletions.hpp"
#include "core/validate/effective_computation.hpp"
#include "core/validate/state.hpp"
#include "core/validate/work_limit.hpp"

namespace morvik::core::validate {

struct ResolvedState {
  EffectiveState state;
  // Record hashes of the deletions applied, and the same in the order they
  // were applied.
  AppliedDeletions applied;
  std::vector<HashValue> order;
  // The deletions changed the authority rounds more than the work limit
  // allows: the state is the empty one, and the vault is refused.
  bool work_limit_exceeded = false;
  // The work of following the deletions, as the work limit measures it;
  // none is counted when they are not followed through the rounds.
  std::uint64_t work = 0;
};

// `work_limit`, when given, stands in for the deletion work limit of the
// vault's size.
ResolvedState resolve_effective_with_deletions(const SelectedRoot& root, const std::vector<VerifiedRecord>& records,
                                               const RollbackFloors& floors,
                                               std::optional<std::uint64_t> work_limit = std::nullopt);

// The deletions among the records, lowest in last-writer-wins order first:
// the order they are asked in.
std::vector<const VerifiedRecord*> deletions_in_lww_order(const std::vector<VerifiedRecord>& records);

// Whether the deletion qualifies in `state`: its signer holds the authority
// to make it.
bool may_delete(const EffectiveState& state, const VerifiedRecord& deletion);

}  // namespace morvik::core::validate
