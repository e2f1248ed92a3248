/*
 * Builds flat index tables over the effective inputs once, then answers the rounds from them:
 * which shared permission each grant record counts toward, which keys hold each principal's
 * memberships and members, each key's signers and liveness readers, and each deletion's record,
 * key and signer. Per-key outcomes and permission counts come from the adopted histories, or from
 * a Step when one is passed in. `apply` marks deletions applied, runs the keyed ones through one
 * Step kept across calls, and returns the deletion ranks the step's moves reach, each at most once
 * per step stamp.
 */
#include "core/validate/authority_trajectory.hpp"

#include <memory>
#include <numeric>
#include <utility>

#include "core/validate/authority_trajectory_step.hpp"

namespace morvik::core::validate {

AuthorityTrajectory::AuthorityTrajectory(const EffectiveInputs& inputs, const NamedPrincipals& principals,
                                         const UserId& root_user_id, RoundsTrace trace, bool converged,
                                         const std::vector<const VerifiedRecord*>& deletions)
    : inputs_(inputs), principals_(principals), root_user_id_(root_user_id), root_(principals.root()) {
  link_records();
  link_keys_to_principals();
  list_deletions(deletions);
  size_caches();
  adopt(std::move(trace.histories), converged);
}

void AuthorityTrajectory::link_records() {
  // kNone marks principals with no admin permission and records that count toward no deciding
  // permission.
  admin_permission_.assign(principals_.size(), kNone);
  record_permission_.assign(inputs_.records.size(), kNone);
  Linking linking(principals_.size());
  // Only keys from `liveness_readers_start` on are scanned for grants and memberships.
  for (auto key = static_cast<Index>(inputs_.liveness_readers_start); key < inputs_.keys.size(); ++key) {
    for (const auto* record : inputs_.keys[key].records) {
      if (const auto* grant = std::get_if<GrantRecordV1>(record->body())) {
        link_grant(*record, *grant, linking);
      } else if (std::holds_alternative<GroupMemberRecordV1>(*record->body())) {
        link_membership(*record, key, linking);
      }
    }
  }
  manage_permissions_ = std::move(linking.manage_grants).lists();
  memberships_of_ = std::move(linking.memberships).lists();
  members_in_ = std::move(linking.members).lists();
}

void AuthorityTrajectory::link_grant(const VerifiedRecord& record, const GrantRecordV1& grant, Linking& linking) {
  // The grantee is the first principal the record names.
  const Index grantee = named(record)[0];
  // Read and write keyspaces decide nothing the rounds ask.
  if (!decides_authority(*grant.permission)) return;
  // Permissions are keyed by grantee and the permission body's address, so grant records sharing
  // one body for one grantee share one index; a new one gets the next index, e.g. 0, then 1.
  auto [at, added] =
      linking.permissions.try_emplace({grantee, &*grant.permission}, static_cast<Index>(permission_values_.size()));
  if (added) {
    permission_values_.push_back(&*grant.permission);
    permission_grantee_.push_back(grantee);
    // An admin permission becomes its grantee's admin permission; any other deciding permission
    // joins the grantee's manage list.
    if (std::holds_alternative<grant_permission::Admin>(*grant.permission)) {
      admin_permission_[grantee] = at->second;
    } else {
      linking.manage_grants.add(grantee, at->second);
    }
  }
  // The record's slot is its offset in `inputs_.records`, so the record must lie in that array;
  // duplicates map to the shared index too.
  record_permission_[static_cast<std::size_t>(&record - inputs_.records.data())] = at->second;
}

void AuthorityTrajectory::link_membership(const VerifiedRecord& record, Index key, Linking& linking) {
  // The record names the group first and the member second.
  const auto [group, member] = named(record);
  linking.memberships.add_new(member, key);
  linking.members.add_new(group, key);
}

void AuthorityTrajectory::link_keys_to_principals() {
  // Each key's signers and names, inverted from the inputs' indexes, and
  // each principal's keys as those indexes list them: one look-up a
  // principal serves both.
  auto invert = [&](const auto& index, auto principal_of, std::vector<std::uint32_t>& owner_of) {
    owner_of.assign(principals_.size(), EffectiveInputs::kNoOwner);
    std::vector<std::pair<std::uint32_t, Index>> entries;
    for (std::size_t owner = 0; owner < index.owners.size(); ++owner) {
      const Index at = principals_.find(principal_of(index.owners[owner]));
      owner_of[at] = static_cast<std::uint32_t>(owner);
      for (auto key : index.keys[owner]) entries.emplace_back(key, at);
    }
    return FlatLists<Index>::of_entries(inputs_.keys.size(), entries);
  };
  // Signing owners are users and are wrapped as user principals; liveness-reading owners are
  // already principal refs.
  signers_ = invert(inputs_.keys_signed_by, [](const UserId& user) { return PrincipalRefV1{principal_ref::User{user}}; },
                    signed_keys_);
  names_ = invert(inputs_.keys_reading_liveness, [](const PrincipalRefV1& named) { return named; }, liveness_readers_);
}

void AuthorityTrajectory::list_deletions(const std::vector<const VerifiedRecord*>& deletions) {
  signs_deletion_.assign(principals_.size(), false);
  applied_.assign(inputs_.records.size(), false);
  asked_stamp_.assign(deletions.size(), 0);
  deletions_.record.resize(deletions.size());
  deletions_.key.resize(deletions.size());
  deletions_.signer.resize(deletions.size());
  FlatLists<std::uint32_t>::Entries of_key(inputs_.keys.size());
  FlatLists<std::uint32_t>::Entries of_signer(principals_.size());
  for (std::size_t rank = 0; rank < deletions.size(); ++rank) {
    const auto& deletion = *deletions[rank];
    const Index signer = principals_.signer(deletion);
    // A deletion with no key is listed under its signer only.
    const Index key = inputs_.key_of(deletion).value_or(kNone);
    signs_deletion_[signer] = true;
    deletions_.record[rank] = static_cast<std::size_t>(&deletion - inputs_.records.data());
    deletions_.key[rank] = key;
    deletions_.signer[rank] = signer;
    of_signer.add(signer, static_cast<std::uint32_t>(rank));
    if (key != kNone) of_key.add(key, static_cast<std::uint32_t>(rank));
  }
  deletions_.of_key = std::move(of_key).lists();
  deletions_.of_signer = std::move(of_signer).lists();
}

void AuthorityTrajectory::size_caches() {
  identity_.resize(principals_.size());
  // Holds each principal's own index, e.g. 0, 1, 2 for three principals.
  std::iota(identity_.begin(), identity_.end(), Index{0});
  upper_.assign(principals_.size(), {});
  manage_index_.resize(principals_.size());
  signed_asks_.resize(principals_.size());
  deletion_asks_.resize(principals_.size());
  met_mark_.assign(principals_.size(), 0);
}

AuthorityTrajectory::Index AuthorityTrajectory::counted_permission(const KeyOutcome& outcome) const {
  // A key whose outcome is not live yields kNone.
  if (!live(outcome)) return kNone;
  return permission_of(*outcome.winner);
}

AuthorityTrajectory::Index AuthorityTrajectory::member_of(const KeyOutcome& outcome) const {
  if (!live(outcome)) return kNone;
  // The first named principal of the winning record, which link_membership reads as the group.
  return named(*outcome.winner)[0];
}

AuthorityTrajectory::Index AuthorityTrajectory::member_in(const KeyOutcome& outcome) const {
  if (!live(outcome)) return kNone;
  // The second named principal, which link_membership reads as the member.
  return named(*outcome.winner)[1];
}

KeyOutcome AuthorityTrajectory::outcome(Index key, int round, const Step* step) const {
  // Without a step the adopted history answers, and `at` throws for a round it lacks.
  return step ? step->outcome(key, round) : histories_[key].at(round);
}

std::int32_t AuthorityTrajectory::count(Index permission, int round, const Step* step) const {
  return step ? step->count(permission, round) : counts_[permission].at(round);
}


std::vector<std::size_t> AuthorityTrajectory::apply(const std::vector<std::size_t>& deletions) {
  std::vector<std::pair<Index, const VerifiedRecord*>> own;
  for (auto deletion : deletions) {
    // Every deletion is marked applied, but only those with a key are handed to the step.
    applied_[deletions_.record[deletion]] = true;
    if (deletions_.key[deletion] == kNone) continue;
    own.emplace_back(deletions_.key[deletion], &inputs_.records[deletions_.record[deletion]]);
  }
  // Made on the first call and reused, so later calls build on earlier runs.
  if (!step_) step_ = std::make_unique<Step>(*this);
  const Moved moved = step_->run(own);
  // The step's stamp tells the deletions listed already.
  const std::uint64_t stamp = step_->stamp();
  std::vector<std::size_t> asked;
  auto ask = [&](std::size_t rank) {
    // A rank reached both directly and through a moved key is returned once per stamp.
    if (asked_stamp_[rank] == stamp) return;
    asked_stamp_[rank] = stamp;
    asked.push_back(rank);
  };
  for (auto deletion : moved.deletions) ask(deletion);
  for (Index key : moved.keys) {
    for (auto rank : deletions_.of_key[key]) {
      // Counts each deletion looked at through a moved key.
      ++work_;
      ask(rank);
    }
  }
  return asked;
}

AuthorityTrajectory::~AuthorityTrajectory() = default;

}  // namespace morvik::core::validate
