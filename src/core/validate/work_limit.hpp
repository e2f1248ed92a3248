#pragma once

// The work a validation may take in the authority rounds and in following
// deletions through them, counted in lookups so that the limit holds
// whatever the machine.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace morvik::core::validate {

// The part of the deletion work limit that grows with the vault: 56 for
// each of its user, group, membership and grant records.
constexpr std::uint64_t deletion_work_growing(std::size_t records) { return 56 * std::uint64_t{records}; }

// How much work following applied deletions through the authority rounds
// may take before the vault is refused, for a vault whose users, groups,
// memberships and grants come to `records` records, those under a reader's
// floors included.
// The work counts what the pass does, in every round of every step: each
// record of a key it resolves again (four, for the lookups that takes; one
// for a key where only the step's own deletions differ, set beside the
// key's kept outcome), each principal it compares and each group and
// membership record a walk reads, each holder of an appointment or manage
// grant a comparison goes through (while no membership moves, each count
// the step changed instead), each appointee a question goes through, each
// record read to file what a signer's records ask, each manage grant a
// question weighs, each deletion asked again, each key and principal the
// batching of deletions visits, and what the rounds it computes again from
// nothing do, beyond the first such computation, which stands for the one
// every resolution ends with.
// Records that never take effect count like the rest. Each of these costs
// about the same whatever the vault, so the limit is one of time: an
// honest history counts at most about five a record (about ten a deletion
// applied on its own, its grant and itself two records), so the limit is
// eleven times that; one whose deletions keep switching much of the
// authority off and on reaches it after a bounded number of steps, about a
// second of them at the largest vault. Beside what grows with the vault,
// 2^17 more, and never less than 2^19 in all: small vaults pass whatever
// they do, while from about 7,000 records on a history just below the limit
// costs a few times an ordinary vault's open, as at the largest (with 2^20
// fixed, one of 10,000 records cost more than three times as much). The
// authority rounds hold every computation of theirs beyond its first round
// and each key's first resolution after it to the same limit, so that
// groups changing round after round are refused where no deletion follows.
constexpr std::uint64_t deletion_work_limit(std::size_t records) {
  return std::max(deletion_work_growing(records) + (std::uint64_t{1} << 17), std::uint64_t{1} << 19);
}

}  // namespace morvik::core::validate
