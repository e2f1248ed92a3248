// Whether a principal's authority differs between the new rounds and the
// kept ones, or moves in the new ones, and which of the records and
// deletions it signed may be answered otherwise for it.

#include <algorithm>

#include "core/validate/authority_trajectory_step.hpp"

namespace morvik::core::validate {
namespace {

bool changes_in(const std::vector<std::uint8_t>& rounds, int round) {
  return std::binary_search(rounds.begin(), rounds.end(), static_cast<std::uint8_t>(round));
}

// Whether a set of rounds (bit r-1 for round r) holds the round.
bool in_round(std::uint64_t rounds, int round) { return ((rounds >> (round - 1)) & 1) != 0; }

}  // namespace

void AuthorityTrajectory::Step::compare_own(Index principal, int round, bool with_kept, bool with_before,
                                            Comparison& comparison) {
  // Changes the kept rounds list in this round, less those of the counts
  // the step changed, which are compared one by one.
  std::uint32_t kept_changes = t_.count_changes_[principal].at(round);
  if (met(principal)) {
    for (auto at = principals_[principal_slots_[principal]].first_count; at != kNone;
         at = counts_[at].next_of_grantee) {
      ++t_.work_;
      const Index permission = counts_[at].permission;
      compare_count(permission, round, with_kept, with_before, comparison);
      kept_changes -= changes_in(t_.counts_[permission].rounds, round);
    }
  }
  if (with_before && kept_changes > 0) comparison.moved = true;
}

void AuthorityTrajectory::Step::compare_count(Index permission, int round, bool with_kept, bool with_before,
                                              Comparison& comparison) {
  const bool now = count(permission, round) > 0;
  if (with_kept && now != (t_.counts_[permission].at(round) > 0)) {
    comparison.differs = true;
    if (permission == t_.admin_permission_[t_.permission_grantee_[permission]]) {
      comparison.wholly = true;
    } else {
      differing_manage_.push_back(permission);
    }
  }
  if (with_before && now != (count(permission, round - 1) > 0)) comparison.moved = true;
}

AuthorityTrajectory::Step::Comparison AuthorityTrajectory::Step::compare(Index principal, int round) {
  Comparison comparison;
  differing_manage_.clear();
  if (t_.memberships_of_[principal].empty()) {
    compare_own(principal, round, true, true, comparison);
    return comparison;
  }
  const auto reached_now = t_.reach(principal, round, this).holders;
  // While the step moves no membership, nor do the kept rounds at this
  // round, the three walks reach the same holders and only the counts the
  // step changed can differ: those are compared, not every holder reached.
  if (!moves_memberships() && counts_.size() < reached_now.size() &&
      !in_round(t_.membership_rounds(principal), round)) {
    compare_changed_counts(principal, round, reached_now, comparison);
  } else {
    compare_walks(principal, round, reached_now, comparison);
  }
  return comparison;
}

void AuthorityTrajectory::Step::compare_changed_counts(Index principal, int round,
                                                       std::span<const Index> reached_now, Comparison& comparison) {
  // A count that changes in the kept rounds at this round is taken to move
  // the new ones too, which at worst looks again at what stands.
  t_.work_ += 1 + counts_.size();
  comparison.moved = in_round(input_rounds(principal), round);
  for (const CountChange& change : counts_) {
    const Index grantee = t_.permission_grantee_[change.permission];
    if (!std::binary_search(reached_now.begin(), reached_now.end(), grantee)) continue;
    compare_count(change.permission, round, true, true, comparison);
  }
}

void AuthorityTrajectory::Step::compare_walks(Index principal, int round, std::span<const Index> reached_now,
                                              Comparison& comparison) {
  const auto reached_kept = t_.reach(principal, round, nullptr).holders;
  const auto reached_before = t_.reach(principal, round - 1, this).holders;
  t_.work_ += std::max({reached_now.size(), reached_kept.size(), reached_before.size()});
  // A principal reached in one set and not the other: what it may hold of
  // its own is what differs.
  auto one_sided = [&](std::span<const Index> a, std::span<const Index> b) {
    auto i = a.begin(), j = b.begin();
    while (i != a.end() || j != b.end()) {
      if (j == b.end() || (i != a.end() && *i < *j)) {
        if (t_.may_hold(*i++)) return true;
      } else if (i == a.end() || *j < *i) {
        if (t_.may_hold(*j++)) return true;
      } else {
        ++i;
        ++j;
      }
    }
    return false;
  };
  comparison.differs = comparison.wholly = one_sided(reached_now, reached_kept);
  comparison.moved = one_sided(reached_now, reached_before);
  for (Index at : reached_now) {
    if (comparison.wholly && comparison.moved) break;
    if (!t_.may_hold(at)) continue;
    compare_own(at, round, std::binary_search(reached_kept.begin(), reached_kept.end(), at),
                std::binary_search(reached_before.begin(), reached_before.end(), at), comparison);
  }
}

template <class Each, class Asked, class Visit>
void AuthorityTrajectory::Step::differing_askers(Index principal, int round, const Comparison& comparison, Each each,
                                                 Asked asked, Visit visit) {
  // An administrator in both sets of rounds answers yes to all alike.
  // Asked of the walks `compare` has just read and counted.
  auto administers = [&](Step* step) {
    return Authority(t_, principal, round, step).appointed(t_.reach(principal, round, step).appointed);
  };
  const bool may_administer = t_.admin_permission_[principal] != kNone || !t_.memberships_of_[principal].empty();
  if (may_administer && administers(this) && administers(nullptr)) return;
  if (comparison.wholly) {
    each(visit);
    return;
  }
  // Else only manage grants differ, each answering within its keyspace.
  const AskedPermissions& filed = asked();
  for (Index permission : differing_manage_) {
    t_.work_ += filed.allowed_by(std::get<grant_permission::Manage>(*t_.permission_values_[permission]), visit);
  }
}

void AuthorityTrajectory::Step::look_at_principal(Index principal, int round) {
  const Comparison comparison = compare(principal, round);
  if (const auto signed_keys = t_.signed_keys(principal); !signed_keys.empty()) {
    if (comparison.differs) {
      // What it signs and may be answered otherwise reads a different
      // authority from the next round.
      differing_askers(
          principal, round, comparison,
          [&](auto visit) { std::for_each(signed_keys.begin(), signed_keys.end(), visit); },
          [&]() -> const AskedPermissions& { return t_.signed_asks(principal); },
          [&](std::uint32_t key) { join_key(key, round + 1); });
    }
    if (comparison.moved) {
      // What is already in the region, whose new values are not the kept
      // ones, reads the move from the next round.
      const SignedKeys::Ends chain = principal_change(principal).signed_keys;
      for (auto link = chain.first; link != kChainEnd; link = signed_keys_.next(link)) {
        join_key(signed_keys_[link], round + 1);
      }
    }
  }
  if (t_.principals_.is_group(principal) &&
      (comparison.differs || comparison.moved)) {
    for (Index key : t_.members_in_[principal]) {
      // Every record costs its look, though most name no member that exists.
      t_.work_ += t_.inputs_.keys[key].records.size();
      for (const auto* record : t_.inputs_.keys[key].records) {
        const auto [group, member] = t_.named(*record);
        if (group == principal) join_principal(member, round);
      }
    }
  }
  schedule_principal(principal, round);
}


void AuthorityTrajectory::Step::deletions_answered_otherwise(Moved& moved) {
  // Not counted again: each principal met came in through a record whose
  // look the step counted.
  for (std::size_t i = 0; i < met_.size(); ++i) {
    const Index principal = met_[i];
    if (!t_.signs_deletion_[principal] || !principals_[principal_slots_[principal]].in_region) continue;
    const Comparison comparison = compare(principal, kMaxAuthorityRounds);
    if (!comparison.differs) continue;
    differing_askers(
        principal, kMaxAuthorityRounds, comparison,
        [&](auto visit) { std::ranges::for_each(t_.deletions_.of_signer[principal], visit); },
        [&]() -> const AskedPermissions& { return t_.deletion_asks(principal); },
        [&](std::size_t deletion) { moved.deletions.push_back(deletion); });
  }
}

}  // namespace morvik::core::validate
