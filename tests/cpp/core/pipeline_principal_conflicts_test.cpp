// Ties among the records of users, groups and handles, and deletions that
// stay applied once made.

#include "pipeline_helpers.hpp"

namespace morvik::testing {
namespace {

// Only the expected lists are sorted, so the conflict report must itself list its candidates in
// order of their serialized bytes for the comparisons to pass.
std::vector<core::VaultRecordV1> by_encoding(std::vector<core::VaultRecordV1> records) {
  std::sort(records.begin(), records.end(),
            [](const auto& a, const auto& b) { return cord::serialize(a).value() < cord::serialize(b).value(); });
  return records;
}

// Candidates are held by pointer; copies are taken so they compare as records.
std::vector<core::VaultRecordV1> candidates_of(const core::merge::ConflictReport& report) {
  std::vector<core::VaultRecordV1> out;
  for (const auto& record : report.candidates) out.push_back(*record);
  return out;
}

// Bob's user record and the admin's applied deletion both sit at counter 5, so neither wins: the
// key becomes a conflict and bob ends in neither the live nor the deleted users.
TEST(PipelinePrincipalConflictsTest, AUserAndItsAppliedDeletionAtOneCounterLeaveTheUserNeitherLiveNorDeleted) {
  TestVault vault;
  const auto& admin = vault.add_user(2, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(admin), admin_permission(), 1));
  // Bob's user record is written at counter 5, the same counter as the deletion below.
  const auto& bob = vault.add_user(3, 5);
  const auto deletion = sign(admin, user_deleted_body(bob.user_id, 5));
  vault.add(deletion);
  // A grant naming a user who is not live is not eligible.
  vault.add(vault.root(), grant_body(id_seed(2), user_ref(bob), read_permission(any_keyspace()), 6));

  const auto report = validate(vault);
  const auto& state = report.state;
  EXPECT_TRUE(report.issues.empty());
  EXPECT_FALSE(state.users.contains(bob.user_id));
  EXPECT_TRUE(state.deleted_users.empty());
  EXPECT_FALSE(state.grants.contains(grant_id_of(id_seed(2))));
  EXPECT_FALSE(state.entry_points.contains(bob.user_id));
  // The tie on bob's user key is the only conflict, at counter 5, with nothing remembered and no
  // origin.
  ASSERT_EQ(state.conflicts.size(), 1u);
  const auto& conflict = state.conflicts.at(core::record_key::User{bob.user_id});
  EXPECT_FALSE(conflict.remembered.has_value());
  EXPECT_FALSE(conflict.origin.has_value());
  EXPECT_EQ(conflict.counter, 5u);
  // The two candidates are the root's user record and the admin's deletion.
  EXPECT_EQ(candidates_of(conflict), by_encoding({sign(vault.root(), user_body(bob, 5)), deletion}));
}

TEST(PipelinePrincipalConflictsTest, HandlesTieOnlyWhenTheirBodiesDiffer) {
  TestVault vault;
  const auto& admin = vault.add_user(2, 1);
  const auto& alice = vault.add_user(3, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(admin), admin_permission(), 1));
  // The root and the admin give "ops" to different users at counter 4, so the bodies differ and
  // the key ties.
  const auto to_root = sign(vault.root(), user_handle_body("ops", vault.root_user_id(), 4));
  const auto to_alice = sign(admin, user_handle_body("ops", alice.user_id, 4));
  vault.add(to_root);
  vault.add(to_alice);
  // The second handle names a user who is not live: no candidate, so the
  // first stands without a tie.
  vault.add(vault.root(), user_handle_body("dev", alice.user_id, 4));
  vault.add(vault.root(), user_handle_body("dev", identity(9).user_id, 4));
  // The same vault handle written by two administrators agrees.
  vault.add(vault.root(), vault_handle_body("prod", 4));
  vault.add(admin, vault_handle_body("prod", 4));

  const auto report = validate(vault);
  const auto& state = report.state;
  EXPECT_TRUE(report.issues.empty());
  ASSERT_EQ(state.conflicts.size(), 1u);
  const auto& [key, conflict] = *state.conflicts.begin();
  EXPECT_TRUE(std::holds_alternative<core::record_key::UserHandle>(key));
  EXPECT_EQ(conflict.counter, 4u);
  EXPECT_FALSE(conflict.remembered.has_value());
  EXPECT_EQ(candidates_of(conflict), by_encoding({to_root, to_alice}));
  // The one handle left is "dev", pointing at alice, since "ops" is tied and leaves no handle.
  ASSERT_EQ(state.user_handles.size(), 1u);
  EXPECT_EQ(state.user_handles.begin()->second->user_id, alice.user_id);
  ASSERT_EQ(state.vault_handles.size(), 1u);
  EXPECT_EQ(state.vault_handles.begin()->second->handle, "prod");
}

// Counter 3 puts a's group deletion before b's deletion of a's grant at counter 4, so the group
// deletion is judged while a still holds admin.
TEST(PipelinePrincipalConflictsTest, ADeletionStaysAppliedAfterItsSignerLosesTheAuthorityToMakeIt) {
  TestVault vault;
  const auto& a = vault.add_user(2, 1);
  const auto& b = vault.add_user(3, 1);
  const auto a_grant = id_seed(1);
  const auto ops = id_seed(2);
  vault.add(vault.root(), grant_body(a_grant, user_ref(a), admin_permission(), 2));
  vault.add(vault.root(), grant_body(id_seed(3), user_ref(b), admin_permission(), 2));
  vault.add(vault.root(), group_body(ops, "ops", 2));
  // a's deletion comes first in last-writer-wins order and is applied while
  // a is an administrator; b's later deletion of a's grant does not undo it.
  vault.add(a, group_deleted_body(group_id_of(ops), 3));
  vault.add(b, grant_deleted_body(grant_id_of(a_grant), admin_permission(), 4));

  const auto report = validate(vault);
  const auto& state = report.state;
  EXPECT_TRUE(report.issues.empty());
  // a ends without admin, yet the group it deleted stays deleted and the watermarks keep both
  // deletions' counters.
  EXPECT_FALSE(state.authority_for_user(a.user_id).admin);
  EXPECT_EQ(state.deleted_grants, core::SortedSet<core::GrantId>{grant_id_of(a_grant)});
  EXPECT_EQ(state.deleted_groups, core::SortedSet<core::GroupId>{group_id_of(ops)});
  EXPECT_TRUE(state.groups.empty());
  EXPECT_EQ(report.ratchet_update.watermarks.at(core::record_key::Group{group_id_of(ops)}), 3u);
  EXPECT_EQ(report.ratchet_update.watermarks.at(core::record_key::Grant{grant_id_of(a_grant)}), 4u);
}

}  // namespace
}  // namespace morvik::testing
