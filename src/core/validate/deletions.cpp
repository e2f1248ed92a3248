#include "core/validate/deletions.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

#include "core/validate/authority_trajectory.hpp"
#include "core/validate/deletion_effects.hpp"
#include "core/validate/effective_computation.hpp"

namespace morvik::core::validate {
namespace {

// Whether the deletion qualifies under its signer's authority (anything
// answering admin() and can_create_permission()) and, for a grant
// deletion, the permission of the grant when it is live.
template <class Authority>
bool may_delete(const VerifiedRecord& record, const Authority& authority, const GrantPermissionV1* live_permission) {
  if (std::holds_alternative<UserDeletedRecordV1>(*record.body()) ||
      std::holds_alternative<GroupDeletedRecordV1>(*record.body())) {
    return authority.admin();
  }
  const auto& deletion = std::get<GrantDeletedRecordV1>(*record.body());
  if (!authority.can_create_permission(*deletion.permission)) return false;
  // The permission the deletion states is not taken on trust: a live grant's
  // own permission must be within the signer's reach too.
  return !live_permission || authority.can_create_permission(*live_permission);
}

// The deletions that qualify, lowest in last-writer-wins order first. An
// answer that changes to no is only marked, and dropped when it comes up.
class Ready {
 public:
  // Each deletion is queued at most once at a time: the queue has room for
  // all of them from the start, and holds them by four-byte positions.
  explicit Ready(std::size_t deletions)
      : ready_(deletions, false), queued_(deletions, false), queue_(std::greater<>{}, room_for(deletions)) {}

  void set(std::size_t deletion, bool qualifies) {
    ready_[deletion] = qualifies;
    if (qualifies && !queued_[deletion]) {
      queued_[deletion] = true;
      queue_.push(static_cast<std::uint32_t>(deletion));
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

  static std::vector<std::uint32_t> room_for(std::size_t deletions) {
    std::vector<std::uint32_t> room;
    room.reserve(deletions);
    return room;
  }

  std::vector<bool> ready_;
  std::vector<bool> queued_;
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> queue_;
};

EffectiveState compute(const SelectedRoot& root, const EffectiveInputs& inputs, const RoundPrincipals& principals,
                       const AppliedDeletions& applied, RoundsTrace* trace) {
  UserRecordV1 root_user{root.user_id, root.signing_public_key, root.encryption_public_key, 0};
  return compute_effective_state(std::move(root_user), root.key_hash, inputs, principals, applied, trace);
}

// The pass with the rounds kept from one deletion to the next: the pending
// deletions that qualify are kept in last-writer-wins order, and after each
// applied deletion only those whose signer's authority or target grant
// moved are asked again.
class FollowedDeletions {
 public:
  // `trace`: the rounds under no deletion, and whether they `converged`.
  FollowedDeletions(const SelectedRoot& root, const EffectiveInputs& inputs, const RoundPrincipals& round_principals,
                    const std::vector<const VerifiedRecord*>& deletions, std::uint64_t work_limit, bool converged,
                    RoundsTrace trace)
      : root_(root),
        inputs_(inputs),
        deletions_(deletions),
        work_limit_(work_limit),
        principals_(inputs, round_principals, deletions),
        trajectory_(inputs, principals_, root.user_id, std::move(trace), converged, deletions),
        effects_(inputs, principals_, root.user_id, deletions),
        ready_(deletions.size()),
        pending_(deletions.size(), true) {
    // Held to the end, and grown at the peak of a resolution otherwise.
    resolved_.order.reserve(deletions.size());
    for (std::size_t rank = 0; rank < deletions.size(); ++rank) ready_.set(rank, qualifies(rank));
  }

  // What the pass leaves: when its last steps left the state behind, or it
  // applied none, the state is computed again from the deletions applied
  // once the pass, and all it holds, is gone.
  struct Followed {
    ResolvedState resolved;
    bool state_current = true;
  };

  Followed run() && {
    while (take_batch()) {
      const auto again = follow();
      resolved_.work = trajectory_.work() + effects_.work();
      if (resolved_.work > work_limit_) {
        resolved_.state = EffectiveState{};
        resolved_.applied = AppliedDeletions(resolved_.order);
        resolved_.work_limit_exceeded = true;
        return {std::move(resolved_)};
      }
      for (auto other : again) {
        if (pending_[other]) ready_.set(other, qualifies(other));
      }
    }
    resolved_.work = trajectory_.work() + effects_.work();
    resolved_.applied = AppliedDeletions(resolved_.order);
    return {std::move(resolved_), state_current_};
  }

 private:
  bool qualifies(std::size_t deletion) {
    return may_delete(*deletions_[deletion], trajectory_.final_authority(deletion),
                      trajectory_.final_grant_permission(deletion));
  }

  // The lowest that qualifies, and those after it that qualify too as long
  // as what they all can change leaves every pending deletion as it stands:
  // one pass through the rounds follows them together. Answers whether
  // there was one.
  bool take_batch() {
    batch_.clear();
    for (auto lowest = ready_.lowest(); lowest; lowest = ready_.lowest()) {
      const bool independent = effects_.try_add(*lowest);
      if (!independent && !batch_.empty()) break;
      batch_.push_back(*lowest);
      pending_[*lowest] = false;
      ready_.take();
      if (!independent) break;
    }
    if (batch_.empty()) return false;
    for (auto deletion : batch_) {
      resolved_.order.push_back(deletions_[deletion]->hash);
      effects_.applied(deletion);
    }
    effects_.clear_marks();
    return true;
  }

  // The state falls behind the deletions, and nothing reads it until it is
  // computed again: it goes now rather than stand beside the pass.
  void let_state_go() {
    if (state_current_) resolved_.state = EffectiveState{};
    state_current_ = false;
  }

  // Brings the rounds past the batch; answers the deletions to ask again.
  std::vector<std::size_t> follow() {
    // Following many deletions through every round costs more than
    // computing the rounds again once, after which any deletion may qualify.
    if (batch_.size() * static_cast<std::size_t>(trajectory_.final_round()) < inputs_.keys.size()) {
      let_state_go();
      return trajectory_.apply(batch_);
    }
    RoundsTrace trace;
    let_state_go();
    trajectory_.release_rounds();
    resolved_.state = compute(root_, inputs_, principals_.rounds(), AppliedDeletions(resolved_.order), &trace);
    // The first stands for the computation every resolution makes at its
    // end: only those after it count.
    if (!computed_again_) trace.work = 0;
    computed_again_ = true;
    trajectory_.replace(std::move(trace), !resolved_.state.did_not_converge, batch_);
    state_current_ = true;
    std::vector<std::size_t> every(deletions_.size());
    for (std::size_t other = 0; other < every.size(); ++other) every[other] = other;
    return every;
  }

  const SelectedRoot& root_;
  const EffectiveInputs& inputs_;
  const std::vector<const VerifiedRecord*>& deletions_;
  const std::uint64_t work_limit_;
  // The rounds' numbering carried on to the principals only deletions
  // reach, for both that follow the deletions.
  const NamedPrincipals principals_;
  AuthorityTrajectory trajectory_;
  DeletionEffects effects_;
  Ready ready_;
  std::vector<bool> pending_;
  std::vector<std::size_t> batch_;
  ResolvedState resolved_;
  // Whether the state is that of the deletions applied so far. The pass
  // starts without one: the state under no deletion would stand beside all
  // it builds.
  bool state_current_ = false;
  bool computed_again_ = false;
};

}  // namespace

std::vector<const VerifiedRecord*> deletions_in_lww_order(const std::vector<VerifiedRecord>& records) {
  auto is_deletion = [](const VerifiedRecord& record) {
    return std::holds_alternative<UserDeletedRecordV1>(*record.body()) ||
           std::holds_alternative<GroupDeletedRecordV1>(*record.body()) ||
           std::holds_alternative<GrantDeletedRecordV1>(*record.body());
  };
  // Counted first: the list lives through the whole resolution.
  std::vector<const VerifiedRecord*> deletions;
  deletions.reserve(static_cast<std::size_t>(std::ranges::count_if(records, is_deletion)));
  for (const auto& record : records) {
    if (is_deletion(record)) deletions.push_back(&record);
  }
  std::sort(deletions.begin(), deletions.end(),
            [](const auto* a, const auto* b) { return merge::compare_lww(*a, *b) < 0; });
  return deletions;
}

bool may_delete(const EffectiveState& state, const VerifiedRecord& deletion) {
  const GrantPermissionV1* live_permission = nullptr;
  if (const auto* grant_deletion = std::get_if<GrantDeletedRecordV1>(deletion.body())) {
    if (auto live = state.grants.find(grant_deletion->grant_id); live != state.grants.end()) {
      live_permission = &*live->second->permission;
    }
  }
  return may_delete(deletion, state.authority_of(deletion.signer), live_permission);
}

ResolvedState resolve_effective_with_deletions(const SelectedRoot& root, const std::vector<VerifiedRecord>& records,
                                               const RollbackFloors& floors, std::optional<std::uint64_t> work_limit) {
  const auto deletions = deletions_in_lww_order(records);
  const EffectiveInputs inputs(records, floors);
  const RoundPrincipals principals(inputs, root.user_id);
  RoundsTrace trace;
  ResolvedState resolved;
  resolved.state = compute(root, inputs, principals, {}, &trace);
  // Without a deletion to apply, nothing is followed.
  if (std::none_of(deletions.begin(), deletions.end(),
                   [&](const auto* deletion) { return may_delete(resolved.state, *deletion); })) {
    return resolved;
  }
  const std::uint64_t limit = work_limit.value_or(deletion_work_limit(inputs.records_of_key_kinds()));
  const bool converged = !resolved.state.did_not_converge;
  resolved.state = EffectiveState{};
  auto followed = FollowedDeletions(root, inputs, principals, deletions, limit, converged, std::move(trace)).run();
  if (!followed.state_current) {
    followed.resolved.state = compute(root, inputs, principals, followed.resolved.applied, nullptr);
  }
  return std::move(followed.resolved);
}

}  // namespace morvik::core::validate
