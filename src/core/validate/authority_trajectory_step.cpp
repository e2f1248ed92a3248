// Following the rounds again under more applied deletions: which keys and
// principals join the step's region, when each is looked at again, and
// what looking at a key finds.

#include <algorithm>
#include <bit>

#include "core/validate/authority_trajectory_step.hpp"

namespace morvik::core::validate {
namespace {

// Whether the outcome's winning records carry a counter above `counter`.
bool outranks(const KeyOutcome& outcome, std::uint64_t counter) {
  switch (outcome.kind) {
    case KeyOutcome::Kind::Live:
    case KeyOutcome::Kind::Deleted: return outcome.winner->counter() > counter;
    case KeyOutcome::Kind::Tie: return outcome.slot->counter > counter;
    case KeyOutcome::Kind::Nothing: return false;
  }
  return false;
}

// Whether the outcome's winning records carry exactly `counter`.
bool ties(const KeyOutcome& outcome, std::uint64_t counter) {
  switch (outcome.kind) {
    case KeyOutcome::Kind::Live:
    case KeyOutcome::Kind::Deleted: return outcome.winner->counter() == counter;
    case KeyOutcome::Kind::Tie: return outcome.slot->counter == counter;
    case KeyOutcome::Kind::Nothing: return false;
  }
  return false;
}

// Whether every record competing for the outcome carries a counter below
// `counter`: those that win it do, and nothing competes unseen behind it.
// A user's key can hide a winner without an entry point behind nothing,
// which the caller rules out.
bool outranked_or_empty(const KeyOutcome& outcome, std::uint64_t counter) {
  return outcome.kind == KeyOutcome::Kind::Nothing || (!outranks(outcome, counter) && !ties(outcome, counter));
}
}  // namespace

AuthorityTrajectory::Step::Step(AuthorityTrajectory& trajectory) : t_(trajectory) {
  key_slots_.assign(t_.inputs_.keys.size());
  count_slots_.assign(t_.permission_values_.size());
  principal_slots_.assign(t_.principals_.size());
}

void AuthorityTrajectory::Step::begin() {
  ++stamp_;
  keys_.clear();
  own_.clear();
  key_points_.clear();
  ties_.clear();
  counts_.clear();
  count_points_.clear();
  principals_.clear();
  signed_keys_.clear();
  met_.clear();
  walks_.clear();
  memberships_in_region_ = false;
  // Kept walks are dropped once they hold more principals than the inputs
  // hold records, so that they stay within the inputs' size.
  if (t_.kept_walks_.elements > t_.inputs_.records.size()) t_.kept_walks_.clear();
  for (auto& due : due_keys_) due.clear();
  for (auto& due : due_principals_) due.clear();
}

void AuthorityTrajectory::Step::join_key(Index key, int round) {
  if (round > kMaxAuthorityRounds) return;
  if (!in_region(key)) {
    key_slots_.set(key, stamp_, static_cast<std::uint32_t>(keys_.size()));
    keys_.push_back({.key = key, .entry = static_cast<std::uint8_t>(round)});
    memberships_in_region_ |= std::holds_alternative<record_key::GroupMember>(t_.inputs_.keys[key].key());
    for (Index signer : signers(key)) signed_keys_.append(principal_change(signer).signed_keys, key);
  } else {
    keys_[key_slots_[key]].own_only = false;
  }
  due_keys_[static_cast<std::size_t>(std::max<int>(round, keys_[key_slots_[key]].entry))].push_back(key);
}

void AuthorityTrajectory::Step::join_own(Index key, const VerifiedRecord& deletion) {
  const bool joined = in_region(key);
  const bool own_only = !joined || keys_[key_slots_[key]].own_only;
  join_key(key, 1);
  KeyChange& change = keys_[key_slots_[key]];
  change.own_only = own_only;
  if (change.own == kNone) {
    change.own = static_cast<std::uint32_t>(own_.size());
    own_.emplace_back();
  }
  OwnDeletions& own = own_[change.own];
  const std::uint64_t counter = deletion.counter();
  if (!joined || counter > own.counter) {
    own.counter = counter;
    own.top = &deletion;
  } else if (counter == own.counter) {
    own.top = nullptr;
  }
}

std::optional<KeyOutcome> AuthorityTrajectory::Step::outcome_beside_kept(const KeyChange& change,
                                                                         const KeyOutcome& kept) {
  if (!change.own_only) return std::nullopt;
  const OwnDeletions& own = own_[change.own];
  // The step's deletions only join the records competing in the kept
  // rounds: below the kept winner they leave it standing.
  if (outranks(kept, own.counter)) return kept;
  // Above it, the one on top stands alone, unless it never competes (a
  // deletion of the root) or the kept outcome hides what competes (a user
  // without an entry point).
  if (!own.top || !outranked_or_empty(kept, own.counter)) return std::nullopt;
  if (const auto* user = std::get_if<UserDeletedRecordV1>(own.top->body());
      user && (user->user_id == t_.root_user_id_ || kept.kind == KeyOutcome::Kind::Nothing)) {
    return std::nullopt;
  }
  tied_.assign(1, own.top);
  return key_outcome(tied_, t_.inputs_.entry_point_users);
}

void AuthorityTrajectory::Step::join_principal(Index principal, int round) {
  // The root's authority is the same whatever the rounds hold.
  if (principal == t_.root_) return;
  PrincipalChange& change = principal_change(principal);
  change.in_region = true;
  // Of a user signing nothing the rounds read only the final authority
  // counts, which the step compares at its end.
  if (!asked_in_rounds(principal) || change.queued == round) return;
  change.queued = round;
  due_principals_[static_cast<std::size_t>(round)].push_back(principal);
}

KeyOutcome AuthorityTrajectory::Step::evaluate(Index key, int round) {
  auto applied = [&](const VerifiedRecord& deletion) {
    return t_.applied_[static_cast<std::size_t>(&deletion - t_.inputs_.records.data())];
  };
  auto is_live = [&](Index at) {
    if (at == t_.root_) return true;
    const Index own = t_.principals_.own_key(at);
    return own != kNone && live(outcome(own, round));
  };
  return resolve_key(t_.inputs_.keys[key].records, t_.inputs_.entry_point_users, tied_,
                     [&](const VerifiedRecord& record) {
                       // The record's principals were numbered with it.
                       const auto principals = t_.named(record);
                       auto named_live = [&](const PrincipalRefV1&, Named named) {
                         switch (named) {
                           case Named::Group:
                           case Named::Grantee: return is_live(principals[0]);
                           case Named::Member: return is_live(principals[1]);
                         }
                         return false;
                       };
                       auto authority_of = [&](const UserId&) {
                         return Authority(t_, t_.principals_.signer(record), round - 1, this);
                       };
                       return competes_under(record, t_.root_user_id_, applied, named_live, authority_of);
                     });
}

AuthorityTrajectory::Step::Look AuthorityTrajectory::Step::look_at(Index key, int round) {
  const KeyOutcome& kept = t_.histories_[key].at(round);
  KeyChange& change = keys_[key_slots_[key]];
  KeyOutcome now;
  // Where nothing but the step's deletions differs, the kept outcome and
  // theirs tell the new one, however many records the key holds.
  if (auto beside = outcome_beside_kept(change, kept)) {
    ++t_.work_;
    now = std::move(*beside);
  } else {
    t_.work_ += kResolvedRecordWork * t_.inputs_.keys[key].records.size();
    now = evaluate(key, round);
  }
  const KeyOutcome before = outcome(key, round - 1);
  const KeyOutcome& kept_before = t_.histories_[key].at(round - 1);
  const bool grant = std::holds_alternative<record_key::Grant>(t_.inputs_.keys[key].key());
  auto fed = [&](const KeyOutcome& value) {
    return !live(value) ? kNone : grant ? t_.counted_permission(value) : t_.member_in(value);
  };
  const Look look{!now.same_as(before),
                  !kept.same_as(kept_before),
                  !now.same_as(kept),
                  {fed(now), fed(before), fed(kept), fed(kept_before)},
                  {live(now), live(before), live(kept), live(kept_before)}};
  change.looked = static_cast<std::uint8_t>(round);
  if (change.points.empty() || !outcome_of(key_points_[change.points.last]).same_as(now)) {
    key_points_.append(change.points, point_of(std::move(now), round));
  }
  schedule_key(key, round);
  return look;
}

AuthorityTrajectory::Step::KeyPoint AuthorityTrajectory::Step::point_of(KeyOutcome outcome, int round) {
  KeyPoint point{kNone, outcome.kind, static_cast<std::uint8_t>(round)};
  if (outcome.kind == KeyOutcome::Kind::Tie) {
    point.winner = static_cast<std::uint32_t>(ties_.size());
    ties_.push_back(std::move(outcome.slot));
  } else if (outcome.winner) {
    point.winner = static_cast<std::uint32_t>(outcome.winner - t_.inputs_.records.data());
  }
  return point;
}

KeyOutcome AuthorityTrajectory::Step::outcome_of(const KeyPoint& point) const {
  KeyOutcome outcome;
  outcome.kind = point.kind;
  if (point.kind == KeyOutcome::Kind::Tie) {
    outcome.slot = ties_[point.winner];
  } else if (point.winner != kNone) {
    outcome.winner = &t_.inputs_.records[point.winner];
  }
  return outcome;
}

std::uint64_t AuthorityTrajectory::Step::input_rounds(Index principal) {
  auto& known = principal_change(principal).input_rounds;
  // Asking reads only the kept rounds: the reference stays good.
  if (!known) known = t_.input_rounds(principal);
  return *known;
}

void AuthorityTrajectory::Step::schedule_key(Index key, int round) {
  // Its kept value changes: so may an input outside the region.
  int next = t_.histories_[key].next_change(round, kMaxAuthorityRounds + 1);
  // A signer outside the region whose kept authority moves in a round
  // moves it in the new rounds alike, read from the round after.
  for (Index signer : signers(key)) {
    if (signer == t_.root_ || principal_in_region(signer)) continue;
    const std::uint64_t from = input_rounds(signer) >> (round - 1);
    if (from != 0) next = std::min(next, round + std::countr_zero(from) + 1);
  }
  // A user or group outside the region whose kept liveness changes.
  for (Index named : names(key)) {
    const Index own = t_.principals_.own_key(named);
    if (named == t_.root_ || own == kNone || in_region(own)) continue;
    next = std::min(next, t_.histories_[own].next_change(round, kMaxAuthorityRounds + 1));
  }
  if (next <= kMaxAuthorityRounds) due_keys_[static_cast<std::size_t>(next)].push_back(key);
}

void AuthorityTrajectory::Step::schedule_principal(Index principal, int round) {
  if (round >= kMaxAuthorityRounds) return;
  const std::uint64_t after = input_rounds(principal) >> round;
  if (after != 0) due_principals_[static_cast<std::size_t>(round + 1 + std::countr_zero(after))].push_back(principal);
}

void AuthorityTrajectory::Step::move_count(Index from, Index to, int round, std::int32_t sign) {
  for (auto [permission, delta] : {std::pair{to, sign}, std::pair{from, -sign}}) {
    if (permission == kNone) continue;
    add_delta(permission, round, delta);
    touched_.push_back(permission);
  }
}

void AuthorityTrajectory::Step::add_delta(Index permission, int round, std::int32_t delta) {
  if (!count_slots_.holds(permission, stamp_)) {
    const auto slot = static_cast<std::uint32_t>(counts_.size());
    count_slots_.set(permission, stamp_, slot);
    PrincipalChange& grantee = principal_change(t_.permission_grantee_[permission]);
    counts_.push_back({permission, {}, grantee.first_count});
    grantee.first_count = slot;
  }
  CountChange& change = counts_[count_slots_[permission]];
  if (!change.points.empty() && count_points_[change.points.last].round == round) {
    count_points_[change.points.last].delta += delta;
    return;
  }
  const std::int32_t before = change.points.empty() ? 0 : count_points_[change.points.last].delta;
  count_points_.append(change.points, {static_cast<std::uint8_t>(round), before + delta});
}

AuthorityTrajectory::Moved AuthorityTrajectory::Step::run(
    const std::vector<std::pair<Index, const VerifiedRecord*>>& own) {
  begin();
  for (const auto& [key, deletion] : own) join_own(key, *deletion);
  std::array<std::uint32_t, kMaxAuthorityRounds + 1> changed{};
  int converged_at = 0;
  int last = kMaxAuthorityRounds;
  for (int round = 1; round <= kMaxAuthorityRounds; ++round) {
    // Users and groups first: memberships and grants read who they leave
    // live, and join the round's list when that may differ.
    std::int64_t total = t_.changed_[static_cast<std::size_t>(round)];
    total += look_at_owners(round);
    total += look_at_readers(round);
    look_at_principals(round);
    changed[static_cast<std::size_t>(round)] = static_cast<std::uint32_t>(total);
    if (converged_at == 0 && total == 0) converged_at = round;
    // Past both sets' last change, both stand still.
    if (converged_at != 0 && round >= t_.final_round_) {
      last = round;
      break;
    }
  }
  return commit(last, changed, converged_at);
}

std::int64_t AuthorityTrajectory::Step::look_at_owners(int round) {
  later_.clear();
  std::int64_t moves = 0;
  // Looking may bring more keys into this round's list.
  auto& due = due_keys_[static_cast<std::size_t>(round)];
  for (std::size_t i = 0; i < due.size(); ++i) {
    const Index key = due[i];
    if (key >= t_.inputs_.liveness_readers_start) {
      later_.push_back(key);
      continue;
    }
    if (keys_[key_slots_[key]].looked == round) continue;
    const Look look = look_at(key, round);
    moves += look.moved - look.kept_moved;
    if (!look.liveness_moves()) continue;
    for (auto reader : t_.liveness_readers(t_.principals_.owner(key))) join_key(reader, round);
  }
  return moves;
}

std::int64_t AuthorityTrajectory::Step::look_at_readers(int round) {
  touched_.clear();
  std::int64_t moves = 0;
  for (Index key : later_) {
    if (keys_[key_slots_[key]].looked == round) continue;
    const Look look = look_at(key, round);
    moves += look.moved - look.kept_moved;
    if (!look.moved && !look.kept_moved && !look.differs) continue;
    if (std::holds_alternative<record_key::Grant>(t_.inputs_.keys[key].key())) {
      // Neither set of rounds changes here: the counts do not either.
      if (!look.moved && !look.kept_moved) continue;
      move_count(look.fed.before, look.fed.now, round, 1);
      move_count(look.fed.kept_before, look.fed.kept, round, -1);
    } else {
      for (Index member : {look.fed.now, look.fed.before, look.fed.kept, look.fed.kept_before}) {
        if (member != kNone) join_principal(member, round);
      }
    }
  }
  for (Index permission : touched_) join_principal(t_.permission_grantee_[permission], round);
  return moves;
}

void AuthorityTrajectory::Step::look_at_principals(int round) {
  // Each computed from the memberships directly, so in any order; a group
  // that moves passes it to its members in the same round.
  auto& queue = due_principals_[static_cast<std::size_t>(round)];
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Index principal = queue[i];
    PrincipalChange& change = principal_change(principal);
    if (!change.in_region || change.looked == round) continue;
    change.looked = round;
    look_at_principal(principal, round);
  }
}

}  // namespace morvik::core::validate
