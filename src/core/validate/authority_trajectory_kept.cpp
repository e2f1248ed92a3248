// The kept rounds: each key's outcomes through them, the count of live
// grants behind each appointment or manage grant that follows from those
// outcomes, and per principal the rounds in which its inputs change.

#include <algorithm>
#include <utility>

#include "core/validate/authority_trajectory.hpp"
#include "core/validate/authority_trajectory_step.hpp"

namespace morvik::core::validate {

// The rounds are ascending; upper_bound finds the first change after `round`, and the count is
// that of the change before it, or 0 before any change. With rounds {2,5} and counts {1,3}, at(4)
// gives 1 and at(1) gives 0.
std::int32_t AuthorityTrajectory::CountHistory::at(int round) const {
  const auto after = std::upper_bound(rounds.begin(), rounds.end(), round);
  return after == rounds.begin() ? 0 : counts[static_cast<std::size_t>(after - rounds.begin() - 1)];
}

// Entries stay sorted by round. A delta is added as unsigned, so a negative one wraps: add(3,1)
// then add(3,-1) sums to 0, and the entry is erased. Only rounds with a nonzero tally remain.
void AuthorityTrajectory::RoundTally::add(int round, std::int32_t delta) {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), static_cast<std::uint8_t>(round),
                                   [](const auto& entry, std::uint8_t r) { return entry.first < r; });
  if (at == entries_.end() || at->first != round) {
    entries_.insert(at, {static_cast<std::uint8_t>(round), static_cast<std::uint32_t>(delta)});
  } else if ((at->second += static_cast<std::uint32_t>(delta)) == 0) {
    entries_.erase(at);
  }
}

std::uint32_t AuthorityTrajectory::RoundTally::at(int round) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), static_cast<std::uint8_t>(round),
                                      [](const auto& entry, std::uint8_t r) { return entry.first < r; });
  return found != entries_.end() && found->first == round ? found->second : 0;
}

// Round r sets bit r-1, so round 1 is bit 0.
std::uint64_t AuthorityTrajectory::RoundTally::mask() const {
  std::uint64_t mask = 0;
  for (const auto& [round, count] : entries_) mask |= std::uint64_t{1} << (round - 1);
  return mask;
}

void AuthorityTrajectory::replace(RoundsTrace trace, bool converged, const std::vector<std::size_t>& deletions) {
  // Each deletion is marked applied at its record's position among the inputs, which is the index
  // that Step::evaluate reads `applied_` by.
  for (auto deletion : deletions) applied_[deletions_.record[deletion]] = true;
  work_ += trace.work;
  adopt(std::move(trace.histories), converged);
}

void AuthorityTrajectory::release_rounds() {
  // A vector assigned `{}` is only emptied and keeps its room: each goes
  // with an empty vector's. The tallies follow from the rounds and are made
  // again with them.
  histories_ = std::vector<KeyHistory>();
  counts_ = std::vector<CountHistory>();
  count_changes_ = std::vector<RoundTally>();
  membership_changes_ = std::vector<RoundTally>();
  kept_walks_ = {};
  step_.reset();
}

// The tallies are sized before gathering because gather_changes writes membership_changes_ through
// tally_key, and fill_counts writes counts_ and count_changes_.
void AuthorityTrajectory::adopt(std::vector<KeyHistory> histories, bool converged) {
  histories_ = std::move(histories);
  kept_walks_.clear();
  converged_ = converged;
  changed_ = {};
  counts_.assign(permission_values_.size(), {});
  count_changes_.assign(principals_.size(), {});
  membership_changes_.assign(principals_.size(), {});
  ++tallies_generation_;
  std::vector<CountMove> moves;
  const int last_change = gather_changes(moves);
  fill_counts(std::move(moves));
  // If the rounds converged with their last change in round 3, the final round is 4.
  final_round_ = converged_ ? last_change + 1 : kMaxAuthorityRounds;
}

// At each change point, the count fed by the new outcome gains 1 and the count fed by the outcome
// before it loses 1, both in that round. An outcome counting P from round 2 and nothing from round
// 4 gives (P,2,+1) and (P,4,-1).
int AuthorityTrajectory::gather_changes(std::vector<CountMove>& moves) {
  int last_change = 0;
  for (Index key = 0; key < histories_.size(); ++key) {
    const auto& history = histories_[key];
    for (std::size_t i = 0; i < history.size(); ++i) {
      const int round = history.round(i);
      ++changed_[static_cast<std::size_t>(round)];
      last_change = std::max(last_change, round);
      if (Index permission = counted_permission(history.outcome(i)); permission != kNone) {
        moves.push_back({permission, static_cast<std::uint8_t>(round), 1});
      }
      if (i > 0) {
        if (Index permission = counted_permission(history.outcome(i - 1)); permission != kNone) {
          moves.push_back({permission, static_cast<std::uint8_t>(round), -1});
        }
      }
    }
    tally_key(key, 1);
  }
  return last_change;
}

// Sorting groups the moves by permission and then by round. Each round's net change extends the
// running count, so counts_ keeps the value that holds from each round on.
void AuthorityTrajectory::fill_counts(std::vector<CountMove> moves) {
  // The moves of one count in one round add up; the order among them does
  // not matter.
  std::sort(moves.begin(), moves.end(), [](const CountMove& a, const CountMove& b) {
    return a.permission != b.permission ? a.permission < b.permission : a.round < b.round;
  });
  for (std::size_t at = 0; at < moves.size();) {
    const Index permission = moves[at].permission;
    std::int32_t count = 0;
    for (; at < moves.size() && moves[at].permission == permission;) {
      const std::uint8_t round = moves[at].round;
      std::int32_t change = 0;
      for (; at < moves.size() && moves[at].permission == permission && moves[at].round == round; ++at) {
        change += moves[at].change;
      }
      // `at` has already passed this round's moves. A net change of zero records no point, so
      // `rounds` lists only the rounds where the count really moves.
      if (change == 0) continue;
      count += change;
      counts_[permission].rounds.push_back(round);
      counts_[permission].counts.push_back(count);
    }
    // This runs even when every round nets to zero; the rounds are then empty and nothing is
    // tallied.
    tally_count(permission, 1);
  }
}

void AuthorityTrajectory::tally_key(Index key, int sign) {
  const KeyHistory& history = histories_[key];
  // Only memberships name a member: a grant key's records, however many,
  // are not gone through at every change of its outcome.
  if (history.empty() || !std::holds_alternative<record_key::GroupMember>(inputs_.keys[key].key())) return;
  Index member = kNone;
  for (const auto* record : inputs_.keys[key].records) {
    const Index named = this->named(*record)[1];
    // If consecutive records name the same member, the key's rounds are added to that member once.
    if (named == kNone || named == member) continue;
    member = named;
    if (!members_in_[member].empty()) ++tallies_generation_;
    for (std::size_t i = 0; i < history.size(); ++i) membership_changes_[member].add(history.round(i), sign);
  }
}

// A sign of -1 takes back what an earlier call with +1 added for the same rounds.
void AuthorityTrajectory::tally_count(Index permission, int sign) {
  if (!members_in_[permission_grantee_[permission]].empty()) ++tallies_generation_;
  // The count's change rounds go to its grantee's tally, so the grantee's mask shows when its
  // counts move.
  for (auto round : counts_[permission].rounds) count_changes_[permission_grantee_[permission]].add(round, sign);
}

}  // namespace morvik::core::validate
