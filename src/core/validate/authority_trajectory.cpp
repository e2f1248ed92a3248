#include "core/validate/authority_trajectory.hpp"

#include "core/authz/authority_kinds.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <numeric>
#include <span>

namespace morvik::core::validate {
namespace {

bool live(const KeyOutcome& outcome) { return outcome.kind == KeyOutcome::Kind::Live; }

// The principal whose liveness a user's or group's key decides.
std::optional<PrincipalRefV1> owner_of(const RecordKey& key) {
  if (const auto* user = std::get_if<record_key::User>(&key)) return principal_ref::User{user->user_id};
  if (const auto* group = std::get_if<record_key::Group>(&key)) return principal_ref::Group{group->group_id};
  return std::nullopt;
}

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

bool changes_in(const std::vector<std::uint8_t>& rounds, int round) {
  return std::binary_search(rounds.begin(), rounds.end(), static_cast<std::uint8_t>(round));
}

// A principal's manage grants are scanned up to this many, indexed beyond.
constexpr std::size_t kScannedManageGrants = 8;
// The one kind under which such an index files them.
constexpr std::uint8_t kManageGrant = 0;

}  // namespace

std::int32_t AuthorityTrajectory::CountHistory::at(int round) const {
  const auto after = std::upper_bound(rounds.begin(), rounds.end(), round);
  return after == rounds.begin() ? 0 : counts[static_cast<std::size_t>(after - rounds.begin() - 1)];
}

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

std::uint64_t AuthorityTrajectory::RoundTally::mask() const {
  std::uint64_t mask = 0;
  for (const auto& [round, count] : entries_) mask |= std::uint64_t{1} << (round - 1);
  return mask;
}

class AuthorityTrajectory::Step {
 public:
  explicit Step(AuthorityTrajectory& trajectory) : t_(trajectory) {}

  // Follows the rounds from the deletions' own keys until both sets of
  // rounds stand still, then takes the new ones as kept.
  Moved run(const std::vector<std::pair<Index, const VerifiedRecord*>>& own);

  // The new rounds' values.
  // The walks of the new rounds. A round's memberships are final once its
  // keys are looked at, before anything walks them, and stand until the
  // step ends; while no membership key is in the region, they are the kept
  // ones.
  Walks& walks() const { return walks_; }
  bool moves_memberships() const { return memberships_in_region_; }
  const KeyOutcome& outcome(Index key, int round) const {
    if (round >= 1 && in_region(key)) {
      const KeyChange& change = keys_[t_.key_slot_[key]];
      // Before it is first looked at, a key is as it was.
      if (change.first != kNone && round >= key_points_[change.first].round) {
        std::uint32_t at = change.first;
        while (key_points_[at].next != kNone && key_points_[key_points_[at].next].round <= round) {
          at = key_points_[at].next;
        }
        return key_points_[at].outcome;
      }
    }
    return t_.histories_[key].at(round);
  }
  std::int32_t count(Index permission, int round) const {
    std::int32_t value = t_.counts_[permission].at(round);
    if (round >= 1 && t_.count_stamp_[permission] == stamp_) {
      std::int32_t delta = 0;
      for (std::uint32_t at = counts_[t_.count_slot_[permission]].first;
           at != kNone && count_points_[at].round <= round; at = count_points_[at].next) {
        delta = count_points_[at].delta;
      }
      value += delta;
    }
    return value;
  }

 private:
  // Change points, chained per key or count in the order of their rounds;
  // the chains of one step share a list.
  struct KeyPoint {
    std::uint8_t round;
    std::uint32_t next;
    KeyOutcome outcome;
  };
  struct CountPoint {
    std::uint8_t round;
    std::uint32_t next;
    // The new count less the kept one, from this round on.
    std::int32_t delta;
  };
  struct SignedLink {
    Index key;
    std::uint32_t next;
  };
  // A key of the region: the round it joined, the last round it was looked
  // at, and the chain of its new values; whether only the step's own
  // deletions brought it in, the highest counter among them, and the one
  // deletion carrying it (null when two do).
  struct KeyChange {
    Index key;
    int entry;
    int looked;
    std::uint32_t first;
    std::uint32_t last;
    bool own_only = false;
    std::uint64_t own_counter = 0;
    const VerifiedRecord* own_top = nullptr;
  };
  // A count of the step: its chain of new values, and the next count of
  // the same grantee.
  struct CountChange {
    Index permission;
    std::uint32_t first;
    std::uint32_t last;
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
    std::uint32_t first_signed = kNone;
    std::uint32_t last_signed = kNone;
    std::uint32_t first_count = kNone;
    std::optional<std::uint64_t> input_rounds;
  };
  // What looking at a key in a round found: whether its value changes in
  // the new rounds, in the kept ones, and differs between them; and per
  // value (new, new before, kept, kept before) the count or member it
  // feeds, and its liveness.
  struct Look {
    bool moved;
    bool kept_moved;
    bool differs;
    std::array<Index, 4> fed;
    std::array<bool, 4> live;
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

  bool in_region(Index key) const { return t_.key_stamp_[key] == stamp_; }
  bool met(Index principal) const { return t_.principal_stamp_[principal] == stamp_; }
  bool principal_in_region(Index principal) const {
    return met(principal) && principals_[t_.principal_slot_[principal]].in_region;
  }
  PrincipalChange& principal_change(Index principal) {
    if (!met(principal)) {
      t_.principal_stamp_[principal] = stamp_;
      t_.principal_slot_[principal] = static_cast<std::uint32_t>(principals_.size());
      principals_.emplace_back();
      met_.push_back(principal);
    }
    return principals_[t_.principal_slot_[principal]];
  }
  std::span<const Index> signers(Index key) const {
    return {t_.signers_.data() + t_.signer_starts_[key], t_.signers_.data() + t_.signer_starts_[key + 1]};
  }
  std::span<const Index> names(Index key) const {
    return {t_.names_.data() + t_.name_starts_[key], t_.names_.data() + t_.name_starts_[key + 1]};
  }
  // Whether the principal's authority is ever asked in the rounds: a group
  // passes it on, a user reads it for the records it signs.
  bool asked_in_rounds(Index principal) const {
    return std::holds_alternative<principal_ref::Group>(t_.principal_refs_[principal]) ||
           t_.signed_keys_[principal] != nullptr;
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
  std::uint64_t input_rounds(Index principal);
  void schedule_key(Index key, int round);
  void schedule_principal(Index principal, int round);
  void add_delta(Index permission, int round, std::int32_t delta);
  // Compares the appointments and manage grants the principal holds in the
  // round, its own and its groups': what it holds of its own differs only
  // by the counts the step changed, and beyond the changes the kept rounds
  // list in that round it only moves by them.
  Comparison compare(Index principal, int round);
  void compare_own(Index principal, int round, bool with_kept, bool with_before, Comparison& comparison);
  void look_at_principal(Index principal, int round);
  // Calls `visit(asker)` for each asker whose answer what differs in the
  // round can change, after `compare` found it to differ: every one that
  // `each(visit)` lists when an appointment or a group differs, else those
  // `asked()` finds by keyspace.
  template <class Each, class Asked, class Visit>
  void differing_askers(Index principal, int round, const Comparison& comparison, Each each, Asked asked,
                        Visit visit);
  Moved commit(int last, const std::array<std::uint32_t, kMaxAuthorityRounds + 1>& changed, int converged_at);
  // Takes a key's or a count's new change points as kept.
  void commit_key(const KeyChange& change, Moved& moved);
  void commit_count(const CountChange& change);

  // Every list is emptied at the start of a step and keeps its capacity.
  AuthorityTrajectory& t_;
  std::uint64_t stamp_ = 0;
  std::vector<KeyChange> keys_;
  std::vector<KeyPoint> key_points_;
  std::vector<CountChange> counts_;
  std::vector<CountPoint> count_points_;
  std::vector<PrincipalChange> principals_;
  std::vector<SignedLink> signed_links_;
  std::vector<Index> met_;
  // Per round, the keys and principals to look at.
  std::array<std::vector<Index>, kMaxAuthorityRounds + 1> due_keys_;
  std::array<std::vector<Index>, kMaxAuthorityRounds + 1> due_principals_;
  std::optional<UserId> last_signer_;
  Index last_signer_index_ = kNone;
  std::vector<const VerifiedRecord*> tied_;
  std::vector<Index> later_;
  std::vector<Index> touched_;
  std::vector<Index> differing_manage_;
  mutable Walks walks_;
  bool memberships_in_region_ = false;
  std::vector<std::uint32_t> new_points_;
  CountHistory new_counts_;
};

AuthorityTrajectory::AuthorityTrajectory(const EffectiveInputs& inputs, const UserId& root_user_id, RoundsTrace trace,
                                         bool converged, const std::vector<const VerifiedRecord*>& deletions)
    : inputs_(inputs), root_user_id_(root_user_id) {
  root_ = principal(principal_ref::User{root_user_id});
  key_owner_.assign(inputs.liveness_readers_start, kNone);
  record_links_.resize(inputs.records.size());
  for (Index key = 0; key < inputs.keys.size(); ++key) {
    const RecordKey& record_key = *inputs.keys[key].key;
    if (auto owner = owner_of(record_key)) {
      key_owner_[key] = principal(*owner);
      own_key_[key_owner_[key]] = key;
    }
    for (const auto* record : inputs.keys[key].records) {
      if (const auto* grant = std::get_if<GrantRecordV1>(record->body)) {
        const Index grantee = principal(grant->grantee);
        links_of(record).grantee = grantee;
        // Read and write keyspaces decide nothing the rounds ask.
        if (!decides_authority(*grant->permission)) continue;
        auto [at, added] = permission_index_.try_emplace({grantee, *grant->permission},
                                                        static_cast<Index>(permission_values_.size()));
        if (added) {
          permission_values_.push_back(&at->first.second);
          permission_grantee_.push_back(grantee);
          if (std::holds_alternative<grant_permission::Admin>(*grant->permission)) {
            admin_permission_[grantee] = at->second;
          } else {
            manage_permissions_[grantee].push_back(at->second);
          }
        }
        links_of(record).permission = at->second;
      } else if (const auto* membership = std::get_if<GroupMemberRecordV1>(record->body)) {
        const Index member = principal(membership->member);
        const Index group = principal(principal_ref::Group{membership->group_id});
        links_of(record) = {kNone, group, member, kNone};
        auto& up = memberships_of_[member];
        if (up.empty() || up.back() != key) up.push_back(key);
        auto& down = members_in_[group];
        if (down.empty() || down.back() != key) down.push_back(key);
      }
    }
  }
  // Each key's signers and names, inverted from the inputs' indexes.
  for (const auto* deletion : deletions) principal(principal_ref::User{deletion->signer});
  auto invert = [&](const auto& index, auto principal_of, std::vector<std::uint32_t>& starts, std::vector<Index>& flat) {
    starts.assign(inputs.keys.size() + 1, 0);
    for (const auto& [owner, keys] : index) {
      for (auto key : keys) ++starts[key + 1];
    }
    for (std::size_t key = 0; key < inputs.keys.size(); ++key) starts[key + 1] += starts[key];
    flat.resize(starts.back());
    std::vector<std::uint32_t> filled(starts.begin(), starts.end() - 1);
    for (const auto& [owner, keys] : index) {
      const Index at = principal(principal_of(owner));
      for (auto key : keys) flat[filled[key]++] = at;
    }
  };
  invert(inputs.keys_signed_by, [](const UserId& user) { return PrincipalRefV1{principal_ref::User{user}}; },
         signer_starts_, signers_);
  invert(inputs.keys_reading_liveness, [](const PrincipalRefV1& named) { return named; }, name_starts_, names_);
  signed_keys_.assign(principal_refs_.size(), nullptr);
  liveness_readers_.assign(principal_refs_.size(), nullptr);
  for (const auto& [signer, keys] : inputs.keys_signed_by) signed_keys_[principals_.at(principal_ref::User{signer})] = &keys;
  for (const auto& [named, keys] : inputs.keys_reading_liveness) liveness_readers_[principals_.at(named)] = &keys;
  signs_deletion_.assign(principal_refs_.size(), false);
  first_of_key_.assign(inputs.keys.size(), kNone);
  first_of_signer_.assign(principal_refs_.size(), kNone);
  applied_.assign(inputs.records.size(), false);
  asked_stamp_.assign(deletions.size(), 0);
  // Listed from the last, so that each list runs in rank order.
  deletion_record_.resize(deletions.size());
  deletion_key_.resize(deletions.size());
  deletion_signer_.resize(deletions.size());
  next_of_key_.resize(deletions.size());
  next_of_signer_.resize(deletions.size());
  for (std::size_t rank = deletions.size(); rank-- > 0;) {
    const auto& deletion = *deletions[rank];
    const Index signer = principals_.at(principal_ref::User{deletion.signer});
    const Index key = inputs.key_of(deletion).value_or(kNone);
    signs_deletion_[signer] = true;
    deletion_record_[rank] = static_cast<std::size_t>(&deletion - inputs.records.data());
    deletion_key_[rank] = key;
    deletion_signer_[rank] = signer;
    next_of_signer_[rank] = std::exchange(first_of_signer_[signer], static_cast<std::uint32_t>(rank));
    next_of_key_[rank] = key == kNone ? kNone : std::exchange(first_of_key_[key], static_cast<std::uint32_t>(rank));
  }

  identity_.resize(principal_refs_.size());
  std::iota(identity_.begin(), identity_.end(), Index{0});
  upper_rounds_.assign(principal_refs_.size(), 0);
  upper_membership_rounds_.assign(principal_refs_.size(), 0);
  upper_stamp_.assign(principal_refs_.size(), 0);
  manage_index_.resize(principal_refs_.size());
  signed_asks_.resize(principal_refs_.size());
  deletion_asks_.resize(principal_refs_.size());
  met_mark_.assign(principal_refs_.size(), 0);
  key_stamp_.assign(inputs.keys.size(), 0);
  key_slot_.assign(inputs.keys.size(), 0);
  count_stamp_.assign(permission_values_.size(), 0);
  count_slot_.assign(permission_values_.size(), 0);
  principal_stamp_.assign(principal_refs_.size(), 0);
  principal_slot_.assign(principal_refs_.size(), 0);
  adopt(std::move(trace.histories), converged);
}

void AuthorityTrajectory::replace(RoundsTrace trace, bool converged, const std::vector<std::size_t>& deletions) {
  for (auto deletion : deletions) applied_[deletion_record_[deletion]] = true;
  work_ += trace.work;
  adopt(std::move(trace.histories), converged);
}

void AuthorityTrajectory::adopt(std::vector<KeyHistory> histories, bool converged) {
  histories_ = std::move(histories);
  kept_walks_.clear();
  converged_ = converged;
  changed_ = {};
  counts_.assign(permission_values_.size(), {});
  count_changes_.assign(principal_refs_.size(), {});
  membership_changes_.assign(principal_refs_.size(), {});
  ++tallies_generation_;
  // Counts and change totals from the outcomes.
  // (permission, round, change of its count), gathered then sorted.
  struct Delta {
    Index permission;
    std::uint8_t round;
    std::int8_t change;
  };
  std::vector<Delta> deltas;
  int last_change = 0;
  for (Index key = 0; key < histories_.size(); ++key) {
    const auto& history = histories_[key];
    for (std::size_t i = 0; i < history.size(); ++i) {
      const int round = history.round(i);
      ++changed_[static_cast<std::size_t>(round)];
      last_change = std::max(last_change, round);
      if (Index permission = counted_permission(history.outcome(i)); permission != kNone) {
        deltas.push_back({permission, static_cast<std::uint8_t>(round), 1});
      }
      if (i > 0) {
        if (Index permission = counted_permission(history.outcome(i - 1)); permission != kNone) {
          deltas.push_back({permission, static_cast<std::uint8_t>(round), -1});
        }
      }
    }
    tally_key(key, 1);
  }
  std::sort(deltas.begin(), deltas.end(), [](const Delta& a, const Delta& b) {
    return a.permission != b.permission ? a.permission < b.permission : a.round < b.round;
  });
  for (std::size_t at = 0; at < deltas.size();) {
    const Index permission = deltas[at].permission;
    std::int32_t count = 0;
    for (; at < deltas.size() && deltas[at].permission == permission;) {
      const std::uint8_t round = deltas[at].round;
      std::int32_t change = 0;
      for (; at < deltas.size() && deltas[at].permission == permission && deltas[at].round == round; ++at) {
        change += deltas[at].change;
      }
      if (change == 0) continue;
      count += change;
      counts_[permission].rounds.push_back(round);
      counts_[permission].counts.push_back(count);
    }
    tally_count(permission, 1);
  }
  final_round_ = converged_ ? last_change + 1 : kMaxAuthorityRounds;
}

void AuthorityTrajectory::tally_key(Index key, int sign) {
  const KeyHistory& history = histories_[key];
  // Only memberships name a member: a grant key's records, however many,
  // are not gone through at every change of its outcome.
  if (history.empty() || !std::holds_alternative<record_key::GroupMember>(*inputs_.keys[key].key)) return;
  Index member = kNone;
  for (const auto* record : inputs_.keys[key].records) {
    const Index named = links_of(record).member;
    if (named == kNone || named == member) continue;
    member = named;
    if (!members_in_[member].empty()) ++tallies_generation_;
    for (std::size_t i = 0; i < history.size(); ++i) membership_changes_[member].add(history.round(i), sign);
  }
}

void AuthorityTrajectory::tally_count(Index permission, int sign) {
  if (!members_in_[permission_grantee_[permission]].empty()) ++tallies_generation_;
  for (auto round : counts_[permission].rounds) count_changes_[permission_grantee_[permission]].add(round, sign);
}

AuthorityTrajectory::Index AuthorityTrajectory::principal(const PrincipalRefV1& ref) {
  auto [at, added] = principals_.try_emplace(ref, static_cast<Index>(principal_refs_.size()));
  if (added) {
    principal_refs_.push_back(ref);
    own_key_.push_back(kNone);
    admin_permission_.push_back(kNone);
    manage_permissions_.emplace_back();
    memberships_of_.emplace_back();
    members_in_.emplace_back();
  }
  return at->second;
}

AuthorityTrajectory::Index AuthorityTrajectory::find_principal(const PrincipalRefV1& ref) const {
  auto found = principals_.find(ref);
  return found == principals_.end() ? kNone : found->second;
}

AuthorityTrajectory::RecordLinks& AuthorityTrajectory::links_of(const VerifiedRecord* record) {
  return record_links_[static_cast<std::size_t>(record - inputs_.records.data())];
}

const AuthorityTrajectory::RecordLinks& AuthorityTrajectory::links_of(const VerifiedRecord* record) const {
  return record_links_[static_cast<std::size_t>(record - inputs_.records.data())];
}

AuthorityTrajectory::Index AuthorityTrajectory::counted_permission(const KeyOutcome& outcome) const {
  if (!live(outcome)) return kNone;
  return links_of(outcome.winner).permission;
}

AuthorityTrajectory::Index AuthorityTrajectory::member_of(const KeyOutcome& outcome) const {
  if (!live(outcome)) return kNone;
  return links_of(outcome.winner).group;
}

AuthorityTrajectory::Index AuthorityTrajectory::member_in(const KeyOutcome& outcome) const {
  if (!live(outcome)) return kNone;
  return links_of(outcome.winner).member;
}

const KeyOutcome& AuthorityTrajectory::outcome(Index key, int round, const Step* step) const {
  return step ? step->outcome(key, round) : histories_[key].at(round);
}

std::int32_t AuthorityTrajectory::count(Index permission, int round, const Step* step) const {
  return step ? step->count(permission, round) : counts_[permission].at(round);
}

template <class Groups>
void AuthorityTrajectory::walk_up(Index start, std::vector<Index>& reached, Groups groups) const {
  reached.assign(1, start);
  if (memberships_of_[start].empty()) return;
  if (++mark_ == 0) {
    std::fill(met_mark_.begin(), met_mark_.end(), 0);
    mark_ = 1;
  }
  met_mark_[start] = mark_;
  auto add = [&](Index group) {
    if (group != kNone && met_mark_[group] != mark_) {
      met_mark_[group] = mark_;
      reached.push_back(group);
    }
  };
  // Every membership key naming a principal met costs its look, live or
  // not: memberships that never stand would otherwise be free to pile up.
  // Each group reached came through one of them.
  ++work_;
  for (std::size_t next = 0; next < reached.size(); ++next) {
    const auto& keys = memberships_of_[reached[next]];
    work_ += keys.size();
    for (Index key : keys) groups(key, add);
  }
}

void AuthorityTrajectory::Walks::clear() {
  slots.clear();
  lists.clear();
  elements = 0;
}

AuthorityTrajectory::Reached AuthorityTrajectory::reach(Index start, int round, const Step* step) const {
  if (memberships_of_[start].empty()) {
    const std::span<const Index> itself{&identity_[start], 1};
    return {itself, admin_permission_[start] != kNone ? itself : std::span<const Index>{}};
  }
  if (step && !step->moves_memberships()) step = nullptr;
  Walks& walks = step ? step->walks() : kept_walks_;
  const auto [at, added] = walks.slots.try_emplace((std::uint64_t{start} << 8) | static_cast<std::uint8_t>(round),
                                                   static_cast<std::uint32_t>(walks.lists.size()));
  if (added) {
    std::vector<Index> reached;
    walk_up(start, reached, [&](Index key, auto add) { add(member_of(outcome(key, round, step))); });
    // A question reads of each principal reached only what it may hold of
    // its own: groups holding nothing are left out, so that asking costs
    // the holders reached, not the groups.
    std::erase_if(reached, [&](Index at) { return !may_hold(at); });
    std::sort(reached.begin(), reached.end());
    Walk walk{std::move(reached), {}};
    std::copy_if(walk.holders.begin(), walk.holders.end(), std::back_inserter(walk.appointed),
                 [&](Index at) { return admin_permission_[at] != kNone; });
    walks.elements += walk.holders.size() + walk.appointed.size();
    walks.lists.push_back(std::move(walk));
  }
  const Walk& walk = walks.lists[at->second];
  return {walk.holders, walk.appointed};
}

void AuthorityTrajectory::reach_named(Index start, std::vector<Index>& reached) const {
  // Whichever record of the key stands, the group it names.
  walk_up(start, reached, [&](Index key, auto add) {
    const auto& records = inputs_.keys[key].records;
    work_ += records.size();
    for (const auto* record : records) add(links_of(record).group);
  });
}

void AuthorityTrajectory::refresh_upper(Index start) const {
  if (upper_stamp_[start] == tallies_generation_) return;
  reach_named(start, walk_);
  std::uint64_t upper = 0;
  std::uint64_t memberships = 0;
  for (Index at : walk_) {
    if (at == start) continue;
    upper |= count_changes_[at].mask() | membership_changes_[at].mask();
    memberships |= membership_changes_[at].mask();
  }
  upper_rounds_[start] = upper;
  upper_membership_rounds_[start] = memberships;
  upper_stamp_[start] = tallies_generation_;
}

std::uint64_t AuthorityTrajectory::input_rounds(Index start) const {
  const std::uint64_t own = count_changes_[start].mask() | membership_changes_[start].mask();
  if (memberships_of_[start].empty()) return own;
  refresh_upper(start);
  return own | upper_rounds_[start];
}

std::uint64_t AuthorityTrajectory::membership_rounds(Index start) const {
  const std::uint64_t own = membership_changes_[start].mask();
  if (memberships_of_[start].empty()) return own;
  refresh_upper(start);
  return own | upper_membership_rounds_[start];
}

bool AuthorityTrajectory::manages(Index principal, const GrantPermissionV1& permission, int round,
                                  const Step* step) const {
  const auto& grants = manage_permissions_[principal];
  const auto granting = authz::authority_kind::granting(permission);
  if (grants.empty() || !granting) return false;
  auto allows = [&](Index at) {
    ++work_;
    return holds(at, round, step) &&
           authz::manage_grant_allows(std::get<grant_permission::Manage>(*permission_values_[at]), permission);
  };
  if (grants.size() <= kScannedManageGrants) return std::any_of(grants.begin(), grants.end(), allows);
  auto& index = manage_index_[principal];
  if (!index) {
    std::vector<authz::KeyspaceIndex::Filed> keyspaces;
    keyspaces.reserve(grants.size());
    for (Index at : grants) {
      keyspaces.push_back({&std::get<grant_permission::Manage>(*permission_values_[at]).keyspace, kManageGrant});
    }
    work_ += grants.size();
    index = std::make_unique<authz::KeyspaceIndex>(keyspaces);
  }
  return index->any_subsuming(*granting->first, authz::KeyspaceIndex::Kinds{1u << kManageGrant},
                              [&](std::uint32_t at) { return allows(grants[at]); });
}

const AskedPermissions& AuthorityTrajectory::signed_asks(Index principal) const {
  auto& asks = signed_asks_[principal];
  if (!asks) {
    asks = std::make_unique<AskedPermissions>();
    const UserId& signer = std::get<principal_ref::User>(principal_refs_[principal]);
    for (auto key : *signed_keys_[principal]) {
      // Others' records of the key cost their look too: many signers
      // writing into one key would otherwise each go through all of it free.
      work_ += inputs_.keys[key].records.size();
      for (const auto* record : inputs_.keys[key].records) {
        if (record->signer != signer) continue;
        if (const auto* grant = std::get_if<GrantRecordV1>(record->body)) {
          asks->add(key, &*grant->permission);
        } else if (!std::holds_alternative<UserDeletedRecordV1>(*record->body) &&
                   !std::holds_alternative<GroupDeletedRecordV1>(*record->body) &&
                   !std::holds_alternative<GrantDeletedRecordV1>(*record->body)) {
          asks->add(key, nullptr);
        }
      }
    }
  }
  return *asks;
}

const AskedPermissions& AuthorityTrajectory::deletion_asks(Index principal) const {
  auto& asks = deletion_asks_[principal];
  if (!asks) {
    asks = std::make_unique<AskedPermissions>();
    for (auto rank = first_of_signer_[principal]; rank != kNone; rank = next_of_signer_[rank]) {
      ++work_;
      const VerifiedRecord& deletion = inputs_.records[deletion_record_[rank]];
      const auto* grant = std::get_if<GrantDeletedRecordV1>(deletion.body);
      if (!grant) {
        asks->add(rank, nullptr);
        continue;
      }
      // The permission it states, and that of whichever grant of its key
      // stands.
      asks->add(rank, &*grant->permission);
      if (deletion_key_[rank] == kNone) continue;
      for (const auto* record : inputs_.keys[deletion_key_[rank]].records) {
        ++work_;
        if (const auto* live = std::get_if<GrantRecordV1>(record->body)) asks->add(rank, &*live->permission);
      }
    }
  }
  return *asks;
}

bool AuthorityTrajectory::Authority::administers(std::span<const Index> appointed) const {
  // Asked only where something counted asks it: each appointee reached
  // costs its look.
  t_->work_ += appointed.size();
  return this->appointed(appointed);
}

bool AuthorityTrajectory::Authority::appointed(std::span<const Index> appointed) const {
  return std::any_of(appointed.begin(), appointed.end(), [&](Index at) {
    const Index appointment = t_->admin_permission_[at];
    return appointment != kNone && t_->holds(appointment, round_, step_);
  });
}

bool AuthorityTrajectory::Authority::admin() const {
  if (principal_ == kNone) return false;
  if (principal_ == t_->root_) return true;
  return administers(t_->reach(principal_, round_, step_).appointed);
}

bool AuthorityTrajectory::Authority::can_create_permission(const GrantPermissionV1& permission) const {
  if (principal_ == kNone) return false;
  if (principal_ == t_->root_) return true;
  const auto reached = t_->reach(principal_, round_, step_);
  return administers(reached.appointed) || std::any_of(reached.holders.begin(), reached.holders.end(), [&](Index at) {
           return t_->manages(at, permission, round_, step_);
         });
}

AuthorityTrajectory::Authority AuthorityTrajectory::final_authority(std::size_t deletion) const {
  return Authority(*this, deletion_signer_[deletion], kMaxAuthorityRounds, nullptr);
}

const GrantPermissionV1* AuthorityTrajectory::final_grant_permission(std::size_t deletion) const {
  const Index key = deletion_key_[deletion];
  if (key == kNone) return nullptr;
  const KeyOutcome& final = histories_[key].at(kMaxAuthorityRounds);
  if (!live(final)) return nullptr;
  const auto* record = std::get_if<GrantRecordV1>(final.winner->body);
  return record ? &*record->permission : nullptr;
}

void AuthorityTrajectory::Step::begin() {
  stamp_ = ++t_.stamp_;
  keys_.clear();
  key_points_.clear();
  counts_.clear();
  count_points_.clear();
  principals_.clear();
  signed_links_.clear();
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
    t_.key_stamp_[key] = stamp_;
    t_.key_slot_[key] = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back({key, round, 0, kNone, kNone});
    memberships_in_region_ |= std::holds_alternative<record_key::GroupMember>(*t_.inputs_.keys[key].key);
    for (Index signer : signers(key)) {
      const auto link = static_cast<std::uint32_t>(signed_links_.size());
      signed_links_.push_back({key, kNone});
      PrincipalChange& change = principal_change(signer);
      if (change.last_signed == kNone) {
        change.first_signed = link;
      } else {
        signed_links_[change.last_signed].next = link;
      }
      change.last_signed = link;
    }
  } else {
    keys_[t_.key_slot_[key]].own_only = false;
  }
  due_keys_[static_cast<std::size_t>(std::max(round, keys_[t_.key_slot_[key]].entry))].push_back(key);
}

void AuthorityTrajectory::Step::join_own(Index key, const VerifiedRecord& deletion) {
  const bool joined = in_region(key);
  const bool own_only = !joined || keys_[t_.key_slot_[key]].own_only;
  join_key(key, 1);
  KeyChange& change = keys_[t_.key_slot_[key]];
  change.own_only = own_only;
  const std::uint64_t counter = deletion.counter();
  if (!joined || counter > change.own_counter) {
    change.own_counter = counter;
    change.own_top = &deletion;
  } else if (counter == change.own_counter) {
    change.own_top = nullptr;
  }
}

std::optional<KeyOutcome> AuthorityTrajectory::Step::outcome_beside_kept(const KeyChange& change,
                                                                         const KeyOutcome& kept) {
  if (!change.own_only) return std::nullopt;
  // The step's deletions only join the records competing in the kept
  // rounds: below the kept winner they leave it standing.
  if (outranks(kept, change.own_counter)) return kept;
  // Above it, the one on top stands alone, unless it never competes (a
  // deletion of the root) or the kept outcome hides what competes (a user
  // without an entry point).
  if (!change.own_top || !outranked_or_empty(kept, change.own_counter)) return std::nullopt;
  if (const auto* user = std::get_if<UserDeletedRecordV1>(change.own_top->body);
      user && (user->user_id == t_.root_user_id_ || kept.kind == KeyOutcome::Kind::Nothing)) {
    return std::nullopt;
  }
  tied_.assign(1, change.own_top);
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
  auto authority_of = [&](const UserId& signer) {
    // Most of a key's records, and of the keys looked at in a row, share
    // their signer.
    if (!last_signer_ || *last_signer_ != signer) {
      last_signer_ = signer;
      last_signer_index_ = t_.find_principal(principal_ref::User{signer});
    }
    return Authority(t_, last_signer_index_, round - 1, this);
  };
  auto applied = [&](const VerifiedRecord& deletion) {
    return t_.applied_[static_cast<std::size_t>(&deletion - t_.inputs_.records.data())];
  };
  auto is_live = [&](Index at) {
    if (at == t_.root_) return true;
    return at != kNone && t_.own_key_[at] != kNone && live(outcome(t_.own_key_[at], round));
  };
  return resolve_key(t_.inputs_.keys[key].records, t_.inputs_.entry_point_users, tied_,
                     [&](const VerifiedRecord& record) {
                       // The record's principals were numbered with it.
                       const RecordLinks& links = t_.links_of(&record);
                       auto named_live = [&](const PrincipalRefV1&, Named named) {
                         switch (named) {
                           case Named::Group: return is_live(links.group);
                           case Named::Member: return is_live(links.member);
                           case Named::Grantee: return is_live(links.grantee);
                         }
                         return false;
                       };
                       return competes_under(record, t_.root_user_id_, applied, named_live, authority_of);
                     });
}

AuthorityTrajectory::Step::Look AuthorityTrajectory::Step::look_at(Index key, int round) {
  const KeyOutcome& kept = t_.histories_[key].at(round);
  KeyChange& change = keys_[t_.key_slot_[key]];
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
  const KeyOutcome& before = outcome(key, round - 1);
  const KeyOutcome& kept_before = t_.histories_[key].at(round - 1);
  Look look{!now.same_as(before), !kept.same_as(kept_before), !now.same_as(kept), {}, {}};
  const bool grant = std::holds_alternative<record_key::Grant>(*t_.inputs_.keys[key].key);
  std::size_t i = 0;
  for (const KeyOutcome* value : {static_cast<const KeyOutcome*>(&now), &before, &kept, &kept_before}) {
    look.live[i] = live(*value);
    look.fed[i] = !look.live[i] ? kNone : grant ? t_.counted_permission(*value) : t_.member_in(*value);
    ++i;
  }
  change.looked = round;
  if (change.last == kNone || !key_points_[change.last].outcome.same_as(now)) {
    const auto point = static_cast<std::uint32_t>(key_points_.size());
    key_points_.push_back({static_cast<std::uint8_t>(round), kNone, std::move(now)});
    if (change.last == kNone) {
      change.first = point;
    } else {
      key_points_[change.last].next = point;
    }
    change.last = point;
  }
  schedule_key(key, round);
  return look;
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
    const Index own = t_.own_key_[named];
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

void AuthorityTrajectory::Step::add_delta(Index permission, int round, std::int32_t delta) {
  if (t_.count_stamp_[permission] != stamp_) {
    t_.count_stamp_[permission] = stamp_;
    const auto slot = static_cast<std::uint32_t>(counts_.size());
    t_.count_slot_[permission] = slot;
    PrincipalChange& grantee = principal_change(t_.permission_grantee_[permission]);
    counts_.push_back({permission, kNone, kNone, grantee.first_count});
    grantee.first_count = slot;
  }
  CountChange& change = counts_[t_.count_slot_[permission]];
  if (change.last != kNone && count_points_[change.last].round == round) {
    count_points_[change.last].delta += delta;
    return;
  }
  const auto point = static_cast<std::uint32_t>(count_points_.size());
  count_points_.push_back(
      {static_cast<std::uint8_t>(round), kNone, (change.last == kNone ? 0 : count_points_[change.last].delta) + delta});
  if (change.last == kNone) {
    change.first = point;
  } else {
    count_points_[change.last].next = point;
  }
  change.last = point;
}

void AuthorityTrajectory::Step::compare_own(Index principal, int round, bool with_kept, bool with_before,
                                            Comparison& comparison) {
  // Changes the kept rounds list in this round, less those of the counts
  // the step changed, which are compared one by one.
  std::uint32_t kept_changes = t_.count_changes_[principal].at(round);
  if (met(principal)) {
    for (auto at = principals_[t_.principal_slot_[principal]].first_count; at != kNone;
         at = counts_[at].next_of_grantee) {
      ++t_.work_;
      const Index permission = counts_[at].permission;
      const bool now = count(permission, round) > 0;
      if (with_kept && now != (t_.counts_[permission].at(round) > 0)) {
        comparison.differs = true;
        if (permission == t_.admin_permission_[principal]) {
          comparison.wholly = true;
        } else {
          differing_manage_.push_back(permission);
        }
      }
      if (with_before && now != (count(permission, round - 1) > 0)) comparison.moved = true;
      kept_changes -= changes_in(t_.counts_[permission].rounds, round);
    }
  }
  if (with_before && kept_changes > 0) comparison.moved = true;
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
  // A count that changes in the kept rounds at this round is taken to move
  // the new ones too, which at worst looks again at what stands.
  const auto in_round = [&](std::uint64_t rounds) { return ((rounds >> (round - 1)) & 1) != 0; };
  if (!moves_memberships() && counts_.size() < reached_now.size() && !in_round(t_.membership_rounds(principal))) {
    t_.work_ += 1 + counts_.size();
    comparison.moved = in_round(input_rounds(principal));
    for (const CountChange& change : counts_) {
      const Index permission = change.permission;
      const Index grantee = t_.permission_grantee_[permission];
      if (!std::binary_search(reached_now.begin(), reached_now.end(), grantee)) continue;
      const bool now = count(permission, round) > 0;
      if (now != (t_.counts_[permission].at(round) > 0)) {
        comparison.differs = true;
        if (permission == t_.admin_permission_[grantee]) {
          comparison.wholly = true;
        } else {
          differing_manage_.push_back(permission);
        }
      }
      if (now != (count(permission, round - 1) > 0)) comparison.moved = true;
    }
    return comparison;
  }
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
  return comparison;
}

template <class Each, class Asked, class Visit>
void AuthorityTrajectory::Step::differing_askers(Index principal, int round, const Comparison& comparison, Each each,
                                                 Asked asked, Visit visit) {
  // An administrator in both sets of rounds answers yes to all alike.
  // Asked of the walks `compare` has just read and counted.
  auto administers = [&](const Step* step) {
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
  if (const auto* signed_keys = t_.signed_keys_[principal]) {
    if (comparison.differs) {
      // What it signs and may be answered otherwise reads a different
      // authority from the next round.
      differing_askers(
          principal, round, comparison,
          [&](auto visit) { std::for_each(signed_keys->begin(), signed_keys->end(), visit); },
          [&]() -> const AskedPermissions& { return t_.signed_asks(principal); },
          [&](std::uint32_t key) { join_key(key, round + 1); });
    }
    if (comparison.moved) {
      // What is already in the region, whose new values are not the kept
      // ones, reads the move from the next round.
      for (auto link = principal_change(principal).first_signed; link != kNone; link = signed_links_[link].next) {
        join_key(signed_links_[link].key, round + 1);
      }
    }
  }
  if (std::holds_alternative<principal_ref::Group>(t_.principal_refs_[principal]) &&
      (comparison.differs || comparison.moved)) {
    for (Index key : t_.members_in_[principal]) {
      // Every record costs its look, though most name no member that exists.
      t_.work_ += t_.inputs_.keys[key].records.size();
      for (const auto* record : t_.inputs_.keys[key].records) {
        const RecordLinks& links = t_.links_of(record);
        if (links.group == principal) join_principal(links.member, round);
      }
    }
  }
  schedule_principal(principal, round);
}

AuthorityTrajectory::Moved AuthorityTrajectory::Step::run(
    const std::vector<std::pair<Index, const VerifiedRecord*>>& own) {
  begin();
  for (const auto& [key, deletion] : own) join_own(key, *deletion);
  std::array<std::uint32_t, kMaxAuthorityRounds + 1> changed{};
  int converged_at = 0;
  int last = kMaxAuthorityRounds;
  for (int round = 1; round <= kMaxAuthorityRounds; ++round) {
    later_.clear();
    touched_.clear();
    std::int64_t total = t_.changed_[static_cast<std::size_t>(round)];
    // Users and groups first: memberships and grants read who they leave
    // live, and join the round's list when that may differ.
    auto& due = due_keys_[static_cast<std::size_t>(round)];
    for (std::size_t i = 0; i < due.size(); ++i) {
      const Index key = due[i];
      if (key >= t_.inputs_.liveness_readers_start) {
        later_.push_back(key);
        continue;
      }
      if (keys_[t_.key_slot_[key]].looked == round) continue;
      const Look look = look_at(key, round);
      total += look.moved - look.kept_moved;
      if (look.live[0] == look.live[1] && look.live[0] == look.live[2] && look.live[2] == look.live[3]) continue;
      if (const auto* readers = t_.liveness_readers_[t_.key_owner_[key]]) {
        for (auto reader : *readers) join_key(reader, round);
      }
    }
    for (Index key : later_) {
      if (keys_[t_.key_slot_[key]].looked == round) continue;
      const Look look = look_at(key, round);
      total += look.moved - look.kept_moved;
      if (!look.moved && !look.kept_moved && !look.differs) continue;
      if (std::holds_alternative<record_key::Grant>(*t_.inputs_.keys[key].key)) {
        // Neither set of rounds changes here: the counts do not either.
        if (!look.moved && !look.kept_moved) continue;
        constexpr std::array<std::int32_t, 4> kSign{1, -1, -1, 1};
        for (std::size_t i = 0; i < 4; ++i) {
          if (look.fed[i] == kNone) continue;
          add_delta(look.fed[i], round, kSign[i]);
          touched_.push_back(look.fed[i]);
        }
      } else {
        for (Index member : look.fed) {
          if (member != kNone) join_principal(member, round);
        }
      }
    }
    for (Index permission : touched_) join_principal(t_.permission_grantee_[permission], round);
    // Principals, each computed from the memberships directly, so in any
    // order; a group that moves passes it to its members in the same round.
    auto& queue = due_principals_[static_cast<std::size_t>(round)];
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const Index principal = queue[i];
      PrincipalChange& change = principal_change(principal);
      if (!change.in_region || change.looked == round) continue;
      change.looked = round;
      look_at_principal(principal, round);
    }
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

void AuthorityTrajectory::Step::commit_key(const KeyChange& change, Moved& moved) {
  if (change.first == kNone) return;
  KeyHistory& kept = t_.histories_[change.key];
  // Kept change points before the first new one stand; from there on, the
  // new ones that change something.
  std::size_t from = 0;
  while (from < kept.size() && kept.round(from) < key_points_[change.first].round) ++from;
  static const KeyOutcome nothing;
  const KeyOutcome* previous = from ? &kept.outcome(from - 1) : &nothing;
  new_points_.clear();
  for (auto at = change.first; at != kNone; at = key_points_[at].next) {
    if (key_points_[at].outcome.same_as(*previous)) continue;
    new_points_.push_back(at);
    previous = &key_points_[at].outcome;
  }
  bool same = kept.size() - from == new_points_.size();
  for (std::size_t i = 0; same && i < new_points_.size(); ++i) {
    const KeyPoint& point = key_points_[new_points_[i]];
    same = kept.round(from + i) == point.round && kept.outcome(from + i).same_as(point.outcome);
  }
  if (same) return;
  if (!previous->same_as(kept.at(kMaxAuthorityRounds))) moved.keys.push_back(change.key);
  if (std::holds_alternative<record_key::GroupMember>(*t_.inputs_.keys[change.key].key)) t_.kept_walks_.clear();
  t_.tally_key(change.key, -1);
  kept.resize(from);
  for (auto at : new_points_) kept.push_back(key_points_[at].round, std::move(key_points_[at].outcome));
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
  auto at = change.first;
  while (i < kept.rounds.size() || at != kNone) {
    const int round = std::min<int>(i < kept.rounds.size() ? kept.rounds[i] : kMaxAuthorityRounds + 1,
                                    at != kNone ? count_points_[at].round : kMaxAuthorityRounds + 1);
    if (i < kept.rounds.size() && kept.rounds[i] == round) count = kept.counts[i++];
    if (at != kNone && count_points_[at].round == round) {
      delta = count_points_[at].delta;
      at = count_points_[at].next;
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
  // Not counted again: each principal met came in through a record whose
  // look the step counted.
  for (std::size_t i = 0; i < met_.size(); ++i) {
    const Index principal = met_[i];
    if (!t_.signs_deletion_[principal] || !principals_[t_.principal_slot_[principal]].in_region) continue;
    const Comparison comparison = compare(principal, kMaxAuthorityRounds);
    if (!comparison.differs) continue;
    differing_askers(
        principal, kMaxAuthorityRounds, comparison,
        [&](auto visit) {
          for (auto rank = t_.first_of_signer_[principal]; rank != kNone; rank = t_.next_of_signer_[rank]) visit(rank);
        },
        [&]() -> const AskedPermissions& { return t_.deletion_asks(principal); },
        [&](std::size_t deletion) { moved.deletions.push_back(deletion); });
  }
  for (const KeyChange& change : keys_) commit_key(change, moved);
  for (const CountChange& change : counts_) commit_count(change);
  for (int round = 1; round <= kMaxAuthorityRounds; ++round) {
    t_.changed_[static_cast<std::size_t>(round)] = round <= last ? changed[static_cast<std::size_t>(round)] : 0;
  }
  t_.converged_ = converged_at != 0;
  t_.final_round_ = t_.converged_ ? converged_at : kMaxAuthorityRounds;
  return moved;
}

std::vector<std::size_t> AuthorityTrajectory::apply(const std::vector<std::size_t>& deletions) {
  std::vector<std::pair<Index, const VerifiedRecord*>> own;
  for (auto deletion : deletions) {
    applied_[deletion_record_[deletion]] = true;
    if (deletion_key_[deletion] == kNone) continue;
    own.emplace_back(deletion_key_[deletion], &inputs_.records[deletion_record_[deletion]]);
  }
  if (!step_) step_ = std::make_unique<Step>(*this);
  const Moved moved = step_->run(own);
  // The step's stamp tells the deletions listed already.
  std::vector<std::size_t> asked;
  auto ask = [&](std::uint32_t first, const std::vector<std::uint32_t>& next) {
    for (auto rank = first; rank != kNone; rank = next[rank]) {
      ++work_;
      if (asked_stamp_[rank] == stamp_) continue;
      asked_stamp_[rank] = stamp_;
      asked.push_back(rank);
    }
  };
  for (auto deletion : moved.deletions) {
    if (asked_stamp_[deletion] == stamp_) continue;
    asked_stamp_[deletion] = stamp_;
    asked.push_back(deletion);
  }
  for (Index key : moved.keys) ask(first_of_key_[key], next_of_key_);
  return asked;
}

AuthorityTrajectory::~AuthorityTrajectory() = default;

}  // namespace morvik::core::validate
