// A principal's authority in one round answered from the counts: whether
// it administers the vault, which grants it may make, and, per signer, what
// its records and deletions ask of that authority.

#include <algorithm>
#include <memory>

#include "core/authz/authority_kinds.hpp"
#include "core/validate/authority_trajectory.hpp"

namespace morvik::core::validate {
namespace {

// A principal's manage grants are scanned up to this many, indexed beyond.
constexpr std::size_t kScannedManageGrants = 8;
// The one kind under which such an index files them.
constexpr std::uint8_t kManageGrant = 0;

}  // namespace

bool AuthorityTrajectory::manages(Index principal, const GrantPermissionV1& permission, int round,
                                  const Step* step) {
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

const AskedPermissions& AuthorityTrajectory::signed_asks(Index principal) {
  auto& asks = signed_asks_[principal];
  if (!asks) {
    asks = std::make_unique<AskedPermissions>();
    for (auto key : signed_keys(principal)) {
      // Others' records of the key cost their look too: many signers
      // writing into one key would otherwise each go through all of it free.
      work_ += inputs_.keys[key].records.size();
      for (const auto* record : inputs_.keys[key].records) {
        if (principals_.signer(*record) != principal) continue;
        if (const auto* grant = std::get_if<GrantRecordV1>(record->body())) {
          asks->add(key, &*grant->permission);
        } else if (!std::holds_alternative<UserDeletedRecordV1>(*record->body()) &&
                   !std::holds_alternative<GroupDeletedRecordV1>(*record->body()) &&
                   !std::holds_alternative<GrantDeletedRecordV1>(*record->body())) {
          asks->add(key, nullptr);
        }
      }
    }
  }
  return *asks;
}

const AskedPermissions& AuthorityTrajectory::deletion_asks(Index principal) {
  auto& asks = deletion_asks_[principal];
  if (!asks) {
    asks = std::make_unique<AskedPermissions>();
    for (auto rank : deletions_.of_signer[principal]) {
      ++work_;
      const VerifiedRecord& deletion = inputs_.records[deletions_.record[rank]];
      const auto* grant = std::get_if<GrantDeletedRecordV1>(deletion.body());
      if (!grant) {
        asks->add(rank, nullptr);
        continue;
      }
      // The permission it states, and that of whichever grant of its key
      // stands.
      asks->add(rank, &*grant->permission);
      if (deletions_.key[rank] == kNone) continue;
      for (const auto* record : inputs_.keys[deletions_.key[rank]].records) {
        ++work_;
        if (const auto* live = std::get_if<GrantRecordV1>(record->body())) asks->add(rank, &*live->permission);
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

AuthorityTrajectory::Authority AuthorityTrajectory::final_authority(std::size_t deletion) {
  return Authority(*this, deletions_.signer[deletion], kMaxAuthorityRounds, nullptr);
}

const GrantPermissionV1* AuthorityTrajectory::final_grant_permission(std::size_t deletion) const {
  const Index key = deletions_.key[deletion];
  if (key == kNone) return nullptr;
  const KeyOutcome& final = histories_[key].at(kMaxAuthorityRounds);
  if (!live(final)) return nullptr;
  const auto* record = std::get_if<GrantRecordV1>(final.winner->body());
  return record ? &*record->permission : nullptr;
}

}  // namespace morvik::core::validate
