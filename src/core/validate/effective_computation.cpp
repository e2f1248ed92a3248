/*
 * Builds the effective state in two steps. `compute_effective_state` runs the authority and
 * selection rounds through `settle_selection`, then hands the result to
 * `complete_effective_state`. That second step chooses user handles, vault handles and entry
 * points only under the authority the rounds settled on. All three choices add their ties to the
 * same conflict slots the rounds left, and the slots become conflict reports once every choice is
 * made.
 */
#include "core/validate/effective_computation.hpp"

#include <utility>

namespace morvik::core::validate {
namespace {

using merge::ConflictSlot;
using merge::TopCounterGroups;

// A handle record counts only when its signer holds admin authority in the settled graph, not in
// any earlier round.
bool admin_signer(const AuthorityGraph& authorities, const VerifiedRecord& record) {
  return authorities.of(record.signer).admin();
}

// Resolves every key's tied records: ties become slots, winners go to
// `take`.
template <class Take>
void resolve_groups(TopCounterGroups& top, std::map<RecordKey, ConflictSlot>& slots, Take take) {
  // Each key's records tied at the top counter either become a conflict slot or yield one winner.
  // `insert_or_assign` replaces any slot already held under that key.
  top.for_each([&](const RecordKey& key, const std::vector<const VerifiedRecord*>& tied) {
    auto outcome = merge::resolve_tie(tied);
    if (outcome.slot) {
      slots.insert_or_assign(key, std::move(*outcome.slot));
    } else {
      take(*outcome.winner);
    }
  });
}

// Files a winning handle record under its handle's identifier.
template <class Handle, class Map>
auto file_handle(Map& map) {
  return [&map](const VerifiedRecord& winner) {
    const auto& handle = std::get<Handle>(*winner.body());
    map.emplace(std::piecewise_construct, std::forward_as_tuple(handle.handle_id),
                std::forward_as_tuple(winner.record, handle));
  };
}

}  // namespace

EffectiveState compute_effective_state(UserRecordV1 root_user, HashValue trusted_root, const EffectiveInputs& inputs,
                                       const RoundPrincipals& principals,
                                       const AppliedDeletions& applied_deletions, RoundsTrace* trace) {
  auto settled = settle_selection(inputs, principals, root_user, applied_deletions, trace);
  return complete_effective_state(std::move(root_user), std::move(trusted_root), inputs, std::move(settled));
}

EffectiveState complete_effective_state(UserRecordV1 root_user, HashValue trusted_root, const EffectiveInputs& inputs,
                                        SettledSelection settled) {
  // These are references into `settled`, so the moves below empty the selection and authority it
  // holds.
  auto& [selection, authorities, converged, work_limit_exceeded] = settled;

  EffectiveState state;
  auto& slots = selection.conflict_slots;
  TopCounterGroups user_handles;
  // A user handle needs both an admin signer and a user that the selection kept.
  for (const auto* record : inputs.user_handles) {
    const auto& handle = std::get<UserHandleRecordV1>(*record->body());
    if (admin_signer(authorities, *record) && selection.users.contains(handle.user_id)) user_handles.offer(*record);
  }
  resolve_groups(user_handles, slots, file_handle<UserHandleRecordV1>(state.user_handles));
  TopCounterGroups vault_handles;
  for (const auto* record : inputs.vault_handles) {
    if (admin_signer(authorities, *record)) vault_handles.offer(*record);
  }
  resolve_groups(vault_handles, slots, file_handle<VaultHandleRecordV1>(state.vault_handles));
  TopCounterGroups entry_points;
  // Only an entry point whose key names a selected user is offered. Its signer's authority is not
  // checked here.
  for (const auto* record : inputs.entry_points) {
    if (selection.users.contains(std::get<record_key::EntryPoint>(record->key).user_id)) entry_points.offer(*record);
  }
  // The key, not the body, names the user an entry point belongs to.
  resolve_groups(entry_points, slots, [&](const VerifiedRecord& winner) {
    state.entry_points.emplace(std::piecewise_construct,
                               std::forward_as_tuple(std::get<record_key::EntryPoint>(winner.key).user_id),
                               std::forward_as_tuple(winner.record, std::get<EntryPointRecordV1>(*winner.body())));
  });

  state.root_user_id = root_user.user_id;
  state.trusted_root = std::move(trusted_root);
  state.users = std::move(selection.users);
  state.groups = std::move(selection.groups);
  state.members = std::move(selection.members);
  state.grants = std::move(selection.grants);
  state.deleted_users = std::move(selection.deleted_users);
  state.deleted_groups = std::move(selection.deleted_groups);
  state.deleted_grants = std::move(selection.deleted_grants);
  state.authorities = std::move(authorities);
  // This runs last so that it sees the slots added by all three handle and entry point choices.
  state.conflicts = merge::materialize_conflicts(inputs.records, std::move(slots));
  state.did_not_converge = !converged;
  state.work_limit_exceeded = work_limit_exceeded;
  return state;
}

}  // namespace morvik::core::validate
