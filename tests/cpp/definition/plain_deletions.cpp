/*
 * Each pass rebuilds the whole effective state from the root record and the set of deletions
 * applied so far, with nothing carried between passes. It then looks for the next deletion that
 * may_delete accepts against that state. The result records the deletions in the order they were
 * applied, along with the final set.
 */
#include "definition/plain_deletions.hpp"

#include "definition/plain_rounds.hpp"

namespace morvik::core::validate::definition {

ResolvedState resolve_effective_with_deletions(const SelectedRoot& root, const std::vector<VerifiedRecord>& records,
                                               const RollbackFloors& floors) {
  const auto deletions = deletions_in_lww_order(records);
  const EffectiveInputs inputs(records, floors);
  auto compute = [&](const std::set<HashValue>& applied) {
    // The root user is built again on every call because compute_effective_state takes it by value
    // and it is moved in.
    UserRecordV1 root_user{root.user_id, root.signing_public_key, root.encryption_public_key, 0};
    return definition::compute_effective_state(std::move(root_user), root.key_hash, inputs, applied);
  };

  ResolvedState resolved;
  std::set<HashValue> applied;
  resolved.state = compute(applied);
  for (;;) {
    const VerifiedRecord* next = nullptr;
    for (const auto* deletion : deletions) {
      // The scan restarts from the lowest deletion each pass. A deletion refused in one state is
      // tried again once a later deletion has changed the state.
      if (!applied.contains(deletion->hash) && may_delete(resolved.state, *deletion)) {
        next = deletion;
        break;
      }
    }
    if (!next) {
      resolved.applied = applied;
      return resolved;
    }
    applied.insert(next->hash);
    resolved.order.push_back(next->hash);
    resolved.state = compute(applied);
  }
}

}  // namespace morvik::core::validate::definition
