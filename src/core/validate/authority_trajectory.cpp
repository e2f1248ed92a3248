#include "core/validate/authority_trajectory.hpp"

#include <memory>
#include <numeric>
#include <utility>

#include "core/validate/authority_trajectory_step.hpp"

namespace morvik::core::validate {
namespace {

// The principal whose liveness a user's or group's key decides.
std::optional<PrincipalRefV1> owner_of(const RecordKey& key) {
  if (const auto* user = std::get_if<record_key::User>(&key)) return principal_ref::User{user->user_id};
  if (const auto* group = std::get_if<record_key::Group>(&key)) return principal_ref::Group{group->group_id};
  return std::nullopt;
}

}  // namespace

AuthorityTrajectory::AuthorityTrajectory(const EffectiveInputs& inputs, const UserId& root_user_id, RoundsTrace trace,
                                         bool converged, const std::vector<const VerifiedRecord*>& deletions)
    : inputs_(inputs), root_user_id_(root_user_id) {
  // Principals are numbered in the order they are first met here, which
  // orders every walk: the order of these calls is part of the outcome.
  root_ = principal(principal_ref::User{root_user_id});
  link_records();
  for (const auto* deletion : deletions) principal(principal_ref::User{deletion->signer});
  link_keys_to_principals();
  list_deletions(deletions);
  size_caches();
  adopt(std::move(trace.histories), converged);
}

void AuthorityTrajectory::link_records() {
  key_owner_.assign(inputs_.liveness_readers_start, kNone);
  record_links_.resize(inputs_.records.size());
  PermissionNumbers numbers;
  for (Index key = 0; key < inputs_.keys.size(); ++key) {
    if (auto owner = owner_of(*inputs_.keys[key].key)) {
      key_owner_[key] = principal(*owner);
      own_key_[key_owner_[key]] = key;
    }
    for (const auto* record : inputs_.keys[key].records) {
      if (const auto* grant = std::get_if<GrantRecordV1>(record->body)) {
        link_grant(*record, *grant, numbers);
      } else if (const auto* membership = std::get_if<GroupMemberRecordV1>(record->body)) {
        link_membership(*record, *membership, key);
      }
    }
  }
}

void AuthorityTrajectory::link_grant(const VerifiedRecord& record, const GrantRecordV1& grant,
                                     PermissionNumbers& numbers) {
  const Index grantee = principal(grant.grantee);
  links_of(&record).grantee = grantee;
  // Read and write keyspaces decide nothing the rounds ask.
  if (!decides_authority(*grant.permission)) return;
  auto [at, added] =
      numbers.try_emplace({grantee, &*grant.permission}, static_cast<Index>(permission_values_.size()));
  if (added) {
    permission_values_.push_back(&*grant.permission);
    permission_grantee_.push_back(grantee);
    if (std::holds_alternative<grant_permission::Admin>(*grant.permission)) {
      admin_permission_[grantee] = at->second;
    } else {
      manage_permissions_[grantee].push_back(at->second);
    }
  }
  links_of(&record).permission = at->second;
}

void AuthorityTrajectory::link_membership(const VerifiedRecord& record, const GroupMemberRecordV1& membership,
                                          Index key) {
  const Index member = principal(membership.member);
  const Index group = principal(principal_ref::Group{membership.group_id});
  links_of(&record) = {kNone, group, member, kNone};
  auto& up = memberships_of_[member];
  if (up.empty() || up.back() != key) up.push_back(key);
  auto& down = members_in_[group];
  if (down.empty() || down.back() != key) down.push_back(key);
}

void AuthorityTrajectory::link_keys_to_principals() {
  // Each key's signers and names, inverted from the inputs' indexes.
  auto invert = [&](const auto& index, auto principal_of, std::vector<std::uint32_t>& starts, std::vector<Index>& flat) {
    starts.assign(inputs_.keys.size() + 1, 0);
    for (const auto& [owner, keys] : index) {
      for (auto key : keys) ++starts[key + 1];
    }
    for (std::size_t key = 0; key < inputs_.keys.size(); ++key) starts[key + 1] += starts[key];
    flat.resize(starts.back());
    std::vector<std::uint32_t> filled(starts.begin(), starts.end() - 1);
    for (const auto& [owner, keys] : index) {
      const Index at = principal(principal_of(owner));
      for (auto key : keys) flat[filled[key]++] = at;
    }
  };
  invert(inputs_.keys_signed_by, [](const UserId& user) { return PrincipalRefV1{principal_ref::User{user}}; },
         signer_starts_, signers_);
  invert(inputs_.keys_reading_liveness, [](const PrincipalRefV1& named) { return named; }, name_starts_, names_);
  signed_keys_.assign(principal_refs_.size(), nullptr);
  liveness_readers_.assign(principal_refs_.size(), nullptr);
  for (const auto& [signer, keys] : inputs_.keys_signed_by) {
    signed_keys_[principals_.at(principal_ref::User{signer})] = &keys;
  }
  for (const auto& [named, keys] : inputs_.keys_reading_liveness) liveness_readers_[principals_.at(named)] = &keys;
}

void AuthorityTrajectory::list_deletions(const std::vector<const VerifiedRecord*>& deletions) {
  signs_deletion_.assign(principal_refs_.size(), false);
  applied_.assign(inputs_.records.size(), false);
  asked_stamp_.assign(deletions.size(), 0);
  deletions_.record.resize(deletions.size());
  deletions_.key.resize(deletions.size());
  deletions_.signer.resize(deletions.size());
  deletions_.of_key.assign(inputs_.keys.size(), deletions.size());
  deletions_.of_signer.assign(principal_refs_.size(), deletions.size());
  // Listed from the last, so that each list runs in rank order.
  for (std::size_t rank = deletions.size(); rank-- > 0;) {
    const auto& deletion = *deletions[rank];
    const Index signer = principals_.at(principal_ref::User{deletion.signer});
    const Index key = inputs_.key_of(deletion).value_or(kNone);
    signs_deletion_[signer] = true;
    deletions_.record[rank] = static_cast<std::size_t>(&deletion - inputs_.records.data());
    deletions_.key[rank] = key;
    deletions_.signer[rank] = signer;
    deletions_.of_signer.put_first(signer, static_cast<std::uint32_t>(rank));
    if (key != kNone) deletions_.of_key.put_first(key, static_cast<std::uint32_t>(rank));
  }
}

void AuthorityTrajectory::size_caches() {
  identity_.resize(principal_refs_.size());
  std::iota(identity_.begin(), identity_.end(), Index{0});
  upper_.assign(principal_refs_.size(), {});
  manage_index_.resize(principal_refs_.size());
  signed_asks_.resize(principal_refs_.size());
  deletion_asks_.resize(principal_refs_.size());
  met_mark_.assign(principal_refs_.size(), 0);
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

KeyOutcome AuthorityTrajectory::outcome(Index key, int round, const Step* step) const {
  return step ? step->outcome(key, round) : histories_[key].at(round);
}

std::int32_t AuthorityTrajectory::count(Index permission, int round, const Step* step) const {
  return step ? step->count(permission, round) : counts_[permission].at(round);
}


std::vector<std::size_t> AuthorityTrajectory::apply(const std::vector<std::size_t>& deletions) {
  std::vector<std::pair<Index, const VerifiedRecord*>> own;
  for (auto deletion : deletions) {
    applied_[deletions_.record[deletion]] = true;
    if (deletions_.key[deletion] == kNone) continue;
    own.emplace_back(deletions_.key[deletion], &inputs_.records[deletions_.record[deletion]]);
  }
  if (!step_) step_ = std::make_unique<Step>(*this);
  const Moved moved = step_->run(own);
  // The step's stamp tells the deletions listed already.
  const std::uint64_t stamp = step_->stamp();
  std::vector<std::size_t> asked;
  auto ask = [&](std::size_t rank) {
    if (asked_stamp_[rank] == stamp) return;
    asked_stamp_[rank] = stamp;
    asked.push_back(rank);
  };
  for (auto deletion : moved.deletions) ask(deletion);
  for (Index key : moved.keys) {
    deletions_.of_key.for_each(key, [&](std::uint32_t rank) {
      ++work_;
      ask(rank);
    });
  }
  return asked;
}

AuthorityTrajectory::~AuthorityTrajectory() = default;

}  // namespace morvik::core::validate
