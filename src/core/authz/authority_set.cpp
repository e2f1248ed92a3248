/*
 * Answers an AuthoritySet's questions by walking its lists. Reading is allowed by any read, write
 * or manage keyspace that matches the secret, and writing by write or manage ones. Creating a
 * grant is allowed only by a single manage grant whose listed classes and keyspace cover it. The
 * admin flag answers yes before any list is walked.
 */
#include "core/authz/authority_set.hpp"

#include "core/authz/selector_matching.hpp"
#include "core/overloaded.hpp"

namespace morvik::core::authz {
namespace {

// A selector whose tuple matcher is Any, with nothing else set; root puts it on every list.
KeyspaceSelectorV1 everything() { return KeyspaceSelectorV1{tuple_matcher::Any{}, {}}; }

bool any_matches(const std::vector<SharedKeyspace>& keyspaces, const SecretSelectorV1& secret) {
  return std::any_of(keyspaces.begin(), keyspaces.end(), [&](const auto& k) { return selector_matches(*k, secret); });
}

bool any_manage_matches(const std::vector<SharedManage>& manage, const SecretSelectorV1& secret) {
  return std::any_of(manage.begin(), manage.end(), [&](const auto& g) { return selector_matches(g->keyspace, secret); });
}

bool holds_class(const std::vector<KeyspaceGrantClassV1>& grantable, const KeyspaceGrantClassV1& cls) {
  return std::find(grantable.begin(), grantable.end(), cls) != grantable.end();
}

}  // namespace

AuthoritySet AuthoritySet::root() {
  return AuthoritySet{
      .read = {everything()},
      .write = {everything()},
      .manage = {ManageKeyspaceGrantV1{
          everything(),
          {keyspace_grant_class::Read{}, keyspace_grant_class::Write{}, keyspace_grant_class::Manage{}}}},
      .admin = true,
  };
}

bool AuthoritySet::can_read(const SecretSelectorV1& secret) const {
  // The admin flag is checked first; with no admin flag and empty lists, the answer is false.
  return admin || any_matches(read, secret) || any_matches(write, secret) || any_manage_matches(manage, secret);
}

bool AuthoritySet::can_write(const SecretSelectorV1& secret) const {
  return admin || any_matches(write, secret) || any_manage_matches(manage, secret);
}

bool manage_grant_allows(const ManageKeyspaceGrantV1& grant, const GrantPermissionV1& permission) {
  // Holding such a grant implies holding a read, write or manage keyspace
  // that covers the permission's, so no separate test of those lists is
  // needed.
  auto covers = [&](const KeyspaceSelectorV1& keyspace, const KeyspaceGrantClassV1& cls) {
    // The grant's keyspace must subsume the one asked about, so it must be equal or wider; a grant
    // over a narrower keyspace refuses.
    return holds_class(*grant.grantable, cls) && selector_subsumes(grant.keyspace, keyspace);
  };
  // Example: a grant listing Read and Manage may create Read grants, and Manage grants that list
  // only those two classes, within its keyspace; Write and Admin permissions are refused.
  return std::visit(
      Overloaded{
          [&](const grant_permission::Read& p) { return covers(p.value, keyspace_grant_class::Read{}); },
          [&](const grant_permission::Write& p) { return covers(p.value, keyspace_grant_class::Write{}); },
          [&](const grant_permission::Manage& p) {
            // Within a keyspace no wider than its own, a holder hands on at
            // most the classes it holds.
            return covers(p.keyspace, keyspace_grant_class::Manage{}) &&
                   std::all_of(p.grantable->begin(), p.grantable->end(),
                               [&](const auto& cls) { return holds_class(*grant.grantable, cls); });
          },
          [](const grant_permission::Admin&) { return false; },
      },
      permission);
}

bool AuthoritySet::can_create_permission(const GrantPermissionV1& permission) const {
  if (admin) return true;
  // One manage grant must allow the permission on its own. Grants are never combined, so two
  // grants that each cover half of a keyspace still refuse the whole of it.
  return std::any_of(manage.begin(), manage.end(),
                     [&](const SharedManage& grant) { return manage_grant_allows(*grant, permission); });
}

}  // namespace morvik::core::authz
