#include "core/validate/selection_rounds.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/validate/authority_propagation.hpp"
#include "core/validate/deletions.hpp"
#include "core/validate/identifier_hash.hpp"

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

class Rounds {
 public:
  Rounds(const EffectiveInputs& inputs, const UserRecordV1& root_user, const std::set<HashValue>& applied,
         RoundsTrace* trace)
      : inputs_(inputs),
        root_user_(root_user),
        root_(principal_ref::User{root_user.user_id}),
        applied_(applied),
        own_(index_authorities(root_authorities(root_user.user_id))),
        outcomes_(inputs.keys.size()),
        due_(inputs.keys.size(), false),
        trace_(trace) {
    if (trace_) trace_->histories.assign(inputs.keys.size(), {});
    settled_.selection.users.emplace(root_user.user_id, root_user);
    // The root is live whatever its key's outcome.
    const record_key::User root_key{root_user.user_id};
    const auto owners = inputs.keys.begin() + static_cast<std::ptrdiff_t>(inputs.liveness_readers_start);
    const auto found = std::lower_bound(inputs.keys.begin(), owners, root_key,
                                        [](const auto& key, const auto& root) { return *key.key < RecordKey(root); });
    if (found != owners && *found->key == RecordKey(root_key)) {
      root_key_ = static_cast<std::uint32_t>(found - inputs.keys.begin());
    }
    // Whether the rounds ever ask what a user holds through its groups: only
    // of a user who is named a member and signs what they resolve.
    for (const auto* record : inputs.members) {
      const auto* membership = std::get_if<GroupMemberRecordV1>(record->body);
      const auto* user = membership ? std::get_if<principal_ref::User>(&membership->member) : nullptr;
      if (user && inputs.keys_signed_by.contains(*user)) {
        members_sign_ = true;
        break;
      }
    }
    // The first round resolves every key.
    for (std::uint32_t key = 0; key < inputs.keys.size(); ++key) mark(key);
  }

  SettledSelection run() && {
    // Past the first round, which resolves every key as any vault's does,
    // the rounds may take what following deletions may.
    const std::uint64_t limit = deletion_work_limit(inputs_.records_in_keys());
    std::uint64_t first_round = 0;
    for (round_ = 1; round_ <= kMaxAuthorityRounds; ++round_) {
      // Users and groups first: memberships and grants read who they leave live.
      bool changed = resolve(std::exchange(first_due_, {}));
      changed |= resolve(std::exchange(later_due_, {}));
      if (!changed) {
        settled_.converged = true;
        break;
      }
      pass_on();
      if (round_ == 1) first_round = work_;
      if (work_ - first_round > limit) {
        settled_.work_limit_exceeded = true;
        break;
      }
    }
    // The whole graph, once: the rounds asked only its groups' part, which
    // takes the users' entries when it holds the last round's memberships.
    count(own_.size() + settled_.selection.members.size());
    if (members_sign_ && stale_.empty()) {
      groups_.take_own(own_);
      settled_.authorities = std::move(groups_);
    } else {
      settled_.authorities = AuthorityGraph(own_, live_memberships(settled_.selection.members));
    }
    if (trace_) {
      trace_->work += work_;
      trace_->first_round_work += first_round;
    }
    return std::move(settled_);
  }

 private:
  void mark(std::uint32_t key) {
    if (due_[key]) return;
    due_[key] = true;
    (key < inputs_.liveness_readers_start ? first_due_ : later_due_).push_back(key);
  }

  void mark_liveness_readers(const PrincipalRefV1& principal) {
    const auto& index = inputs_.keys_reading_liveness;
    if (auto found = index.find(principal); found != index.end()) {
      for (auto key : found->second) mark(key);
    }
  }

  // Answers whether the selection changed.
  bool resolve(const std::vector<std::uint32_t>& keys) {
    bool changed = false;
    for (auto key : keys) {
      due_[key] = false;
      count(kResolvedRecordWork * inputs_.keys[key].records.size());
      KeyOutcome outcome = evaluate(key);
      if (outcome.same_as(outcomes_[key])) continue;
      changed = true;
      const RecordKey& record_key = *inputs_.keys[key].key;
      remove_outcome(settled_.selection, record_key, outcomes_[key]);
      add_outcome(settled_.selection, record_key, outcome);
      follow(key, outcomes_[key], false);
      follow(key, outcome, true);
      if (trace_) {
        trace_->histories[key].push_back(round_, outcome);
      }
      outcomes_[key] = std::move(outcome);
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
    auto authority = [&](const UserId& signer) {
      const auto own = own_.find(signer);
      return SignerAuthority{own == own_.end() ? nullptr : own->second.get(), groups_of(signer).of(signer)};
    };
    return resolve_key(inputs_.keys[key].records, inputs_.entry_point_users, tied_, [&](const VerifiedRecord& record) {
      const auto named = inputs_.named_keys(record);
      auto live = [&](const PrincipalRefV1& principal, Named which) {
        return live_key(which == Named::Member ? named[1] : named[0], principal);
      };
      return competes_under(record, root_user_.user_id, applied, live, authority);
    });
  }

  // The graph of the groups and memberships, made again when a member
  // below a membership that changed since asks it, and given the groups'
  // changed grants otherwise; an empty one for any other signer, who holds
  // nothing through a group.
  const AuthorityGraph& groups_of(const UserId& signer) {
    static const AuthorityGraph none;
    if (!members_sign_ || !membership_counts_.contains(signer)) return none;
    if (!stale_.contains(signer)) {
      std::vector<std::pair<PrincipalRefV1, SharedAuthority>> changes;
      changes.reserve(own_moved_.size());
      for (const auto& group : own_moved_) {
        const auto own = own_.find(group);
        changes.emplace_back(group, own == own_.end() ? nullptr : own->second);
      }
      count(groups_.replace_own(changes));
      own_moved_.clear();
    } else {
      // In identifier order, as the graph takes them.
      std::vector<const std::pair<const GroupMemberId, GroupMemberIdInputV1>*> sorted;
      sorted.reserve(graph_memberships_.size());
      for (const auto& entry : graph_memberships_) sorted.push_back(&entry);
      std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      std::vector<GroupMemberIdInputV1> memberships;
      memberships.reserve(sorted.size());
      for (const auto* entry : sorted) memberships.push_back(entry->second);
      // The groups' own entries, which follow the users' in principal order.
      IndexedAuthorityMap groups_own(own_.lower_bound(PrincipalRefV1(principal_ref::Group{})), own_.end());
      count(groups_own.size() + memberships.size());
      groups_ = AuthorityGraph(std::move(groups_own), std::move(memberships));
      stale_.clear();
      own_moved_.clear();
    }
    return groups_;
  }

  // The principal and everything below it, whose answers through the
  // graph may have changed with it.
  void mark_stale(const PrincipalRefV1& principal) {
    std::vector<PrincipalRefV1> work{principal};
    while (!work.empty()) {
      PrincipalRefV1 at = std::move(work.back());
      work.pop_back();
      if (!stale_.insert(at).second) continue;
      count(1);
      if (const auto* group = std::get_if<principal_ref::Group>(&at)) {
        if (auto members = members_of_.find(*group); members != members_of_.end()) {
          work.insert(work.end(), members->second.begin(), members->second.end());
        }
      }
    }
  }

  void count(std::uint64_t work) { work_ += work; }

  // What an outcome entering or leaving the selection changes
  // further on: the liveness of its user or group, read by memberships and
  // grants in this round; a grantee's own authority, or a member's groups,
  // read by every record in the next.
  void follow(std::uint32_t key, const KeyOutcome& outcome, bool entering) {
    const RecordKey& record_key = *inputs_.keys[key].key;
    if (const auto* user = std::get_if<record_key::User>(&record_key)) {
      mark_liveness_readers(principal_ref::User{user->user_id});
      return;
    }
    if (const auto* group = std::get_if<record_key::Group>(&record_key)) {
      mark_liveness_readers(principal_ref::Group{group->group_id});
      return;
    }
    if (outcome.kind != KeyOutcome::Kind::Live) return;
    if (const auto* grant = std::get_if<GrantRecordV1>(outcome.winner->body)) {
      auto& ids = grants_to_[grant->grantee];
      if (entering) {
        ids.insert(grant->grant_id);
      } else {
        ids.erase(grant->grant_id);
        if (ids.empty()) grants_to_.erase(grant->grantee);
      }
      auto& moved = own_changed_[grant->grantee];
      moved = std::max(moved, moved_by(*grant->permission));
    } else if (const auto* membership = std::get_if<GroupMemberRecordV1>(outcome.winner->body)) {
      auto& members = members_of_[membership->group_id];
      if (entering) {
        members.insert(membership->member);
      } else {
        members.erase(members.find(membership->member));
        if (members.empty()) members_of_.erase(membership->group_id);
      }
      // Read by the next round's questions, not by this one's.
      if (members_sign_) {
        member_changes_.push_back({membership->group_member_id, {membership->group_id, membership->member}, entering});
      }
      reached_.insert(membership->member);
    }
  }

  // The authority this round's selection confers, and the keys whose
  // records' signers it may change, due in the next round.
  void pass_on() {
    if (own_changed_.empty() && reached_.empty()) return;
    // A user's own grants are asked apart from the graph: only memberships
    // and groups' grants leave part of it to be made again.
    for (const auto& [id, membership, entering] : member_changes_) {
      auto count = membership_counts_.try_emplace(membership.member, 0).first;
      if (entering) {
        graph_memberships_.insert_or_assign(id, membership);
        ++count->second;
      } else {
        graph_memberships_.erase(id);
        if (--count->second == 0) membership_counts_.erase(count);
      }
      mark_stale(membership.member);
    }
    member_changes_.clear();
    for (const auto& [principal, moved] : own_changed_) {
      std::vector<const GrantPermissionV1*> permissions;
      if (auto ids = grants_to_.find(principal); ids != grants_to_.end()) {
        for (const auto& id : ids->second) permissions.push_back(&*settled_.selection.grants.at(id).permission);
      }
      count(permissions.size());
      const bool root = principal == root_;
      if (!root && permissions.empty()) {
        own_.erase(principal);
      } else {
        auto initial = root ? authz::AuthoritySet::root() : authz::AuthoritySet{};
        own_.insert_or_assign(principal, std::make_shared<const authz::IndexedAuthority>(
                                             own_authority_of(std::move(initial), permissions)));
      }
      // The rounds ask only what appointments and manage grants decide: read
      // or write grants change no record's chance, nor the graph's part.
      if (moved == Moved::Nothing) continue;
      if (members_sign_ && std::holds_alternative<principal_ref::Group>(principal)) own_moved_.insert(principal);
      (moved == Moved::Everything ? reached_ : granting_reached_).insert(principal);
    }
    own_changed_.clear();
    pass_down(reached_, false);
    pass_down(granting_reached_, true);
  }

  // Groups pass what changed down to their members, however deep, whose
  // keys are due: with `grants_only`, only their grants' keys, the only
  // records whose chance asks whether their signer may make a grant.
  void pass_down(std::unordered_set<PrincipalRefV1, PrincipalHash, PrincipalEqual>& reached, bool grants_only) {
    std::vector<PrincipalRefV1> work(reached.begin(), reached.end());
    while (!work.empty()) {
      const PrincipalRefV1 principal = std::move(work.back());
      work.pop_back();
      if (const auto* group = std::get_if<principal_ref::Group>(&principal)) {
        if (auto members = members_of_.find(*group); members != members_of_.end()) {
          for (const auto& member : members->second) {
            // A group no one is a member of passes nothing on.
            const auto* below = std::get_if<principal_ref::Group>(&member);
            if (below && !members_of_.contains(*below)) continue;
            if (reached.insert(member).second) work.push_back(member);
          }
        }
        continue;
      }
      // The root's authority answers yes to everything, whatever it gains.
      if (principal == root_) continue;
      if (auto keys = inputs_.keys_signed_by.find(std::get<principal_ref::User>(principal));
          keys != inputs_.keys_signed_by.end()) {
        for (auto key : keys->second) {
          if (!grants_only || std::holds_alternative<record_key::Grant>(*inputs_.keys[key].key)) mark(key);
        }
      }
    }
    reached.clear();
  }

  const EffectiveInputs& inputs_;
  const UserRecordV1& root_user_;
  const PrincipalRefV1 root_;
  const std::set<HashValue>& applied_;
  SettledSelection settled_;
  // Each principal's own authority, as the selection's grants give it; an
  // entry is indexed again only when its grants change. The groups' entries,
  // with the memberships, make a graph of their own: what the users' own
  // grants give them is asked of `own_`.
  IndexedAuthorityMap own_;
  AuthorityGraph groups_;
  // The memberships as the previous round left them, and the changes this
  // round makes; how many name each principal as member; the principals
  // below a membership that changed since the graph was made, and the
  // groups whose deciding grants changed since it last took them.
  std::unordered_map<GroupMemberId, GroupMemberIdInputV1, IdentifierHash> graph_memberships_;
  struct MemberChange {
    GroupMemberId id;
    GroupMemberIdInputV1 membership;
    bool entering;
  };
  std::vector<MemberChange> member_changes_;
  std::unordered_map<PrincipalRefV1, std::uint32_t, PrincipalHash, PrincipalEqual> membership_counts_;
  std::unordered_set<PrincipalRefV1, PrincipalHash, PrincipalEqual> stale_;
  std::unordered_set<PrincipalRefV1, PrincipalHash, PrincipalEqual> own_moved_;
  bool members_sign_ = false;
  // The ids of each grantee's live grants, and each group's live members.
  std::map<PrincipalRefV1, std::set<GrantId>> grants_to_;
  std::map<GroupId, std::multiset<PrincipalRefV1>> members_of_;
  // Per key, its outcome in the selection.
  std::vector<KeyOutcome> outcomes_;
  // Keys to resolve in the coming round, users' and groups' apart.
  std::vector<bool> due_;
  std::vector<std::uint32_t> first_due_;
  std::vector<std::uint32_t> later_due_;
  // Grantees whose grants changed this round, and what their change can
  // answer differently; principals whose authority may have changed, and
  // those of whom only the grants they may make may have.
  std::unordered_map<PrincipalRefV1, Moved, PrincipalHash, PrincipalEqual> own_changed_;
  std::unordered_set<PrincipalRefV1, PrincipalHash, PrincipalEqual> reached_;
  std::unordered_set<PrincipalRefV1, PrincipalHash, PrincipalEqual> granting_reached_;
  std::vector<const VerifiedRecord*> tied_;
  // The position among the keys of the root user's key, if it has one.
  std::uint32_t root_key_ = EffectiveInputs::kNoKey;
  // When asked for, each key's outcome from every round it changed in, and
  // the records resolved.
  RoundsTrace* trace_;
  // What the rounds did, as the work limit counts it.
  std::uint64_t work_ = 0;
  int round_ = 0;
};

}  // namespace

SettledSelection settle_selection(const EffectiveInputs& inputs, const UserRecordV1& root_user,
                                  const std::set<HashValue>& applied_deletions, RoundsTrace* trace) {
  return Rounds(inputs, root_user, applied_deletions, trace).run();
}

}  // namespace morvik::core::validate
