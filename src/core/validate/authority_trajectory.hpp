#pragma once

// The rounds of the authority fixpoint, kept from one applied deletion to
// the next. A round reads only the previous round's authority, its own
// liveness and the applied deletions, so the rounds under one more applied
// deletion follow from the rounds before it by looking again only at what
// may differ between the two: the deletion's own key, the keys signed by a
// user whose authority may differ (an appointment or manage grant it, or a
// group above it, holds differs), and the keys reading the liveness of a
// user or group whose liveness may differ. Such a key or principal is
// looked at only in the rounds where one of its inputs, or its own kept
// value, changes in either set of rounds: a difference that persists over
// many rounds costs once, not once a round. The outcome is that of
// computing the rounds again from nothing; the fixpoint itself is not
// monotone, so resuming it from its last state would not be.
//
// Of a principal's authority the rounds ask only whether it administers
// the vault and which grants it may make, which read and write keyspaces
// never decide. So only appointments and manage grants are followed, each
// as a count of the live grants giving it to its grantee, round by round;
// a question is answered from those counts where it is asked, and no
// principal's authority is ever written out.
//
// One file per idea, all named authority_trajectory*:
//   .cpp            records, keys and deletions linked to the principals
//                   they name; deletions applied
//   _kept.cpp       the kept rounds, and the counts and change rounds that
//                   follow from them
//   _walks.cpp      walks up the memberships to the groups a principal
//                   reaches
//   _authority.cpp  a principal's authority answered from the counts
//   _step.hpp/.cpp  a step: the rounds followed again under more deletions
//   _compare.cpp    a principal's authority in the new rounds against the
//                   kept ones, and the askers a difference reaches
//   _commit.cpp     a step's rounds taken as kept
//   _lists.hpp      the chains and stamped slots a step keeps

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/authz/keyspace_index.hpp"
#include "core/flat_lists.hpp"
#include "core/validate/asked_permissions.hpp"
#include "core/validate/authority_trajectory_lists.hpp"
#include "core/validate/effective.hpp"
#include "core/validate/named_principals.hpp"

namespace morvik::core::validate {

class AuthorityTrajectory {
  class Step;

 public:
  using Index = std::uint32_t;

  // `trace`: each key's outcomes through the rounds of the computation
  // that gave `converged`, under the deletions applied so far, and the work
  // it took; `deletions`: those the pass considers, by their rank, whose
  // signers' final authority it asks, all numbered among `principals`.
  AuthorityTrajectory(const EffectiveInputs& inputs, const NamedPrincipals& principals, const UserId& root_user_id,
                      RoundsTrace trace, bool converged, const std::vector<const VerifiedRecord*>& deletions);
  ~AuthorityTrajectory();

  // Follows more applied deletions through the rounds, together: none of
  // them may change whether another qualifies. Answers the deletions whose
  // answer may have changed: those whose signer's final authority, or
  // whose grant's final outcome, may differ.
  std::vector<std::size_t> apply(const std::vector<std::size_t>& deletions);

  // A principal's authority in one round, as the kept rounds or a step's
  // new ones have it, answering what its AuthoritySet would.
  class Authority {
   public:
    bool admin() const;
    bool can_create_permission(const GrantPermissionV1& permission) const;

   private:
    friend class AuthorityTrajectory;
    bool administers(std::span<const Index> appointed) const;
    // The same, of walks already counted.
    bool appointed(std::span<const Index> appointed) const;
    Authority(AuthorityTrajectory& trajectory, Index principal, int round, Step* step)
        : t_(&trajectory), principal_(principal), round_(round), step_(step) {}

    AuthorityTrajectory* t_;
    Index principal_;
    int round_;
    Step* step_;
  };
  // The final state's answers about a deletion: its signer's authority,
  // and the permission of the grant it names while that grant is live.
  Authority final_authority(std::size_t deletion);
  const GrantPermissionV1* final_grant_permission(std::size_t deletion) const;

  // Takes the rounds computed again from nothing under more applied
  // deletions, `deletions` among them.
  void replace(RoundsTrace trace, bool converged, const std::vector<std::size_t>& deletions);
  // Lets the kept rounds go before the rounds are computed again for
  // `replace`: the old and the new would otherwise stand at the peak together.
  void release_rounds();

  // What following the deletions did, summed over every step and every
  // round of it: the records of each key looked at, each principal compared,
  // each group a walk reaches and each membership key or record it reads,
  // each question asked and each manage grant it weighed, what filing a
  // signer's askers took, and what the rounds computed from nothing did.
  std::uint64_t work() const { return work_; }
  // The round that changed nothing, or the last one allowed.
  int final_round() const { return final_round_; }

 private:
  static constexpr Index kNone = UINT32_MAX;
  static bool live(const KeyOutcome& outcome) { return outcome.kind == KeyOutcome::Kind::Live; }

  // What a step may have changed in the final state: keys whose outcome
  // differs, deletions whose signer's authority may answer them otherwise.
  struct Moved {
    std::vector<Index> keys;
    std::vector<std::size_t> deletions;
  };

  // A grantee's count of live grants carrying one appointment or manage
  // grant, through the rounds: from each round listed on, the count beside
  // it.
  struct CountHistory {
    std::vector<std::uint8_t> rounds;
    std::vector<std::int32_t> counts;
    std::int32_t at(int round) const;
  };
  // How many of a principal's inputs change in each round of the kept
  // rounds, by round.
  class RoundTally {
   public:
    void add(int round, std::int32_t delta);
    std::uint32_t at(int round) const;
    std::uint64_t mask() const;

   private:
    std::vector<std::pair<std::uint8_t, std::uint32_t>> entries_;
  };

  // Numbers the appointments and manage grants the grant records give, and
  // lists them and the membership keys per principal.
  void link_records();
  // What linking the records gathers: the number of each (grantee,
  // appointment or manage grant), the permission compared by value, and
  // the entries of the lists per principal.
  struct ByValue {
    bool operator()(const std::pair<Index, const GrantPermissionV1*>& a,
                    const std::pair<Index, const GrantPermissionV1*>& b) const {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    }
  };
  struct Linking {
    explicit Linking(std::size_t principals) : manage_grants(principals), memberships(principals), members(principals) {}
    std::map<std::pair<Index, const GrantPermissionV1*>, Index, ByValue> permissions;
    FlatLists<Index>::Entries manage_grants;
    FlatLists<Index>::Entries memberships;
    FlatLists<Index>::Entries members;
  };
  void link_grant(const VerifiedRecord& record, const GrantRecordV1& grant, Linking& linking);
  void link_membership(const VerifiedRecord& record, Index key, Linking& linking);
  void link_keys_to_principals();
  void list_deletions(const std::vector<const VerifiedRecord*>& deletions);
  void size_caches();
  // The appointment or manage grant a live grant outcome counts for, else
  // kNone.
  Index counted_permission(const KeyOutcome& outcome) const;
  // The group a live membership outcome passes authority from, and the
  // member it passes it to, else kNone.
  Index member_of(const KeyOutcome& outcome) const;
  Index member_in(const KeyOutcome& outcome) const;
  KeyOutcome outcome(Index key, int round, const Step* step) const;
  std::int32_t count(Index permission, int round, const Step* step) const;
  bool holds(Index permission, int round, const Step* step) const { return count(permission, round, step) > 0; }
  // Of the principal and every group it reaches through the memberships
  // live in the round, those that ever hold an appointment or manage grant
  // of their own, each once, in order; and of them, those that ever hold an
  // appointment.
  struct Reached {
    std::span<const Index> holders;
    std::span<const Index> appointed;
  };
  Reached reach(Index principal, int round, Step* step);
  // Walks made since what they read last changed, each made once however
  // often its principal is asked about. Each list keeps its buffer while
  // others are added, so a walk read stays good until the walks are
  // cleared.
  struct Walk {
    std::vector<Index> holders;
    std::vector<Index> appointed;
  };
  struct Walks {
    std::unordered_map<std::uint64_t, std::uint32_t> slots;
    std::vector<Walk> lists;
    std::size_t elements = 0;
    void clear();
  };
  // Whether a principal may hand on `permission` by a manage grant of its
  // own that is live in the round.
  bool manages(Index principal, const GrantPermissionV1& permission, int round, const Step* step);
  // Whether the principal ever holds an appointment or manage grant of its
  // own.
  bool may_hold(Index principal) const {
    return admin_permission_[principal] != kNone || !manage_permissions_[principal].empty();
  }
  // The principal and every group a membership record names above it,
  // each once.
  void reach_named(Index principal, std::vector<Index>& reached);
  // The principal and the groups above it that `groups(key, add)` adds for
  // each membership key naming one of them as member, each once.
  template <class Groups>
  void walk_up(Index principal, std::vector<Index>& reached, Groups groups);
  // The rounds (bit r-1 for round r) in which an input of the principal's
  // kept authority changes: a count or membership of it or of any group a
  // membership record names above it.
  std::uint64_t input_rounds(Index principal);
  // The same, of memberships alone: the rounds in which its walk may
  // change.
  std::uint64_t membership_rounds(Index principal);
  // Brings the principal's kept change rounds above it up to date.
  void refresh_upper(Index principal);
  // Takes `histories` as the rounds, with what follows from them.
  void adopt(std::vector<KeyHistory> histories, bool converged);
  // A count gained or lost in a round by a grant key's change of outcome.
  struct CountMove {
    Index permission;
    std::uint8_t round;
    std::int8_t change;
  };
  // Tallies the kept rounds' changes of outcome per round, gathering the
  // count moves they make; answers the last round with a change.
  int gather_changes(std::vector<CountMove>& moves);
  // Each count's history from its moves.
  void fill_counts(std::vector<CountMove> moves);
  // A key's or count's kept change rounds leave, or join, the tallies of
  // the principals they are inputs of.
  void tally_key(Index key, int sign);
  void tally_count(Index permission, int sign);

  const EffectiveInputs& inputs_;
  const NamedPrincipals& principals_;
  UserId root_user_id_;
  std::vector<KeyHistory> histories_;
  // How many keys change outcome in each round, and the round that changed
  // nothing (kMaxAuthorityRounds when none did).
  std::array<std::uint32_t, kMaxAuthorityRounds + 1> changed_{};
  int final_round_ = kMaxAuthorityRounds;
  bool converged_ = false;

  // Per principal: its appointment and manage grants, the membership keys
  // naming it as member, and those naming it as group.
  std::vector<Index> admin_permission_;
  FlatLists<Index> manage_permissions_;
  FlatLists<Index> memberships_of_;
  FlatLists<Index> members_in_;
  // Per principal with many manage grants, an index of their keyspaces,
  // made at its first question.
  std::vector<std::unique_ptr<authz::KeyspaceIndex>> manage_index_;
  // Per signer, what the records it signed and its deletions ask of its
  // authority, filed when first needed.
  const AskedPermissions& signed_asks(Index principal);
  const AskedPermissions& deletion_asks(Index principal);
  std::vector<std::unique_ptr<AskedPermissions>> signed_asks_;
  std::vector<std::unique_ptr<AskedPermissions>> deletion_asks_;
  // Per principal, the kept change rounds of its counts and of the
  // memberships naming it as member.
  std::vector<RoundTally> count_changes_;
  std::vector<RoundTally> membership_changes_;
  // Per principal, the kept change rounds of the groups named above it, of
  // any input and of memberships alone, as of a generation of the tallies:
  // a change to the tally of any group with members makes every one stale.
  struct UpperRounds {
    std::uint64_t inputs = 0;
    std::uint64_t memberships = 0;
    std::uint64_t generation = 0;
  };
  std::vector<UpperRounds> upper_;
  std::uint64_t tallies_generation_ = 1;
  // Per (grantee, appointment or manage grant): the permission, as its
  // first grant record holds it, and its counts.
  std::vector<const GrantPermissionV1*> permission_values_;
  std::vector<Index> permission_grantee_;
  std::vector<CountHistory> counts_;
  // Per grant record, the appointment or manage grant it counts for; kNone
  // for every other record. Held by the record's position among the
  // inputs' records: it is read for every winner in every round, and a
  // node-based map made those reads chase pointers.
  std::vector<Index> record_permission_;
  Index permission_of(const VerifiedRecord& record) const {
    return record_permission_[static_cast<std::size_t>(&record - inputs_.records.data())];
  }
  // Of a membership record, its group and member; of a grant record, its
  // grantee.
  std::array<Index, 2> named(const VerifiedRecord& record) const { return principals_.named(record); }
  Index root_ = kNone;

  // Per key: the principals signing a record of it whose chance reads
  // their authority, and those whose liveness it reads.
  FlatLists<Index> signers_;
  FlatLists<Index> names_;
  // Per principal, the keys whose chance reads its authority and those
  // reading its liveness, by its owner's place in the inputs' indexes.
  std::vector<std::uint32_t> signed_keys_;
  std::vector<std::uint32_t> liveness_readers_;
  std::span<const std::uint32_t> signed_keys(Index principal) const {
    return inputs_.keys_signed_by.of(signed_keys_[principal]);
  }
  std::span<const std::uint32_t> liveness_readers(Index principal) const {
    return inputs_.keys_reading_liveness.of(liveness_readers_[principal]);
  }
  std::vector<bool> signs_deletion_;

  // Per deletion, by its rank: its record's position, its key (kNone under
  // a floor) and its signer; and the deletions of each key and of each
  // signer, in rank order.
  struct Deletions {
    std::vector<std::size_t> record;
    std::vector<Index> key;
    std::vector<Index> signer;
    FlatLists<std::uint32_t> of_key;
    FlatLists<std::uint32_t> of_signer;
  };
  Deletions deletions_;
  // Per record position, whether it is an applied deletion.
  std::vector<bool> applied_;
  std::vector<std::uint64_t> asked_stamp_;

  std::uint64_t work_ = 0;
  // The kept rounds' walks, until a step changes a membership key's kept
  // outcomes or the rounds are replaced.
  Walks kept_walks_;
  // Every principal as itself: the walk of one in no group.
  std::vector<Index> identity_;
  // Marks of the principals a walk has met: valid while the mark is the
  // walk's own.
  std::vector<std::uint32_t> met_mark_;
  std::uint32_t mark_ = 0;
  std::vector<Index> walk_;
  // Made at the first step, and kept for its lists' capacity until the
  // rounds are computed again.
  std::unique_ptr<Step> step_;
};

}  // namespace morvik::core::validate
