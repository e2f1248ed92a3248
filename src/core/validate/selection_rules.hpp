#pragma once

// What one round of the authority fixpoint makes of the principal records:
// which records compete for their key, and what a key's outcome puts in the
// round's selection. Shared by the round that resolves every key and by the
// rounds that resolve only the keys a change can reach.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include "core/merge/conflicts.hpp"
#include "core/overloaded.hpp"
#include "core/shared_body.hpp"
#include "core/sorted_map.hpp"
#include "core/sorted_set.hpp"
#include "core/validate/applied_deletions.hpp"
#include "core/validate/authority_graph.hpp"
#include "core/verified_record.hpp"

namespace morvik::core::validate {

// One round's selection of the principal graph.
struct SelectedAuthorizedRecords {
  SortedMap<UserId, SharedBody<UserRecordV1>> users;
  SortedMap<GroupId, SharedBody<GroupRecordV1>> groups;
  SortedMap<GroupMemberId, SharedBody<GroupMemberRecordV1>> members;
  SortedMap<GrantId, SharedBody<GrantRecordV1>> grants;
  SortedSet<UserId> deleted_users;
  SortedSet<GroupId> deleted_groups;
  SortedSet<GrantId> deleted_grants;
  std::map<RecordKey, merge::ConflictSlot> conflict_slots;

  bool operator==(const SelectedAuthorizedRecords&) const = default;
};

// Whether a user, group, membership or grant record, or a deletion of one,
// competes for its key in a round: under the previous round's authority,
// the applied deletions and, for memberships and grants, the users and
// groups the round has already left live.
bool competes(const VerifiedRecord& record, const UserId& root_user_id, const AppliedDeletions& applied,
              const SelectedAuthorizedRecords& selection, const AuthorityGraph& previous);

// Whether a user or group is live in a round's selection so far.
bool live_in(const SelectedAuthorizedRecords& selection, const PrincipalRefV1& principal);

// Which principal of its record a liveness question asks about, for a
// caller that holds each record's principals by number and need not look
// the principal up.
enum class Named : std::uint8_t { Group, Member, Grantee };

// The same, with `applied(record)` telling whether a deletion is applied,
// `live(principal, named)` whether a user or group is live and
// `authority(user)` answering admin() and can_create_permission() for the
// previous round.
template <class Applied, class Live, class Authority>
bool competes_under(const VerifiedRecord& record, const UserId& root_user_id, Applied applied, Live live,
                    Authority authority) {
  auto admin = [&] { return authority(record.signer).admin(); };
  auto was_applied = [&]() -> bool { return applied(record); };
  return std::visit(
      Overloaded{
          [&](const UserRecordV1& user) { return user.user_id != root_user_id && admin(); },
          // The root user stays, whoever deletes it.
          [&](const UserDeletedRecordV1& deleted) { return deleted.user_id != root_user_id && was_applied(); },
          [&](const GroupRecordV1&) { return admin(); },
          [&](const GroupDeletedRecordV1&) { return was_applied(); },
          [&](const GroupMemberRecordV1& membership) {
            return admin() && live(PrincipalRefV1{principal_ref::Group{membership.group_id}}, Named::Group) &&
                   live(membership.member, Named::Member);
          },
          [&](const GroupMemberDeletedRecordV1&) { return admin(); },
          [&](const GrantRecordV1& grant) {
            return live(grant.grantee, Named::Grantee) && authority(record.signer).can_create_permission(*grant.permission);
          },
          [&](const GrantDeletedRecordV1&) { return was_applied(); },
          [](const auto&) { return false; },
      },
      *record.body());
}

// Whether a grant of `permission` can change what the rounds ask of its
// grantee, whether it administers the vault or may make a grant: an
// appointment or a manage grant can, a read or write keyspace never.
bool decides_authority(const GrantPermissionV1& permission);

// What one key puts in the selection.
struct KeyOutcome {
  enum class Kind : std::uint8_t {
    // No record competes, or the winner adds nothing: a user without an
    // entry point, an ended membership.
    Nothing,
    // The winner's body stands.
    Live,
    // The winner is a deletion of a user, group or grant.
    Deleted,
    // A tie between writers.
    Tie,
  };
  Kind kind = Kind::Nothing;
  const VerifiedRecord* winner = nullptr;
  // A tie's slot, kept aside: outcomes are held for every key through every
  // round, and ties are rare.
  std::shared_ptr<const merge::ConflictSlot> slot;

  // Whether the two leave the selection the same, whichever records they
  // come from.
  bool same_as(const KeyOutcome& other) const;
};

// The outcome of the records sharing a key's highest counter among those
// that compete, in the order offered.
KeyOutcome key_outcome(const std::vector<const VerifiedRecord*>& tied, const std::set<UserId>& entry_point_users);

// The outcome of a key whose records, in key order, compete as
// `competes(record)` says. `tied` is scratch space.
template <class Competes>
KeyOutcome resolve_key(std::span<const VerifiedRecord* const> records, const std::set<UserId>& entry_point_users,
                       std::vector<const VerifiedRecord*>& tied, Competes competes) {
  tied.clear();
  for (const auto* record : records) {
    if (!competes(*record)) continue;
    // Only the records sharing the highest counter among those competing.
    if (!tied.empty()) {
      const auto top = tied.front()->counter();
      const auto counter = record->counter();
      if (counter < top) continue;
      if (counter > top) tied.clear();
    }
    tied.push_back(record);
  }
  return key_outcome(tied, entry_point_users);
}

// A key's outcomes through the rounds of the fixpoint: from each round
// listed on, the outcome beside it; before the first, nothing. Histories
// are kept for every key of a vault, and most keys change once: a history
// is 16 bytes and holds one change in place, more in a block of their own,
// 16 bytes a change, where a key switched on and off keeps the change of
// nearly every round.
class KeyHistory {
 public:
  KeyHistory() = default;
  KeyHistory(const KeyHistory& other);
  // Leaves `other` empty.
  KeyHistory(KeyHistory&& other) noexcept { take(other); }
  KeyHistory& operator=(const KeyHistory& other) { return *this = KeyHistory(other); }
  KeyHistory& operator=(KeyHistory&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~KeyHistory() { clear(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int round(std::size_t i) const { return change(i).round; }
  KeyOutcome outcome(std::size_t i) const { return outcome_of(change(i)); }

  KeyOutcome at(int round) const;
  // The outcome its last change left; Nothing when it never changed.
  KeyOutcome back() const { return empty() ? KeyOutcome{} : outcome(size() - 1); }
  // The first round after `round` in which the outcome changes (one past
  // the last round allowed when none).
  int next_change(int round, int past_last) const;

  // Adds a change after the last one.
  void push_back(int round, KeyOutcome outcome);
  // Keeps only the first `size` changes.
  void resize(std::size_t size);

 private:
  using TieSlot = std::shared_ptr<const merge::ConflictSlot>;
  // A change: its round (from 1), the outcome's kind, and its winner or,
  // for a tie, a holder of the tie's slot that this history alone owns.
  struct Change {
    const void* what = nullptr;
    KeyOutcome::Kind kind = KeyOutcome::Kind::Nothing;
    std::uint8_t round = 0;
  };
  Change change(std::size_t i) const { return spilled() ? all_[i] : Change{one_, kind_, round_}; }
  static KeyOutcome outcome_of(const Change& change);
  // How many changes were made in `round` or before.
  std::size_t made_by(int round) const;
  // Drops the tie slots of the changes from the one numbered `from` on.
  void drop_ties(std::size_t from);
  void clear();
  // Empty again, without dropping what was held: for a history whose
  // changes were freed or taken.
  void forget();
  // Takes what `other` holds, leaving it empty.
  void take(KeyHistory& other);
  bool spilled() const { return room_bits_ != 0; }

  // Until a second change comes, the one change is held in place: its
  // outcome, with its kind and round beside it. From then on every change,
  // the first included, is in a block of 2^room_bits_ changes, kept when
  // the history is cut back and doubled when full.
  union {
    const void* one_ = nullptr;
    Change* all_;
  };
  KeyOutcome::Kind kind_ = KeyOutcome::Kind::Nothing;
  std::uint8_t round_ = 0;
  std::uint16_t size_ = 0;
  std::uint8_t room_bits_ = 0;
  // Whether a tie was ever added since the history was last empty: most
  // histories have none to drop when cut back.
  bool ties_ = false;
};

// Puts a key's outcome in the selection.
void add_outcome(SelectedAuthorizedRecords& selection, const RecordKey& key, const KeyOutcome& outcome);

}  // namespace morvik::core::validate
