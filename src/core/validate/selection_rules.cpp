#include "core/validate/selection_rules.hpp"

#include <algorithm>
#include <bit>

namespace morvik::core::validate {

bool decides_authority(const GrantPermissionV1& permission) {
  return std::holds_alternative<grant_permission::Admin>(permission) ||
         std::holds_alternative<grant_permission::Manage>(permission);
}

bool live_in(const SelectedAuthorizedRecords& selection, const PrincipalRefV1& principal) {
  if (const auto* user = std::get_if<principal_ref::User>(&principal)) return selection.users.contains(*user);
  return selection.groups.contains(std::get<principal_ref::Group>(principal));
}

bool competes(const VerifiedRecord& record, const UserId& root_user_id, const AppliedDeletions& applied,
              const SelectedAuthorizedRecords& selection, const AuthorityGraph& previous) {
  return competes_under(
      record, root_user_id, [&](const VerifiedRecord& deletion) { return applied.contains(deletion.hash); },
      [&](const PrincipalRefV1& principal, Named) { return live_in(selection, principal); },
      [&](const UserId& signer) { return previous.of(signer); });
}

bool KeyOutcome::same_as(const KeyOutcome& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Live: return winner == other.winner || *winner->body == *other.winner->body;
    case Kind::Tie: return slot == other.slot || *slot == *other.slot;
    default: return true;
  }
}

KeyOutcome key_outcome(const std::vector<const VerifiedRecord*>& tied, const std::set<UserId>& entry_point_users) {
  if (tied.empty()) return {};
  auto resolved = merge::resolve_tie(tied);
  if (resolved.slot) {
    return KeyOutcome{KeyOutcome::Kind::Tie, nullptr,
                      std::make_shared<const merge::ConflictSlot>(std::move(*resolved.slot))};
  }
  const VerifiedRecord& winner = *resolved.winner;
  const auto kind = std::visit(
      Overloaded{
          // A user stands only once it has published its own entry point.
          [&](const UserRecordV1& user) {
            return entry_point_users.contains(user.user_id) ? KeyOutcome::Kind::Live : KeyOutcome::Kind::Nothing;
          },
          // A winning membership deletion only ends the membership.
          [](const GroupMemberDeletedRecordV1&) { return KeyOutcome::Kind::Nothing; },
          [](const UserDeletedRecordV1&) { return KeyOutcome::Kind::Deleted; },
          [](const GroupDeletedRecordV1&) { return KeyOutcome::Kind::Deleted; },
          [](const GrantDeletedRecordV1&) { return KeyOutcome::Kind::Deleted; },
          [](const auto&) { return KeyOutcome::Kind::Live; },
      },
      *winner.body);
  return KeyOutcome{kind, &winner, {}};
}

KeyHistory::KeyHistory(const KeyHistory& other) {
  // Change by change, so that each tie gets a holder of its own and a
  // failure to make one leaves a history the destructor can drop.
  for (std::size_t i = 0; i < other.size(); ++i) push_back(other.round(i), other.outcome(i));
}

void KeyHistory::drop_ties(std::size_t from) {
  for (std::size_t i = from; i < size(); ++i) {
    if (change(i).kind == KeyOutcome::Kind::Tie) delete change(i).tie;
  }
}

KeyOutcome KeyHistory::at(int round) const {
  if (first_.round == 0 || round < first_.round) return {};
  // A key switched on and off can change in every round: searched, so
  // that reading it costs the same however often it changed.
  const Change* after = first_later_than(round);
  return outcome_of(after == later_changes().data() ? first_ : *std::prev(after));
}

int KeyHistory::next_change(int round, int past_last) const {
  if (first_.round == 0) return past_last;
  if (first_.round > round) return first_.round;
  const Change* after = first_later_than(round);
  return after == later_changes().data() + first_.later ? past_last : after->round;
}

const KeyHistory::Change* KeyHistory::first_later_than(int round) const {
  const auto later = later_changes();
  const auto after =
      std::partition_point(later.begin(), later.end(), [&](const Change& change) { return change.round <= round; });
  return later.data() + (after - later.begin());
}

KeyOutcome KeyHistory::outcome_of(const Change& change) const {
  if (change.kind == KeyOutcome::Kind::Tie) return KeyOutcome{change.kind, nullptr, *change.tie};
  return KeyOutcome{change.kind, change.winner, {}};
}

void KeyHistory::push_back(int round, KeyOutcome outcome) {
  Change change;
  change.kind = outcome.kind;
  change.round = static_cast<std::uint8_t>(round);
  const std::size_t later = first_.later;
  // Full when the count is a power of two: the room doubles. Made before
  // a tie's holder, which then has nothing left to fail.
  if (first_.round != 0 && (later == 0 || std::has_single_bit(later))) {
    auto grown = std::make_unique_for_overwrite<Change[]>(later == 0 ? 1 : 2 * later);
    std::copy_n(later_.get(), later, grown.get());
    later_ = std::move(grown);
  }
  if (outcome.kind == KeyOutcome::Kind::Tie) {
    change.tie = new TieSlot(std::move(outcome.slot));
  } else {
    change.winner = outcome.winner;
  }
  if (first_.round == 0) {
    first_ = change;
    return;
  }
  later_[later] = change;
  ++first_.later;
}

void KeyHistory::resize(std::size_t size) {
  if (size >= this->size()) return;
  drop_ties(size);
  if (size == 0) {
    first_ = {};
    later_.reset();
  } else {
    first_.later = static_cast<std::uint16_t>(size - 1);
  }
}

void add_outcome(SelectedAuthorizedRecords& selection, const RecordKey& key, const KeyOutcome& outcome) {
  if (outcome.kind == KeyOutcome::Kind::Nothing) return;
  if (outcome.kind == KeyOutcome::Kind::Tie) {
    selection.conflict_slots.insert_or_assign(key, *outcome.slot);
    return;
  }
  // Keys come in identifier order: each lands at the end of its map.
  auto place = [&](auto& map, const auto& id, const auto& body) { map.emplace(id, outcome.winner->record, body); };
  auto mark = [&](auto& set, const auto& id) { set.insert(set.end(), id); };
  // A live winner is a user, group, membership or grant; a deleting one,
  // the deletion of a user, group or grant.
  std::visit(Overloaded{
                 [&](const UserRecordV1& r) { place(selection.users, r.user_id, r); },
                 [&](const GroupRecordV1& r) { place(selection.groups, r.group_id, r); },
                 [&](const GroupMemberRecordV1& r) { place(selection.members, r.group_member_id, r); },
                 [&](const GrantRecordV1& r) { place(selection.grants, r.grant_id, r); },
                 [&](const UserDeletedRecordV1& r) { mark(selection.deleted_users, r.user_id); },
                 [&](const GroupDeletedRecordV1& r) { mark(selection.deleted_groups, r.group_id); },
                 [&](const GrantDeletedRecordV1& r) { mark(selection.deleted_grants, r.grant_id); },
                 [](const auto&) {},
             },
             *outcome.winner->body);
}

}  // namespace morvik::core::validate
