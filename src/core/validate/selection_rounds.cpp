#include "core/validate/selection_rounds.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/validate/authority_propagation.hpp"
#include "core/validate/principal_keys.hpp"
#include "core/validate/work_limit.hpp"

namespace morvik::core::validate {
namespace {

// Which of the rounds' questions a change of a principal's grants can
// answer differently: none (read or write grants), whether its members may
// make a grant, or also whether they administer the vault, which decides
// every other record they sign.
enum class Moved : std::uint8_t { Nothing, Granting, Everything };

Moved moved_by(const GrantPermissionV1& permission) {
  if (!decides_authority(permission)) return Moved::Nothing;
  return std::holds_alternative<grant_permission::Admin>(permission) ? Moved::Everything : Moved::Granting;
}

// Principals by number, each once, in the order they came.
class PrincipalSet {
 public:
  using Number = RoundPrincipals::Number;
  explicit PrincipalSet(std::size_t size) : in_(size, false) {}
  bool insert(Number n) {
    if (in_[n]) return false;
    in_[n] = true;
    list_.push_back(n);
    return true;
  }
  bool contains(Number n) const { return in_[n]; }
  bool empty() const { return list_.empty(); }
  const std::vector<Number>& list() const { return list_; }
  void clear() {
    for (Number n : list_) in_[n] = false;
    list_.clear();
  }

 private:
  std::vector<bool> in_;
  std::vector<Number> list_;
};

// Each key's outcome in the selection, through the rounds and after them:
// read from the trace when there is one, whose histories end in it, rather
// than held a second time beside them. Without a trace an outcome is one
// word, since every key's is alive at a resolution's peak: the kind in the
// low bits beside the winner's address, or beside a tie's place among the
// tie slots.
class KeyOutcomes {
 public:
  KeyOutcomes(std::size_t keys, RoundsTrace* trace) : trace_(trace) {
    if (trace_) {
      trace_->histories.assign(keys, {});
    } else {
      words_.assign(keys, 0);
    }
  }
  std::size_t size() const { return trace_ ? trace_->histories.size() : words_.size(); }
  KeyOutcome operator[](std::size_t key) const {
    if (trace_) return trace_->histories[key].back();
    const std::uintptr_t word = words_[key];
    const auto kind = static_cast<KeyOutcome::Kind>(word & kKindBits);
    if (kind == KeyOutcome::Kind::Tie) return KeyOutcome{kind, nullptr, ties_[word >> kKindWidth]};
    return KeyOutcome{kind, reinterpret_cast<const VerifiedRecord*>(word & ~kKindBits), {}};
  }
  void change(std::size_t key, int round, KeyOutcome outcome) {
    if (trace_) {
      trace_->histories[key].push_back(round, std::move(outcome));
      return;
    }
    std::uintptr_t& word = words_[key];
    if (outcome.kind != KeyOutcome::Kind::Tie) {
      word = reinterpret_cast<std::uintptr_t>(outcome.winner) | static_cast<std::uintptr_t>(outcome.kind);
      return;
    }
    // A key tied before keeps its place, however often it ties again.
    std::size_t tie = ties_.size();
    if (static_cast<KeyOutcome::Kind>(word & kKindBits) == KeyOutcome::Kind::Tie) {
      tie = word >> kKindWidth;
      ties_[tie] = std::move(outcome.slot);
    } else {
      ties_.push_back(std::move(outcome.slot));
    }
    word = (tie << kKindWidth) | static_cast<std::uintptr_t>(KeyOutcome::Kind::Tie);
  }

 private:
  static constexpr unsigned kKindWidth = 2;
  static constexpr std::uintptr_t kKindBits = (1u << kKindWidth) - 1;
  static_assert(static_cast<std::uintptr_t>(KeyOutcome::Kind::Tie) <= kKindBits);
  static_assert(alignof(VerifiedRecord) > kKindBits);

  std::vector<std::uintptr_t> words_;
  std::vector<std::shared_ptr<const merge::ConflictSlot>> ties_;
  RoundsTrace* trace_;
};

// What the keys' outcomes select, the root user always among the users:
// made once, at the end, since while the rounds run the outcomes alone say
// it.
SelectedAuthorizedRecords select(const EffectiveInputs& inputs, const UserRecordV1& root_user,
                                 const KeyOutcomes& outcomes) {
  SelectedAuthorizedRecords selection;
  // Counted first, so that each map takes the room it fills and no more.
  std::size_t users = 1, groups = 0, members = 0, grants = 0;
  for (std::size_t key = 0; key < outcomes.size(); ++key) {
    const KeyOutcome outcome = outcomes[key];
    if (outcome.kind != KeyOutcome::Kind::Live) continue;
    const RecordBodyV1& body = *outcome.winner->body();
    users += std::holds_alternative<UserRecordV1>(body);
    groups += std::holds_alternative<GroupRecordV1>(body);
    members += std::holds_alternative<GroupMemberRecordV1>(body);
    grants += std::holds_alternative<GrantRecordV1>(body);
  }
  selection.users.reserve(users);
  selection.groups.reserve(groups);
  selection.members.reserve(members);
  selection.grants.reserve(grants);
  selection.users.emplace(root_user.user_id, root_user);
  for (std::size_t key = 0; key < outcomes.size(); ++key) add_outcome(selection, inputs.keys[key].key(), outcomes[key]);
  return selection;
}

// The group and member of each live membership, in identifier order as
// the keys are.
std::vector<GroupMemberIdInputV1> live_memberships(const EffectiveInputs& inputs, const KeyOutcomes& outcomes) {
  auto for_each_live = [&](auto take) {
    for (std::size_t key = inputs.liveness_readers_start; key < outcomes.size(); ++key) {
      const KeyOutcome outcome = outcomes[key];
      if (outcome.kind != KeyOutcome::Kind::Live) continue;
      if (const auto* membership = std::get_if<GroupMemberRecordV1>(outcome.winner->body())) take(*membership);
    }
  };
  // Counted first: the list is made at the peak of a resolution, where a
  // copy to a larger one would hold both.
  std::size_t live = 0;
  for_each_live([&](const GroupMemberRecordV1&) { ++live; });
  std::vector<GroupMemberIdInputV1> memberships;
  memberships.reserve(live);
  for_each_live([&](const GroupMemberRecordV1& m) { memberships.push_back({m.group_id, m.member}); });
  return memberships;
}

class Rounds {
 public:
  using Number = RoundPrincipals::Number;

  Rounds(const EffectiveInputs& inputs, const RoundPrincipals& principals, const UserRecordV1& root_user,
         const AppliedDeletions& applied, RoundsTrace* trace)
      : inputs_(inputs),
        root_user_(root_user),
        root_(principal_ref::User{root_user.user_id}),
        applied_(applied),
        principals_(principals),
        principal_keys_(inputs, principals),
        own_(principals_.size()),
        graph_membership_of_(inputs.keys.size() - inputs.liveness_readers_start, nullptr),
        membership_counts_(principals_.size(), 0),
        stale_(principals_.size()),
        own_moved_(principals_.size()),
        live_members_(principals_.size(), 0),
        outcomes_(inputs.keys.size(), trace),
        due_(inputs.keys.size(), false),
        asked_again_(inputs.keys.size(), false),
        own_changed_(principals_.size()),
        moved_(principals_.size(), Moved::Nothing),
        reached_(principals_.size()),
        granting_reached_(principals_.size()) {
    own_[principals_.root()] = std::make_shared<const authz::IndexedAuthority>(authz::AuthoritySet::root());
    // The root is live whatever its key's outcome.
    if (principals_.root() < inputs.liveness_readers_start) root_key_ = principals_.root();
    // Whether the rounds ever ask what a user holds through its groups: only
    // of a user who is named a member and signs what they resolve.
    for (const auto* record : inputs.members) {
      const auto* membership = std::get_if<GroupMemberRecordV1>(record->body());
      const auto* user = membership ? std::get_if<principal_ref::User>(&membership->member) : nullptr;
      if (user && inputs.signs_any(*user)) {
        members_sign_ = true;
        break;
      }
    }
    // The first round resolves every key: its lists take their room at once.
    first_due_.reserve(inputs.liveness_readers_start);
    later_due_.reserve(inputs.keys.size() - inputs.liveness_readers_start);
    for (std::uint32_t key = 0; key < inputs.keys.size(); ++key) mark(key);
  }

  // What the rounds leave: each key's outcome in the last round, whether
  // they settled or stopped at the limit, the work they took, and for the
  // whole graph its own entries and the graph of the groups when it holds
  // the last round's memberships.
  struct Ended {
    KeyOutcomes outcomes;
    bool converged = false;
    bool work_limit_exceeded = false;
    std::uint64_t work = 0;
    std::uint64_t baseline_work = 0;
    IndexedAuthorityMap own;
    std::optional<AuthorityGraph> groups;
  };

  Ended run() && {
    // Beyond what any vault's rounds take, the first round and each key's
    // first resolution after it, the rounds may take what following
    // deletions may.
    const std::uint64_t limit = deletion_work_limit(inputs_.records_of_key_kinds());
    std::uint64_t first_round = 0;
    bool converged = false;
    bool work_limit_exceeded = false;
    for (round_ = 1; round_ <= kMaxAuthorityRounds; ++round_) {
      // Users and groups first: memberships and grants read who they leave live.
      bool changed = resolve(std::exchange(first_due_, {}));
      changed |= resolve(std::exchange(later_due_, {}));
      if (!changed) {
        converged = true;
        break;
      }
      pass_on();
      if (round_ == 1) first_round = work_;
      if (work_ - first_round - asked_again_work_ > limit) {
        work_limit_exceeded = true;
        break;
      }
    }
    Ended ended{std::move(outcomes_),
                converged,
                work_limit_exceeded,
                work_,
                first_round + asked_again_work_,
                own_entries(0, static_cast<Number>(principals_.size())),
                std::nullopt};
    if (members_sign_ && stale_.empty()) ended.groups = std::move(groups_);
    return ended;
  }

 private:
  void mark(std::uint32_t key) {
    if (due_[key]) return;
    due_[key] = true;
    (key < inputs_.liveness_readers_start ? first_due_ : later_due_).push_back(key);
  }

  // Answers whether the selection changed.
  bool resolve(const std::vector<std::uint32_t>& keys) {
    bool changed = false;
    for (auto key : keys) {
      due_[key] = false;
      const std::uint64_t work = kResolvedRecordWork * inputs_.keys[key].records.size();
      count(work);
      // A grant a delegate signs is resolved before its signer's authority
      // is known and once more when it is: what any delegation takes.
      if (round_ > 1 && !asked_again_[key]) {
        asked_again_[key] = true;
        asked_again_work_ += work;
      }
      KeyOutcome outcome = evaluate(key);
      const KeyOutcome before = outcomes_[key];
      if (outcome.same_as(before)) continue;
      changed = true;
      follow(key, before, false);
      follow(key, outcome, true);
      outcomes_.change(key, round_, std::move(outcome));
    }
    return changed;
  }

  // A signer's authority as the previous round left it: its own grants,
  // held apart, and what its groups give it.
  struct SignerAuthority {
    const authz::IndexedAuthority* own;
    AuthorityView through_groups;

    bool admin() const { return (own && own->set().admin) || through_groups.admin(); }
    bool can_create_permission(const GrantPermissionV1& permission) const {
      return (own && own->can_create_permission(permission)) || through_groups.can_create_permission(permission);
    }
  };

  KeyOutcome evaluate(std::uint32_t key) {
    auto applied = [&](const VerifiedRecord& deletion) { return applied_.contains(deletion.hash); };
    // A named principal is live when its key's outcome is: its user or group stands.
    auto live_key = [&](std::uint32_t at, const PrincipalRefV1& principal) {
      if (at == EffectiveInputs::kNoKey) return principal == root_;
      return at == root_key_ || outcomes_[at].kind == KeyOutcome::Kind::Live;
    };
    return resolve_key(inputs_.keys[key].records, inputs_.entry_point_users, tied_, [&](const VerifiedRecord& record) {
      const auto named = inputs_.named_keys(record);
      auto live = [&](const PrincipalRefV1& principal, Named which) {
        return live_key(which == Named::Member ? named[1] : named[0], principal);
      };
      auto authority = [&](const UserId& signer) {
        const Number n = principal_keys_.signer(record);
        if (n == RoundPrincipals::kNone) return SignerAuthority{nullptr, no_groups().of(signer)};
        return SignerAuthority{own_[n].get(), groups_of(n).of(signer)};
      };
      return competes_under(record, root_user_.user_id, applied, live, authority);
    });
  }

  static const AuthorityGraph& no_groups() {
    static const AuthorityGraph none;
    return none;
  }

  // The own entries of the principals numbered from `from` to `to`, in
  // principal order: the keys' are, and a root without a key has its place
  // among the users.
  IndexedAuthorityMap own_entries(Number from, Number to) const {
    IndexedAuthorityMap entries;
    for (Number n = from; n < to; ++n) {
      if (own_[n] && n < principals_.end_of_groups()) entries.emplace_hint(entries.end(), principals_.principal(n), own_[n]);
    }
    const Number keyless_root = principals_.end_of_groups();
    if (from <= keyless_root && keyless_root < to && own_[keyless_root]) entries.emplace(root_, own_[keyless_root]);
    return entries;
  }

  // The graph of the groups and memberships, made again when a member
  // below a membership that changed since asks it, and given the groups'
  // changed grants otherwise; an empty one for any other signer, who holds
  // nothing through a group.
  const AuthorityGraph& groups_of(Number signer) {
    if (!members_sign_ || membership_counts_[signer] == 0) return no_groups();
    if (!stale_.contains(signer)) {
      std::vector<std::pair<PrincipalRefV1, SharedAuthority>> changes;
      changes.reserve(own_moved_.list().size());
      for (Number group : own_moved_.list()) changes.emplace_back(principals_.principal(group), own_[group]);
      count(groups_.replace_own(changes));
      own_moved_.clear();
    } else {
      // In identifier order, as the graph takes them: the keys'.
      std::vector<GroupMemberIdInputV1> memberships;
      memberships.reserve(graph_memberships_);
      for (const auto* membership : graph_membership_of_) {
        if (membership) memberships.push_back({membership->group_id, membership->member});
      }
      auto groups_own = own_entries(principals_.first_group(), principals_.end_of_groups());
      count(groups_own.size() + memberships.size());
      // The old graph goes before the new one is made.
      groups_ = AuthorityGraph();
      groups_ = AuthorityGraph(std::move(groups_own), std::move(memberships));
      stale_.clear();
      own_moved_.clear();
    }
    return groups_;
  }

  // Calls `f` with the number of each live member of `group`, once a
  // membership.
  template <class F>
  void for_each_member(Number group, F f) const {
    for (auto key : principal_keys_.memberships_of(group)) {
      const KeyOutcome outcome = outcomes_[key];
      if (outcome.kind != KeyOutcome::Kind::Live) continue;
      const auto named = inputs_.named_keys(*outcome.winner);
      if (named[0] == group) f(principals_.live(named[1]));
    }
  }

  // The principal and everything below it, whose answers through the
  // graph may have changed with it.
  void mark_stale(Number principal) {
    std::vector<Number> work{principal};
    while (!work.empty()) {
      const Number at = work.back();
      work.pop_back();
      if (!stale_.insert(at)) continue;
      count(1);
      if (principals_.is_group(at)) for_each_member(at, [&](Number member) { work.push_back(member); });
    }
  }

  void count(std::uint64_t work) { work_ += work; }

  // What an outcome entering or leaving the selection changes
  // further on: the liveness of its user or group, read by memberships and
  // grants in this round; a grantee's own authority, or a member's groups,
  // read by every record in the next.
  void follow(std::uint32_t key, const KeyOutcome& outcome, bool entering) {
    if (key < inputs_.liveness_readers_start) {
      for (auto reading : principal_keys_.reading_liveness(key)) mark(reading);
      return;
    }
    if (outcome.kind != KeyOutcome::Kind::Live) return;
    const auto named = inputs_.named_keys(*outcome.winner);
    if (const auto* grant = std::get_if<GrantRecordV1>(outcome.winner->body())) {
      const Number grantee = principals_.live(named[0]);
      own_changed_.insert(grantee);
      moved_[grantee] = std::max(moved_[grantee], moved_by(*grant->permission));
    } else if (const auto* membership = std::get_if<GroupMemberRecordV1>(outcome.winner->body())) {
      const Number member = principals_.live(named[1]);
      live_members_[named[0]] += entering ? 1 : -1;
      // Read by the next round's questions, not by this one's.
      if (members_sign_) {
        member_changes_.push_back({key, membership, member, entering});
      }
      // Joining or leaving a group that conferred nothing changes nothing
      // the member's keys ask: an honest group is named its members a round
      // before its grants take effect. Should the group confer something
      // once this round's grants are in, that change reaches its members.
      if (confers(named[0])) reached_.insert(member);
    }
  }

  // Whether a group gave its members anything as the round began: grants
  // of its own, or groups it is a member of. Memberships are counted only
  // where members sign what the rounds resolve; elsewhere any group may.
  bool confers(Number group) const { return !members_sign_ || own_[group] || membership_counts_[group] > 0; }

  // The permissions of the live grants to `grantee`, in identifier order.
  std::vector<SharedBody<GrantPermissionV1>> permissions_of(Number grantee) const {
    std::vector<SharedBody<GrantPermissionV1>> permissions;
    for (auto key : principal_keys_.grants_to(grantee)) {
      const KeyOutcome outcome = outcomes_[key];
      if (outcome.kind != KeyOutcome::Kind::Live) continue;
      if (principals_.live(inputs_.named_keys(*outcome.winner)[0]) != grantee) continue;
      permissions.emplace_back(outcome.winner->record, *std::get<GrantRecordV1>(*outcome.winner->body()).permission);
    }
    return permissions;
  }

  // The authority this round's selection confers, and the keys whose
  // records' signers it may change, due in the next round.
  void pass_on() {
    if (own_changed_.empty() && reached_.empty() && member_changes_.empty()) return;
    // A user's own grants are asked apart from the graph: only memberships
    // and groups' grants leave part of it to be made again.
    for (const auto& [key, membership, member, entering] : member_changes_) {
      graph_membership_of_[key - inputs_.liveness_readers_start] = entering ? membership : nullptr;
      graph_memberships_ += entering ? 1 : -1;
      membership_counts_[member] += entering ? 1 : -1;
      mark_stale(member);
    }
    // Most changes come in the first round: its room is not kept for the
    // few that follow.
    member_changes_ = std::vector<MemberChange>();
    for (Number principal : own_changed_.list()) {
      const auto permissions = permissions_of(principal);
      count(permissions.size());
      const bool root = principal == principals_.root();
      if (!root && permissions.empty()) {
        own_[principal] = nullptr;
      } else {
        auto initial = root ? authz::AuthoritySet::root() : authz::AuthoritySet{};
        own_[principal] = authz::IndexedAuthority::shared(own_authority_of(std::move(initial), permissions));
      }
      // The rounds ask only what appointments and manage grants decide: read
      // or write grants change no record's chance, nor the graph's part.
      const Moved moved = std::exchange(moved_[principal], Moved::Nothing);
      if (moved == Moved::Nothing) continue;
      if (members_sign_ && principals_.is_group(principal)) own_moved_.insert(principal);
      (moved == Moved::Everything ? reached_ : granting_reached_).insert(principal);
    }
    pass_down(reached_, false);
    pass_down(granting_reached_, true);
    own_changed_.clear();
  }

  // Groups pass what changed down to their members, however deep, whose
  // keys are due: with `grants_only`, only their grants' keys, the only
  // records whose chance asks whether their signer may make a grant.
  void pass_down(PrincipalSet& reached, bool grants_only) {
    std::vector<Number> work(reached.list());
    while (!work.empty()) {
      const Number principal = work.back();
      work.pop_back();
      if (principals_.is_group(principal)) {
        for_each_member(principal, [&](Number member) {
          // A group no one is a member of passes nothing on.
          if (principals_.is_group(member) && live_members_[member] == 0) return;
          if (reached.insert(member)) work.push_back(member);
        });
        continue;
      }
      // The root's authority answers yes to everything, whatever it gains;
      // so does that of a user its own grants made an administrator before
      // this round, whatever its groups give or take.
      if (principal == principals_.root() || administers_as_before(principal)) continue;
      for (auto key : principal_keys_.signed_by(principal)) {
        if (!grants_only || std::holds_alternative<record_key::Grant>(inputs_.keys[key].key())) mark(key);
      }
    }
    reached.clear();
  }

  bool administers_as_before(Number user) const {
    return own_[user] && own_[user]->set().admin && !own_changed_.contains(user);
  }

  const EffectiveInputs& inputs_;
  const UserRecordV1& root_user_;
  const PrincipalRefV1 root_;
  const AppliedDeletions& applied_;
  const RoundPrincipals& principals_;
  const PrincipalKeys principal_keys_;
  // Each principal's own authority, as the selection's grants give it, by
  // number; an entry is indexed again only when its grants change. The
  // groups' entries, with the memberships, make a graph of their own: what
  // the users' own grants give them is asked of `own_`.
  std::vector<SharedAuthority> own_;
  AuthorityGraph groups_;
  // The memberships as the previous round left them, by key from the first
  // membership key on, and how many; the changes this round makes; how many
  // name each principal as member; the principals below a membership that
  // changed since the graph was made, and the groups whose deciding grants
  // changed since it last took them.
  std::vector<const GroupMemberRecordV1*> graph_membership_of_;
  std::size_t graph_memberships_ = 0;
  struct MemberChange {
    std::uint32_t key;
    const GroupMemberRecordV1* membership;
    Number member;
    bool entering;
  };
  std::vector<MemberChange> member_changes_;
  std::vector<std::uint32_t> membership_counts_;
  PrincipalSet stale_;
  PrincipalSet own_moved_;
  bool members_sign_ = false;
  // How many live memberships each group has.
  std::vector<std::uint32_t> live_members_;
  // Per key, its outcome in the selection; with a trace, the end of each
  // key's history there.
  KeyOutcomes outcomes_;
  // Keys to resolve in the coming round, users' and groups' apart.
  std::vector<bool> due_;
  // Keys resolved past the first round, and the work of the first such
  // resolution of each.
  std::vector<bool> asked_again_;
  std::uint64_t asked_again_work_ = 0;
  std::vector<std::uint32_t> first_due_;
  std::vector<std::uint32_t> later_due_;
  // Grantees whose grants changed this round, and what their change can
  // answer differently; principals whose authority may have changed, and
  // those of whom only the grants they may make may have.
  PrincipalSet own_changed_;
  std::vector<Moved> moved_;
  PrincipalSet reached_;
  PrincipalSet granting_reached_;
  std::vector<const VerifiedRecord*> tied_;
  // The position among the keys of the root user's key, if it has one.
  std::uint32_t root_key_ = EffectiveInputs::kNoKey;
  // What the rounds did, as the work limit counts it.
  std::uint64_t work_ = 0;
  int round_ = 0;
};

}  // namespace

SettledSelection settle_selection(const EffectiveInputs& inputs, const RoundPrincipals& principals,
                                  const UserRecordV1& root_user, const AppliedDeletions& applied_deletions,
                                  RoundsTrace* trace) {
  // What the rounds leave is made into the state one part at a time, each
  // part's scaffolding gone before the next: the rounds' arrays before the
  // whole graph, the graph's before the selection.
  auto ended = Rounds(inputs, principals, root_user, applied_deletions, trace).run();
  SettledSelection settled{{}, {}, ended.converged, ended.work_limit_exceeded};
  const std::size_t own_entries = ended.own.size();
  // The whole graph, once: the rounds asked only its groups' part, which
  // takes the users' entries when it holds the last round's memberships.
  if (ended.groups) {
    ended.groups->take_own(std::move(ended.own));
    settled.authorities = std::move(*ended.groups);
  } else {
    settled.authorities = AuthorityGraph(std::move(ended.own), live_memberships(inputs, ended.outcomes));
  }
  ended.own = {};
  settled.selection = select(inputs, root_user, ended.outcomes);
  if (trace) {
    trace->work += ended.work + own_entries + settled.selection.members.size();
    trace->baseline_work += ended.baseline_work;
  }
  return settled;
}

}  // namespace morvik::core::validate
