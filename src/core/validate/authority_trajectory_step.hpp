#pragma once

// One step of an authority trajectory: the rounds followed again under more
// applied deletions, beside the kept ones. The step looks only at the keys
// and principals whose values may differ between the two sets of rounds,
// each in the rounds where one of its inputs, or its own kept value,
// changes; at its end it takes the new rounds as kept and tells what may
// have moved in the final state. Private to the trajectory's own files.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/validate/authority_trajectory.hpp"
#include "core/validate/authority_trajectory_lists.hpp"

namespace morvik::core::validate {

class AuthorityTrajectory::Step {
 public:
  explicit Step(AuthorityTrajectory& trajectory);

  // Tells the lists the step made apart from those of the steps before.
  std::uint64_t stamp() const { return stamp_; }

  // Follows the rounds from the deletions' own keys until both sets of
  // rounds stand still, then takes the new ones as kept.
  Moved run(const std::vector<std::pair<Index, const VerifiedRecord*>>& own);

  // The walks of the new rounds. A round's memberships are final once its
  // keys are looked at, before anything walks them, and stand until the
  // step ends; while no membership key is in the region, they are the kept
  // ones.
  Walks& walks() { return walks_; }
  bool moves_memberships() const { return memberships_in_region_; }
  // The new rounds' values.
  KeyOutcome outcome(Index key, int round) const {
    if (round >= 1 && in_region(key)) {
      const KeyChange& change = keys_[key_slots_[key]];
      // Before it is first looked at, a key is as it was.
      if (!change.points.empty() && round >= key_points_[change.points.first].round) {
        std::uint32_t at = change.points.first;
        for (auto next = key_points_.next(at); next != kChainEnd && key_points_[next].round <= round;
             next = key_points_.next(at)) {
          at = next;
        }
        return outcome_of(key_points_[at]);
      }
    }
    return t_.histories_[key].at(round);
  }
  std::int32_t count(Index permission, int round) const {
    std::int32_t value = t_.counts_[permission].at(round);
    if (round >= 1 && count_slots_.holds(permission, stamp_)) {
      std::int32_t delta = 0;
      for (std::uint32_t at = counts_[count_slots_[permission]].points.first;
           at != kChainEnd && count_points_[at].round <= round; at = count_points_.next(at)) {
        delta = count_points_[at].delta;
      }
      value += delta;
    }
    return value;
  }

 private:
  // Change points, chained per key or count in the order of their rounds.
  // A long step keeps one for nearly every key in nearly every round, so an
  // outcome is held as its winner's position among the inputs' records, or
  // a tie's among the step's ties, rather than as itself.
  struct KeyPoint {
    std::uint32_t winner;
    KeyOutcome::Kind kind;
    std::uint8_t round;
  };
  struct CountPoint {
    std::uint8_t round;
    // The new count less the kept one, from this round on.
    std::int32_t delta;
  };
  using KeyPoints = Chains<KeyPoint>;
  using CountPoints = Chains<CountPoint>;
  using SignedKeys = Chains<Index>;
  static constexpr std::uint32_t kChainEnd = Chains<Index>::kEnd;
  // A key of the region: the round it joined, the last round it was looked
  // at, and the chain of its new values; whether only the step's own
  // deletions brought it in, and then their place among `own_`. Kept
  // small: a long step holds one for nearly every key.
  struct KeyChange {
    Index key;
    std::uint8_t entry;
    std::uint8_t looked = 0;
    bool own_only = false;
    KeyPoints::Ends points{};
    std::uint32_t own = kNone;
  };
  // The step's own deletions of a key: the highest counter among them, and
  // the one deletion carrying it (null when two do).
  struct OwnDeletions {
    std::uint64_t counter = 0;
    const VerifiedRecord* top = nullptr;
  };
  // A count of the step: its chain of new values, and the next count of
  // the same grantee.
  struct CountChange {
    Index permission;
    CountPoints::Ends points;
    std::uint32_t next_of_grantee;
  };
  // A principal met by the step: whether it is in the region (its authority
  // may differ), the rounds it was last queued for and looked at, the chain
  // of the region's keys it signs, the chain of its counts the step
  // changes, and its kept input rounds once asked.
  struct PrincipalChange {
    bool in_region = false;
    int queued = 0;
    int looked = 0;
    SignedKeys::Ends signed_keys;
    std::uint32_t first_count = kNone;
    std::optional<std::uint64_t> input_rounds;
  };
  // Something a key's outcome gives, in the round looked at and the one
  // before it, in the new rounds and in the kept ones.
  template <class Value>
  struct Versions {
    Value now;
    Value before;
    Value kept;
    Value kept_before;
  };
  // What looking at a key in a round found: whether its value changes in
  // the new rounds, in the kept ones, and differs between them; the count
  // or member each of its versions feeds, and whether each is live.
  struct Look {
    bool moved;
    bool kept_moved;
    bool differs;
    Versions<Index> fed;
    Versions<bool> live;
    bool liveness_moves() const {
      return live.now != live.before || live.now != live.kept || live.kept != live.kept_before;
    }
  };
  // A principal's authority in a round against the kept rounds' and
  // against its own in the round before, in the new rounds. Of what
  // differs from the kept rounds: whether an appointment or a whole group
  // does; the manage grants that do are listed in `differing_manage_`.
  struct Comparison {
    bool differs = false;
    bool moved = false;
    bool wholly = false;
  };

  KeyPoint point_of(KeyOutcome outcome, int round);
  KeyOutcome outcome_of(const KeyPoint& point) const;
  bool in_region(Index key) const { return key_slots_.holds(key, stamp_); }
  bool met(Index principal) const { return principal_slots_.holds(principal, stamp_); }
  bool principal_in_region(Index principal) const {
    return met(principal) && principals_[principal_slots_[principal]].in_region;
  }
  PrincipalChange& principal_change(Index principal) {
    if (!met(principal)) {
      principal_slots_.set(principal, stamp_, static_cast<std::uint32_t>(principals_.size()));
      principals_.emplace_back();
      met_.push_back(principal);
    }
    return principals_[principal_slots_[principal]];
  }
  std::span<const Index> signers(Index key) const { return t_.signers_[key]; }
  std::span<const Index> names(Index key) const { return t_.names_[key]; }
  // Whether the principal's authority is ever asked in the rounds: a group
  // passes it on, a user reads it for the records it signs.
  bool asked_in_rounds(Index principal) const {
    return t_.principals_.is_group(principal) || !t_.signed_keys(principal).empty();
  }

  void begin();
  void join_key(Index key, int round);
  void join_own(Index key, const VerifiedRecord& deletion);
  // The key's outcome in the round from its kept one, when the step's own
  // deletions are all that differ and that is enough to tell.
  std::optional<KeyOutcome> outcome_beside_kept(const KeyChange& change, const KeyOutcome& kept);
  void join_principal(Index principal, int round);
  KeyOutcome evaluate(Index key, int round);
  Look look_at(Index key, int round);
  // A round's looks: at the users' and groups' keys due, then at the
  // membership and grant keys due, each answering how many more keys change
  // in the new rounds than in the kept ones; then at the principals due.
  std::int64_t look_at_owners(int round);
  std::int64_t look_at_readers(int round);
  void look_at_principals(int round);
  std::uint64_t input_rounds(Index principal);
  void schedule_key(Index key, int round);
  void schedule_principal(Index principal, int round);
  void add_delta(Index permission, int round, std::int32_t delta);
  // A grant key's outcome moved, in the new rounds or the kept ones: the
  // count it fed loses it and the one it feeds gains it. The step keeps
  // each count as its difference from the kept one, so a move in the new
  // rounds adds to it and one in the kept rounds takes away.
  void move_count(Index from, Index to, int round, std::int32_t sign);
  // Compares the appointments and manage grants the principal holds in the
  // round, its own and its groups': what it holds of its own differs only
  // by the counts the step changed, and beyond the changes the kept rounds
  // list in that round it only moves by them.
  Comparison compare(Index principal, int round);
  void compare_own(Index principal, int round, bool with_kept, bool with_before, Comparison& comparison);
  // One count the step changed, against the kept rounds' and against the
  // round before.
  void compare_count(Index permission, int round, bool with_kept, bool with_before, Comparison& comparison);
  // A principal in groups: through the counts the step changed among the
  // holders it reaches, while its walks stand; else through its three walks.
  void compare_changed_counts(Index principal, int round, std::span<const Index> reached_now,
                              Comparison& comparison);
  void compare_walks(Index principal, int round, std::span<const Index> reached_now, Comparison& comparison);
  void look_at_principal(Index principal, int round);
  // Calls `visit(asker)` for each asker whose answer what differs in the
  // round can change, after `compare` found it to differ: every one that
  // `each(visit)` lists when an appointment or a group differs, else those
  // `asked()` finds by keyspace.
  template <class Each, class Asked, class Visit>
  void differing_askers(Index principal, int round, const Comparison& comparison, Each each, Asked asked,
                        Visit visit);
  // Lists the deletions whose signer's final authority may answer them
  // otherwise.
  void deletions_answered_otherwise(Moved& moved);
  Moved commit(int last, const std::array<std::uint32_t, kMaxAuthorityRounds + 1>& changed, int converged_at);
  // Takes a key's or a count's new change points as kept.
  void commit_key(const KeyChange& change, Moved& moved);
  void commit_count(const CountChange& change);

  // Every list is emptied at the start of a step, and every slot forgotten
  // by its new stamp; all keep their capacity.
  AuthorityTrajectory& t_;
  std::uint64_t stamp_ = 0;
  // The step's keys, counts and principals, and where each is among them.
  std::vector<KeyChange> keys_;
  std::vector<OwnDeletions> own_;
  std::vector<CountChange> counts_;
  std::vector<PrincipalChange> principals_;
  StampedSlots key_slots_;
  StampedSlots count_slots_;
  StampedSlots principal_slots_;
  KeyPoints key_points_;
  std::vector<std::shared_ptr<const merge::ConflictSlot>> ties_;
  CountPoints count_points_;
  SignedKeys signed_keys_;
  std::vector<Index> met_;
  // Per round, the keys and principals to look at.
  std::array<std::vector<Index>, kMaxAuthorityRounds + 1> due_keys_;
  std::array<std::vector<Index>, kMaxAuthorityRounds + 1> due_principals_;
  std::vector<const VerifiedRecord*> tied_;
  // The membership and grant keys due in the round, and the counts they
  // moved.
  std::vector<Index> later_;
  std::vector<Index> touched_;
  std::vector<Index> differing_manage_;
  Walks walks_;
  bool memberships_in_region_ = false;
  std::vector<std::uint32_t> new_points_;
  CountHistory new_counts_;
};

}  // namespace morvik::core::validate
