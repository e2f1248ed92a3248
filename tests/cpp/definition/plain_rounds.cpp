/*
 * Computes the authority fixpoint by plain iteration. plain_rounds starts from the root's own
 * authorities. Each round, select_authorized_records picks the records that stand under the
 * previous round's graph, and a new graph is built from the chosen grants and members. The rounds
 * stop when both the selection and the graph repeat, or after kMaxAuthorityRounds.
 * compute_effective_state hands whatever settled to complete_effective_state.
 */
#include "definition/plain_rounds.hpp"

#include <utility>

#include "core/validate/authority_propagation.hpp"

namespace morvik::core::validate::definition {

SelectedAuthorizedRecords select_authorized_records(const EffectiveInputs& inputs, const UserRecordV1& root_user,
                                                    const std::set<HashValue>& applied_deletions,
                                                    const AuthorityGraph& previous) {
  SelectedAuthorizedRecords selection;
  // The root user is placed in the selection before any step, so every competes check in the later
  // steps sees it there.
  selection.users.emplace(root_user.user_id, root_user);
  // Memberships and grants read the users and groups the steps before them
  // leave live.
  for (const auto* step : {&inputs.users, &inputs.groups, &inputs.members, &inputs.grants}) {
    // Each record kind gets a fresh TopCounterGroups, so records compete only with records of
    // their own kind. Each group it hands to for_each is resolved by key_outcome and added before
    // the next kind is read.
    merge::TopCounterGroups top;
    for (const auto* record : *step) {
      if (competes(*record, root_user.user_id, applied_deletions, selection, previous)) top.offer(*record);
    }
    top.for_each([&](const RecordKey& key, const std::vector<const VerifiedRecord*>& tied) {
      add_outcome(selection, key, key_outcome(tied, inputs.entry_point_users));
    });
  }
  return selection;
}

SettledSelection plain_rounds(const EffectiveInputs& inputs, const UserRecordV1& root_user,
                              const std::set<HashValue>& applied_deletions) {
  // The first round is judged against an empty selection.
  SettledSelection settled{{}, AuthorityGraph(root_authorities(root_user.user_id)), false};
  for (int round = 1; round <= kMaxAuthorityRounds && !settled.converged; ++round) {
    auto next = select_authorized_records(inputs, root_user, applied_deletions, settled.authorities);
    AuthorityGraph next_authorities(own_authority(root_user.user_id, next.grants), live_memberships(next.members));
    // Convergence needs both halves to repeat. Round 1 can never converge, because its selection
    // holds the root user and the starting one is empty. If the limit comes first, converged stays
    // false and the last round's result is returned.
    settled.converged = next == settled.selection && next_authorities == settled.authorities;
    settled.selection = std::move(next);
    settled.authorities = std::move(next_authorities);
  }
  return settled;
}

EffectiveState compute_effective_state(UserRecordV1 root_user, HashValue trusted_root, const EffectiveInputs& inputs,
                                       const std::set<HashValue>& applied_deletions) {
  auto settled = plain_rounds(inputs, root_user, applied_deletions);
  return complete_effective_state(std::move(root_user), std::move(trusted_root), inputs, std::move(settled));
}

}  // namespace morvik::core::validate::definition
