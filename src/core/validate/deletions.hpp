#pragma once

// Which deletions of users, groups and grants take effect. A deletion counts
// when its signer holds the authority to make it, and authority depends on
// which deletions count: they are applied one at a time, lowest in
// last-writer-wins order first, the state recomputed after each; deletions
// that cannot change whether any other one qualifies are applied together,
// under one computation.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/validate/effective.hpp"
#include "core/validate/state.hpp"

namespace morvik::core::validate {

struct ResolvedState {
  EffectiveState state;
  // Record hashes of the deletions applied, and the same in the order they
  // were applied.
  std::set<HashValue> applied;
  std::vector<HashValue> order;
  // The deletions changed the authority rounds more than the work limit
  // allows: the state is the empty one, and the vault is refused.
  bool work_limit_exceeded = false;
  // The work of following the deletions, as the work limit measures it;
  // none is counted when they are not followed through the rounds.
  std::uint64_t work = 0;
};

// How the state follows an applied deletion. `AlongTrajectory` keeps the
// fixpoint's rounds and follows each deletion through them;
// `WhenNeeded` computes the state again after each deletion that can change
// whether another qualifies; `Recompute` computes it again from scratch
// every time, the plain way, which tests compare against.
enum class DeletionUpdate : std::uint8_t { AlongTrajectory, WhenNeeded, Recompute };

// How much work following applied deletions through the authority rounds
// may take before the vault is refused, for a vault whose users, groups,
// memberships and grants outside the floors come to `records` records.
// The work counts what the pass does, in every round of every step: each
// record of a key it resolves again (four, for the lookups that takes),
// each principal it compares and each group and membership record a walk
// reads, each record read to file what a signer's records ask, each
// question it asks and each grant the question weighs, each key and
// principal the batching of deletions visits, and what the rounds it
// computes again from nothing do, beyond the first such computation, which
// stands for the one every resolution ends with. Records that never take
// effect count like the rest. An honest history counts at most about seven
// a record, even when no two of its deletions can be applied together; one
// whose deletions keep switching much of the authority off and on reaches
// the limit after a bounded number of steps, within about two seconds at
// the largest vault.
constexpr std::uint64_t deletion_work_limit(std::size_t records) { return 64 * std::uint64_t{records} + (1u << 21); }

ResolvedState resolve_effective_with_deletions(const SelectedRoot& root, const std::vector<VerifiedRecord>& records,
                                               const RollbackFloors& floors,
                                               DeletionUpdate update = DeletionUpdate::AlongTrajectory,
                                               RoundUpdate rounds = RoundUpdate::WhenChanged,
                                               std::optional<std::uint64_t> work_limit = std::nullopt);

}  // namespace morvik::core::validate
