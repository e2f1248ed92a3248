#include "core/validate/deletions.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>

#include "core/validate/authority_trajectory.hpp"
#include "core/validate/deletion_effects.hpp"
#include "core/validate/effective.hpp"

namespace morvik::core::validate {
namespace {

// Whether the deletion qualifies under its signer's authority (anything
// answering admin() and can_create_permission()) and, for a grant
// deletion, the permission of the grant when it is live.
template <class Authority>
bool may_delete(const VerifiedRecord& record, const Authority& authority, const GrantPermissionV1* live_permission) {
  if (std::holds_alternative<UserDeletedRecordV1>(*record.body) ||
      std::holds_alternative<GroupDeletedRecordV1>(*record.body)) {
    return authority.admin();
  }
  const auto& deletion = std::get<GrantDeletedRecordV1>(*record.body);
  if (!authority.can_create_permission(*deletion.permission)) return false;
  // The permission the deletion states is not taken on trust: a live grant's
  // own permission must be within the signer's reach too.
  return !live_permission || authority.can_create_permission(*live_permission);
}

bool may_delete(const EffectiveState& state, const VerifiedRecord& record) {
  const GrantPermissionV1* live_permission = nullptr;
  if (const auto* deletion = std::get_if<GrantDeletedRecordV1>(record.body)) {
    if (auto live = state.grants.find(deletion->grant_id); live != state.grants.end()) {
      live_permission = &*live->second.permission;
    }
  }
  return may_delete(record, state.authority_of(record.signer), live_permission);
}

// The applied set of an order of application.
std::set<HashValue> applied_in(const std::vector<HashValue>& order) {
  std::vector<const HashValue*> sorted;
  sorted.reserve(order.size());
  for (const auto& hash : order) sorted.push_back(&hash);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return *a < *b; });
  std::set<HashValue> applied;
  for (const auto* hash : sorted) applied.emplace_hint(applied.end(), *hash);
  return applied;
}

// The deletions that qualify, lowest in last-writer-wins order first. An
// answer that changes to no is only marked, and dropped when it comes up.
class Ready {
 public:
  explicit Ready(std::size_t deletions) : ready_(deletions, false), queued_(deletions, false) {}

  void set(std::size_t deletion, bool qualifies) {
    ready_[deletion] = qualifies;
    if (qualifies && !queued_[deletion]) {
      queued_[deletion] = true;
      queue_.push(deletion);
    }
  }
  std::optional<std::size_t> lowest() {
    while (!queue_.empty() && !ready_[queue_.top()]) drop();
    if (queue_.empty()) return std::nullopt;
    return queue_.top();
  }
  void take() {
    ready_[queue_.top()] = false;
    drop();
  }

 private:
  void drop() {
    queued_[queue_.top()] = false;
    queue_.pop();
  }

  std::vector<bool> ready_;
  std::vector<bool> queued_;
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> queue_;
};

// The pass with the rounds kept from one deletion to the next: the pending
// deletions that qualify are kept in last-writer-wins order, and after each
// applied deletion only those whose signer's authority or target grant
// moved are asked again.
ResolvedState resolve_along_trajectory(const SelectedRoot& root, const std::vector<VerifiedRecord>& records,
                                       const RollbackFloors& floors,
                                       const std::vector<const VerifiedRecord*>& deletions,
                                       std::optional<std::uint64_t> limit) {
  const EffectiveInputs inputs(records, floors);
  auto compute = [&](const std::set<HashValue>& applied, RoundsTrace* trace) {
    UserRecordV1 root_user{root.user_id, root.signing_public_key, root.encryption_public_key, 0};
    return compute_effective_state(std::move(root_user), root.key_hash, inputs, applied, RoundUpdate::WhenChanged,
                                   trace);
  };
  RoundsTrace trace;
  ResolvedState resolved;
  resolved.state = compute({}, &trace);
  // Without a deletion to apply, nothing is followed.
  if (std::none_of(deletions.begin(), deletions.end(),
                   [&](const auto* deletion) { return may_delete(resolved.state, *deletion); })) {
    return resolved;
  }
  AuthorityTrajectory trajectory(inputs, root.user_id, std::move(trace), !resolved.state.did_not_converge, deletions);

  auto qualifies = [&](std::size_t deletion) {
    return may_delete(*deletions[deletion], trajectory.final_authority(deletion),
                      trajectory.final_grant_permission(deletion));
  };
  std::vector<bool> pending(deletions.size(), true);
  Ready ready(deletions.size());
  for (std::size_t rank = 0; rank < deletions.size(); ++rank) ready.set(rank, qualifies(rank));
  DeletionEffects effects(inputs, root.user_id, deletions);
  std::vector<std::size_t> batch;
  std::vector<std::size_t> again;
  const std::uint64_t work_limit = limit.value_or(deletion_work_limit(inputs.records_in_keys()));
  bool state_current = true;
  bool computed_again = false;
  while (auto lowest = ready.lowest()) {
    // The lowest that qualifies, and those after it that qualify too as long
    // as what they all can change leaves every pending deletion as it
    // stands: one pass through the rounds follows them together.
    batch.clear();
    for (; lowest; lowest = ready.lowest()) {
      const bool independent = effects.try_add(*lowest);
      if (!independent && !batch.empty()) break;
      batch.push_back(*lowest);
      pending[*lowest] = false;
      ready.take();
      if (!independent) break;
    }
    for (auto deletion : batch) {
      resolved.order.push_back(deletions[deletion]->hash);
      effects.applied(deletion);
    }
    effects.clear_marks();
    // Following many deletions through every round costs more than
    // computing the rounds again once, after which any deletion may qualify.
    if (batch.size() * static_cast<std::size_t>(trajectory.final_round()) >= inputs.keys.size()) {
      RoundsTrace again_trace;
      resolved.state = compute(applied_in(resolved.order), &again_trace);
      // The first stands for the computation every resolution makes at its
      // end: only those after it count.
      if (!computed_again) again_trace.work = 0;
      computed_again = true;
      trajectory.replace(std::move(again_trace), !resolved.state.did_not_converge, batch);
      state_current = true;
      again.resize(deletions.size());
      for (std::size_t other = 0; other < deletions.size(); ++other) again[other] = other;
    } else {
      again = trajectory.apply(batch);
      state_current = false;
    }
    resolved.work = trajectory.work() + effects.work();
    if (resolved.work > work_limit) {
      resolved.state = EffectiveState{};
      resolved.applied = applied_in(resolved.order);
      resolved.work_limit_exceeded = true;
      return resolved;
    }
    for (auto other : again) {
      if (pending[other]) ready.set(other, qualifies(other));
    }
  }
  resolved.work = trajectory.work() + effects.work();
  resolved.applied = applied_in(resolved.order);
  if (!state_current) resolved.state = compute(resolved.applied, nullptr);
  return resolved;
}

}  // namespace

ResolvedState resolve_effective_with_deletions(const SelectedRoot& root, const std::vector<VerifiedRecord>& records,
                                               const RollbackFloors& floors, DeletionUpdate update,
                                               RoundUpdate rounds, std::optional<std::uint64_t> work_limit) {
  std::vector<const VerifiedRecord*> deletions;
  for (const auto& record : records) {
    if (std::holds_alternative<UserDeletedRecordV1>(*record.body) ||
        std::holds_alternative<GroupDeletedRecordV1>(*record.body) ||
        std::holds_alternative<GrantDeletedRecordV1>(*record.body)) {
      deletions.push_back(&record);
    }
  }
  std::sort(deletions.begin(), deletions.end(),
            [](const auto* a, const auto* b) { return merge::compare_lww(*a, *b) < 0; });
  if (update == DeletionUpdate::AlongTrajectory) {
    return resolve_along_trajectory(root, records, floors, deletions, work_limit);
  }

  const EffectiveInputs inputs(records, floors);
  auto compute = [&](const std::set<HashValue>& applied) {
    UserRecordV1 root_user{root.user_id, root.signing_public_key, root.encryption_public_key, 0};
    return compute_effective_state(std::move(root_user), root.key_hash, inputs, applied, rounds);
  };

  ResolvedState resolved;
  resolved.state = compute({});
  std::optional<DeletionEffects> effects;
  if (update == DeletionUpdate::WhenNeeded) effects.emplace(inputs, root.user_id, deletions);
  std::vector<std::size_t> batch;
  for (;;) {
    // The first deletion that qualifies is the one the plain pass applies
    // next. Those after it that qualify too join it as long as what they
    // all can change leaves every pending deletion as it stands: the plain
    // pass would then apply them one after the other, each computation
    // finding the next.
    batch.clear();
    for (std::size_t rank = 0; rank < deletions.size(); ++rank) {
      const auto* deletion = deletions[rank];
      if (resolved.applied.contains(deletion->hash) || !may_delete(resolved.state, *deletion)) continue;
      const bool independent = effects && effects->try_add(rank);
      if (!independent && !batch.empty()) break;
      batch.push_back(rank);
      if (!independent) break;
    }
    if (batch.empty()) return resolved;
    for (auto rank : batch) {
      resolved.applied.insert(deletions[rank]->hash);
      resolved.order.push_back(deletions[rank]->hash);
      if (effects) effects->applied(rank);
    }
    if (effects) effects->clear_marks();
    resolved.state = compute(resolved.applied);
  }
}

}  // namespace morvik::core::validate
