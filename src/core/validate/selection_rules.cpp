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
    case Kind::Live: return winner == other.winner || *winner->body() == *other.winner->body();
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
      *winner.body());
  return KeyOutcome{kind, &winner, {}};
}

KeyHistory::KeyHistory(const KeyHistory& other) {
  // Change by change, so that each tie gets a holder of its own and a
  // failure to make one leaves a history the destructor can drop.
  for (std::size_t i = 0; i < other.size(); ++i) push_back(other.round(i), other.outcome(i));
}

KeyOutcome KeyHistory::at(int round) const {
  // A key switched on and off can change in every round: searched, so
  // that reading it costs the same however often it changed.
  const std::size_t made = made_by(round);
  return made == 0 ? KeyOutcome{} : outcome(made - 1);
}

int KeyHistory::next_change(int round, int past_last) const {
  const std::size_t made = made_by(round);
  return made == size_ ? past_last : this->round(made);
}

std::size_t KeyHistory::made_by(int round) const {
  if (!spilled()) return size_ == 1 && round_ <= round ? 1 : 0;
  const auto after =
      std::partition_point(all_, all_ + size_, [&](const Change& change) { return change.round <= round; });
  return static_cast<std::size_t>(after - all_);
}

KeyOutcome KeyHistory::outcome_of(const Change& change) {
  if (change.kind == KeyOutcome::Kind::Tie) {
    return KeyOutcome{change.kind, nullptr, *static_cast<const TieSlot*>(change.what)};
  }
  return KeyOutcome{change.kind, static_cast<const VerifiedRecord*>(change.what), {}};
}

void KeyHistory::push_back(int round, KeyOutcome outcome) {
  // A second change, or a full block, makes a block twice the size. Made
  // before a tie's holder, which then has nothing left to fail.
  const bool full = spilled() ? size_ == (std::size_t{1} << room_bits_) : size_ == 1;
  if (full) {
    const std::uint8_t bits = spilled() ? room_bits_ + 1 : 1;
    auto grown = std::make_unique_for_overwrite<Change[]>(std::size_t{1} << bits);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = change(i);
    if (spilled()) delete[] all_;
    all_ = grown.release();
    room_bits_ = bits;
  }
  const void* what = outcome.winner;
  if (outcome.kind == KeyOutcome::Kind::Tie) {
    what = new TieSlot(std::move(outcome.slot));
    ties_ = true;
  }
  const auto made = static_cast<std::uint8_t>(round);
  if (spilled()) {
    all_[size_] = Change{what, outcome.kind, made};
  } else {
    one_ = what;
    kind_ = outcome.kind;
    round_ = made;
  }
  ++size_;
}

void KeyHistory::resize(std::size_t size) {
  if (size >= size_) return;
  if (size == 0) {
    clear();
    return;
  }
  drop_ties(size);
  size_ = static_cast<std::uint16_t>(size);
}

void KeyHistory::drop_ties(std::size_t from) {
  if (!ties_) return;
  for (std::size_t i = from; i < size_; ++i) {
    const Change dropped = change(i);
    if (dropped.kind == KeyOutcome::Kind::Tie) delete static_cast<const TieSlot*>(dropped.what);
  }
}

void KeyHistory::clear() {
  drop_ties(0);
  if (spilled()) delete[] all_;
  forget();
}

void KeyHistory::forget() {
  one_ = nullptr;
  kind_ = KeyOutcome::Kind::Nothing;
  round_ = 0;
  size_ = 0;
  room_bits_ = 0;
  ties_ = false;
}

void KeyHistory::take(KeyHistory& other) {
  if (other.spilled()) {
    all_ = other.all_;
  } else {
    one_ = other.one_;
  }
  kind_ = other.kind_;
  round_ = other.round_;
  size_ = other.size_;
  room_bits_ = other.room_bits_;
  ties_ = other.ties_;
  other.forget();
}

void add_outcome(SelectedAuthorizedRecords& selection, const RecordKey& key, const KeyOutcome& outcome) {
  if (outcome.kind == KeyOutcome::Kind::Nothing) return;
  if (outcome.kind == KeyOutcome::Kind::Tie) {
    selection.conflict_slots.insert_or_assign(key, *outcome.slot);
    return;
  }
  // Keys come in identifier order: each lands at the end of its map.
  auto place = [&](auto& map, const auto& id, const auto& body) { map.emplace(id, outcome.winner->record, body); };
  auto mark = [&](auto& set, const auto& id) { set.insert(id); };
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
             *outcome.winner->body());
}

}  // namespace morvik::core::validate
