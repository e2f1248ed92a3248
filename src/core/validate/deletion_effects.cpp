#include "core/validate/deletion_effects.hpp"

#include <algorithm>
#include <utility>

namespace morvik::core::validate {
namespace {

// A grantee's index and a permission, ordered by value.
struct GranteePermission {
  std::uint32_t grantee;
  const GrantPermissionV1* permission;

  bool operator<(const GranteePermission& other) const {
    if (grantee != other.grantee) return grantee < other.grantee;
    return *permission < *other.permission;
  }
};

}  // namespace

DeletionEffects::DeletionEffects(const EffectiveInputs& inputs, const NamedPrincipals& principals, const UserId& root,
                                 const std::vector<const VerifiedRecord*>& deletions)
    : principals_(principals), root_(principals.root()) {
  const std::size_t key_count = inputs.keys.size();
  pending_signed_.assign(principals.size(), 0);
  affected_.assign(principals.size(), false);
  pending_grant_deletions_.assign(key_count, 0);
  touched_.assign(key_count, false);
  Linking linking(principals.size());
  // Sized first, as the records link them: these lists are made at the
  // peak of a resolution, where growing one would hold it twice over.
  const auto grants = static_cast<std::size_t>(std::ranges::count_if(inputs.grants, [](const VerifiedRecord* record) {
    return std::holds_alternative<GrantRecordV1>(*record->body());
  }));
  linking.members.reserve(inputs.members.size());
  linking.liveness_readers.reserve(2 * inputs.members.size() + grants);
  linking.signed_keys.reserve(inputs.keys.records().size());
  // The computation looks only at these records: none under a floor. A
  // list per key, and a subject for each record of a user, a group or a
  // membership.
  subjects_.reserve(key_count, inputs.users.size() + inputs.groups.size() + inputs.members.size());
  for (Index key = 0; key < key_count; ++key) {
    subjects_.add_list();
    for (const auto* record : inputs.keys[key].records) link_record(key, *record, linking);
  }
  liveness_readers_ = std::move(linking.liveness_readers).lists();
  signed_ = std::move(linking.signed_keys).lists();
  members_ = std::move(linking.members).lists();
  link_grantees(inputs, root);
  // Sized first: these live through the whole resolution.
  deletion_key_.reserve(deletions.size());
  deletion_signer_.reserve(deletions.size());
  grant_deletion_.reserve(deletions.size());
  for (const auto* deletion : deletions) list_deletion(inputs, root, *deletion);
}

void DeletionEffects::link_record(Index key, const VerifiedRecord& record, Linking& linking) {
  linking.signed_keys.add_new(principals_.signer(record), key);
  const RecordBodyV1& body = *record.body();
  auto [first, second] = principals_.named(record);
  if (const auto* ended = std::get_if<GroupMemberDeletedRecordV1>(&body)) {
    first = principals_.find(principal_ref::Group{ended->group_id});
    second = principals_.find(ended->member);
  }
  if (std::holds_alternative<GroupMemberRecordV1>(body) || std::holds_alternative<GroupMemberDeletedRecordV1>(body)) {
    // A membership, live or ended, links its member to its group: which
    // of its records wins may change.
    subjects_.add(second);
    linking.members.add(first, second);
    linking.liveness_readers.add(first, key);
    linking.liveness_readers.add(second, key);
  } else if (std::holds_alternative<GrantRecordV1>(body)) {
    linking.liveness_readers.add(first, key);
  } else if (first != kNone) {
    // A user's or group's own record makes it live.
    subjects_.add(first);
  }
}

void DeletionEffects::link_grantees(const EffectiveInputs& inputs, const UserId& root) {
  // Each grant that decides authority, key after key, with its grantee:
  // read again from the records rather than gathered while they were
  // linked, as those lists stand together at a resolution's peak.
  const Index first_grant_key = inputs.grants.empty() ? static_cast<Index>(inputs.keys.size())
                                                      : *inputs.key_of(*inputs.grants.front());
  auto for_each_grant = [&](auto take) {
    for (Index key = first_grant_key; key < inputs.keys.size(); ++key) {
      for (const auto* record : inputs.keys[key].records) {
        const auto* grant = std::get_if<GrantRecordV1>(record->body());
        if (grant && decides_authority(*grant->permission)) {
          take(key, *record, GranteePermission{principals_.named(*record)[0], &*grant->permission});
        }
      }
    }
  };
  // A root's grant alone in its key stands in every round in which its
  // grantee is live, and no grant to that grantee stands in any other; it
  // changes only with that liveness, whose key marks the grantee anyway. It
  // covers every grant of the same permission to the same grantee.
  auto covering = [&](Index key, const VerifiedRecord& record) {
    return record.signer == root && inputs.keys[key].records.size() == 1;
  };
  std::size_t grants = 0, covering_grants = 0;
  for_each_grant([&](Index key, const VerifiedRecord& record, const GranteePermission&) {
    ++grants;
    covering_grants += covering(key, record);
  });
  // Sorted once and searched: a tree would take a node for each of them.
  std::vector<GranteePermission> covers;
  if (covering_grants > 0) {
    covers.reserve(covering_grants);
    for_each_grant([&](Index key, const VerifiedRecord& record, const GranteePermission& grant) {
      if (covering(key, record)) covers.push_back(grant);
    });
    std::sort(covers.begin(), covers.end());
  }
  grantees_.reserve(inputs.keys.size(), grants);
  Index listed = 0;
  for_each_grant([&](Index key, const VerifiedRecord&, const GranteePermission& grant) {
    for (; listed <= key; ++listed) grantees_.add_list();
    grantees_.add({grant.grantee, std::binary_search(covers.begin(), covers.end(), grant)});
  });
  for (; listed < inputs.keys.size(); ++listed) grantees_.add_list();
}

void DeletionEffects::list_deletion(const EffectiveInputs& inputs, const UserId& root,
                                    const VerifiedRecord& deletion) {
  const Index signer = principals_.signer(deletion);
  const auto key = inputs.key_of(deletion);
  const auto* user = std::get_if<UserDeletedRecordV1>(deletion.body());
  const bool changes_nothing = !key || (user && user->user_id == root);
  const bool grant = std::holds_alternative<GrantDeletedRecordV1>(*deletion.body());
  deletion_key_.push_back(changes_nothing ? kNone : *key);
  deletion_signer_.push_back(signer);
  grant_deletion_.push_back(grant);
  ++pending_signed_[signer];
  if (grant && key) ++pending_grant_deletions_[*key];
}

bool DeletionEffects::try_add(std::size_t deletion) {
  const Index own_key = deletion_key_[deletion];
  if (own_key == kNone) return true;
  new_keys_.clear();
  new_principals_.clear();
  const Index own_signer = deletion_signer_[deletion];
  const bool own_grant_deletion = grant_deletion_[deletion];

  spreading_.assign(1, {true, own_key});
  bool ok = true;
  while (ok && !spreading_.empty()) {
    const auto [is_key, at] = spreading_.back();
    spreading_.pop_back();
    ++work_;
    if (is_key) {
      if (touched_[at]) continue;
      touched_[at] = true;
      new_keys_.push_back(at);
      const std::uint32_t others = pending_grant_deletions_[at] - (own_grant_deletion && at == own_key ? 1 : 0);
      ok = others == 0;
      // Nothing more to learn once a pending deletion is reached.
      if (!ok) break;
      for (Index subject : subjects(at)) spreading_.emplace_back(false, subject);
      // A covered grantee keeps its authority: its cover changes only with
      // the grantee's liveness, whose key marks the grantee itself.
      for (const auto& [grantee, covered] : grantees(at)) {
        if (!covered) spreading_.emplace_back(false, grantee);
      }
      // The liveness of the user or group this key decides.
      if (const Index owner = principals_.owner(at); owner != kNone) {
        for (Index reader : liveness_readers_[owner]) spreading_.emplace_back(true, reader);
      }
    } else {
      // The root's authority answers yes to everything, whatever changes.
      if (affected_[at] || at == root_) continue;
      affected_[at] = true;
      new_principals_.push_back(at);
      const std::uint32_t others = pending_signed_[at] - (at == own_signer ? 1 : 0);
      ok = others == 0;
      if (!ok) break;
      for (Index key : signed_[at]) spreading_.emplace_back(true, key);
      for (Index member : members_[at]) spreading_.emplace_back(false, member);
    }
  }
  if (ok) {
    marked_keys_.insert(marked_keys_.end(), new_keys_.begin(), new_keys_.end());
    marked_principals_.insert(marked_principals_.end(), new_principals_.begin(), new_principals_.end());
  } else {
    for (Index key : new_keys_) touched_[key] = false;
    for (Index principal : new_principals_) affected_[principal] = false;
  }
  return ok;
}

void DeletionEffects::applied(std::size_t deletion) {
  --pending_signed_[deletion_signer_[deletion]];
  if (grant_deletion_[deletion] && deletion_key_[deletion] != kNone) --pending_grant_deletions_[deletion_key_[deletion]];
}

void DeletionEffects::clear_marks() {
  for (Index key : marked_keys_) touched_[key] = false;
  for (Index principal : marked_principals_) affected_[principal] = false;
  marked_keys_.clear();
  marked_principals_.clear();
}

}  // namespace morvik::core::validate
