// The end of a step: the new rounds' change points taken as kept, and what
// may have moved in the final state.

#include <algorithm>

#include "core/validate/authority_trajectory_step.hpp"

namespace morvik::core::validate {

void AuthorityTrajectory::Step::commit_key(const KeyChange& change, Moved& moved) {
  if (change.points.empty()) return;
  KeyHistory& kept = t_.histories_[change.key];
  // Kept change points before the first new one stand; from there on, the
  // new ones that change something.
  std::size_t from = 0;
  while (from < kept.size() && kept.round(from) < key_points_[change.points.first].round) ++from;
  KeyOutcome previous = from ? kept.outcome(from - 1) : KeyOutcome{};
  new_points_.clear();
  for (auto at = change.points.first; at != kChainEnd; at = key_points_.next(at)) {
    KeyOutcome point = outcome_of(key_points_[at]);
    if (point.same_as(previous)) continue;
    new_points_.push_back(at);
    previous = std::move(point);
  }
  bool same = kept.size() - from == new_points_.size();
  for (std::size_t i = 0; same && i < new_points_.size(); ++i) {
    const KeyPoint& point = key_points_[new_points_[i]];
    same = kept.round(from + i) == point.round && kept.outcome(from + i).same_as(outcome_of(point));
  }
  if (same) return;
  if (!previous.same_as(kept.at(kMaxAuthorityRounds))) moved.keys.push_back(change.key);
  if (std::holds_alternative<record_key::GroupMember>(t_.inputs_.keys[change.key].key())) t_.kept_walks_.clear();
  t_.tally_key(change.key, -1);
  kept.resize(from);
  for (auto at : new_points_) kept.push_back(key_points_[at].round, outcome_of(key_points_[at]));
  t_.tally_key(change.key, 1);
}

void AuthorityTrajectory::Step::commit_count(const CountChange& change) {
  CountHistory& kept = t_.counts_[change.permission];
  new_counts_.rounds.clear();
  new_counts_.counts.clear();
  // Each round where either the kept count or the difference moves.
  std::size_t i = 0;
  std::int32_t count = 0;
  std::int32_t delta = 0;
  auto at = change.points.first;
  while (i < kept.rounds.size() || at != kChainEnd) {
    const int round = std::min<int>(i < kept.rounds.size() ? kept.rounds[i] : kMaxAuthorityRounds + 1,
                                    at != kChainEnd ? count_points_[at].round : kMaxAuthorityRounds + 1);
    if (i < kept.rounds.size() && kept.rounds[i] == round) count = kept.counts[i++];
    if (at != kChainEnd && count_points_[at].round == round) {
      delta = count_points_[at].delta;
      at = count_points_.next(at);
    }
    const std::int32_t value = count + delta;
    if (value == (new_counts_.counts.empty() ? 0 : new_counts_.counts.back())) continue;
    new_counts_.rounds.push_back(static_cast<std::uint8_t>(round));
    new_counts_.counts.push_back(value);
  }
  t_.tally_count(change.permission, -1);
  kept.rounds.assign(new_counts_.rounds.begin(), new_counts_.rounds.end());
  kept.counts.assign(new_counts_.counts.begin(), new_counts_.counts.end());
  t_.tally_count(change.permission, 1);
}

AuthorityTrajectory::Moved AuthorityTrajectory::Step::commit(
    int last, const std::array<std::uint32_t, kMaxAuthorityRounds + 1>& changed, int converged_at) {
  Moved moved;
  // Deletions whose signer's final authority may answer them otherwise,
  // read before the counts and memberships are taken as kept.
  deletions_answered_otherwise(moved);
  for (const KeyChange& change : keys_) commit_key(change, moved);
  for (const CountChange& change : counts_) commit_count(change);
  for (int round = 1; round <= kMaxAuthorityRounds; ++round) {
    t_.changed_[static_cast<std::size_t>(round)] = round <= last ? changed[static_cast<std::size_t>(round)] : 0;
  }
  t_.converged_ = converged_at != 0;
  t_.final_round_ = t_.converged_ ? converged_at : kMaxAuthorityRounds;
  return moved;
}

}  // namespace morvik::core::validate
