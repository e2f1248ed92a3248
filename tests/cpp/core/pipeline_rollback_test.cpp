// Rollback: the ratchet remembers a counter above what the vault admits.

#include "pipeline_helpers.hpp"

namespace morvik::testing {
namespace {

using core::validate::SecretAccess;

// Alice gets a write grant on the app prefix, so her records for db are admitted. In the end db
// holds records at counters 5 and 4, web one record at 3, and gone none at all.
TEST(PipelineRollbackTest, ARememberedCounterAboveTheAdmittedOneIsARollbackConflict) {
  TestVault vault;
  const auto& alice = vault.add_user(2, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(alice), write_permission(prefix({"app"})), 1));
  const auto db = secret({"app", "db"});
  // Kept as a value so the report's single candidate can be compared with the exact signed record;
  // its payload names alice as a reader.
  const auto kept = sign(alice, secret_body(db, payload_for({alice.user_id}), 5));
  vault.add(kept);
  // This is a lower counter for the same secret. It must not show up among the candidates, which
  // are only the records at the admitted counter 5.
  vault.add(alice, secret_body(db, payload_for({}), 4));
  const auto web = secret({"web"});
  vault.add(vault.root(), secret_body(web, payload_for({}), 3));
  const auto gone = secret({"gone"});

  auto ratchet = fresh_ratchet(vault);
  ratchet.watermarks.emplace(secret_key_of(db), 7);
  ratchet.watermarks.emplace(secret_key_of(web), 3);   // equal: no floor
  ratchet.watermarks.emplace(secret_key_of(gone), 2);  // nothing admitted at all
  ratchet.origins.emplace(secret_key_of(gone), gone);
  ratchet.origins.emplace(secret_key_of(db), secret({"stale"}));  // the vault's own origin wins
  // With the format version already set in the ratchet, the update is expected to carry none, as
  // checked at the end.
  ratchet.format_version = 1;

  const auto report = validate(vault.store(), ratchet);
  EXPECT_TRUE(report.issues.empty());
  const auto& conflicts = report.state.conflicts;
  // There are two conflicts: db (7 remembered over 5 admitted) and gone (2 over nothing). web's
  // watermark equals its counter, so it raises none.
  ASSERT_EQ(conflicts.size(), 2u);

  const auto& rolled_back = conflicts.at(secret_key_of(db));
  EXPECT_EQ(rolled_back.remembered, 7u);
  EXPECT_EQ(rolled_back.counter, 5u);
  EXPECT_EQ(rolled_back.origin, core::KeyOrigin(db));
  ASSERT_EQ(rolled_back.candidates.size(), 1u);
  EXPECT_EQ(*rolled_back.candidates[0], kept);

  // With no admitted record, the conflict reports counter 0. Its origin comes from the ratchet,
  // the only place that still holds the selector.
  const auto& vanished = conflicts.at(secret_key_of(gone));
  EXPECT_EQ(vanished.remembered, 2u);
  EXPECT_EQ(vanished.counter, 0u);
  EXPECT_EQ(vanished.origin, core::KeyOrigin(gone));
  EXPECT_TRUE(vanished.candidates.empty());

  // The floor is one above the highest remembered counter among the conflicts, so 7 + 1 = 8;
  // gone's 2 does not raise it.
  EXPECT_EQ(report.state.rollback_counter_floor(), 8u);
  // The rollback conflict hides db from alice even though the kept record is encrypted for her.
  EXPECT_EQ(report.state.classify_secret_for_user(db, alice.user_id, kCrypto), SecretAccess::Conflicted);
  // web's payload has no recipient slots, so even the root finds it not encrypted for it.
  EXPECT_EQ(report.state.classify_secret_for_user(web, vault.root_user_id(), kCrypto),
            SecretAccess::NotEncryptedForReader);
  // What the vault admits still counts; the ratchet is asked for nothing lower.
  EXPECT_EQ(report.state.max_counter, 5u);
  // A conflicted key gets no new watermark or origin. web's admitted 3 already equals what the
  // ratchet holds, so neither key is written back.
  EXPECT_FALSE(report.ratchet_update.watermarks.contains(secret_key_of(db)));
  EXPECT_FALSE(report.ratchet_update.watermarks.contains(secret_key_of(web)));
  EXPECT_FALSE(report.ratchet_update.origins.contains(secret_key_of(db)));
  // The ratchet held no origin for web, so the update supplies one.
  EXPECT_EQ(report.ratchet_update.origins.at(secret_key_of(web)), core::KeyOrigin(web));
  EXPECT_FALSE(report.ratchet_update.format_version.has_value());
}

TEST(PipelineRollbackTest, AFlooredEntryPointTakesItsUserOut) {
  TestVault vault;
  const auto& alice = vault.add_user(2, 1);
  auto ratchet = fresh_ratchet(vault);
  // The vault admits alice's entry point at counter 1, so a remembered 3 makes it a rollback.
  ratchet.watermarks.emplace(core::record_key::EntryPoint{alice.user_id}, 3);

  const auto report = validate(vault.store(), ratchet);
  EXPECT_FALSE(report.state.users.contains(alice.user_id));
  // Losing the entry point also removes alice from the state's users.
  EXPECT_TRUE(report.state.entry_points.empty());
  const auto& conflict = report.state.conflicts.at(core::record_key::EntryPoint{alice.user_id});
  EXPECT_EQ(conflict.counter, 1u);
  // The entry-point conflict carries no origin, unlike the secret keys in the test above.
  EXPECT_FALSE(conflict.origin.has_value());
  EXPECT_EQ(conflict.candidates.size(), 1u);
  // Admitted from the resolution without floors, the user record still counts.
  EXPECT_EQ(report.ratchet_update.watermarks.at(core::record_key::User{alice.user_id}), 1u);
}

TEST(PipelineRollbackTest, AFlooredGrantTakesItsAuthorityOut) {
  TestVault vault;
  const auto& alice = vault.add_user(2, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(alice), write_permission(prefix({"app"})), 1));
  const auto db = secret({"app", "db"});
  vault.add(alice, secret_body(db, payload_for({alice.user_id}), 5));
  auto ratchet = fresh_ratchet(vault);
  const core::RecordKey grant = core::record_key::Grant{grant_id_of(id_seed(1))};
  // The grant is admitted at counter 1, below this remembered 3, so it conflicts.
  ratchet.watermarks.emplace(grant, 3);

  const auto report = validate(vault.store(), ratchet);
  EXPECT_TRUE(report.issues.empty());
  EXPECT_EQ(report.state.conflicts.at(grant).counter, 1u);
  // The secret's own key is not rolled back; what goes away is alice's authority behind it.
  EXPECT_FALSE(report.state.conflicts.contains(secret_key_of(db)));
  EXPECT_NE(report.state.classify_secret_for_user(db, alice.user_id, kCrypto), SecretAccess::ActiveDecryptable);
  // Without the floor, the same vault gives alice her secret.
  EXPECT_EQ(validate(vault.store(), fresh_ratchet(vault)).state.classify_secret_for_user(db, alice.user_id, kCrypto),
            SecretAccess::ActiveDecryptable);
}

TEST(PipelineRollbackTest, EveryRolledBackKeyIsReportedWithItsOwnRecordsBesideTheTies) {
  TestVault vault;
  const auto& alice = vault.add_user(2, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(alice), write_permission(prefix({"app"})), 1));
  auto ratchet = fresh_ratchet(vault);
  // Per key: its records at the counter the vault admits, encoded.
  std::map<core::RecordKey, std::vector<cord::Bytes>> rolled_back;
  std::map<core::RecordKey, std::vector<cord::Bytes>> tied;
  std::map<core::RecordKey, core::SecretSelectorV1> selectors;
  // The 60 keys split evenly by n % 3: 20 rolled back, 20 tied and 20 with a single top value.
  for (int n = 0; n < 60; ++n) {
    const auto selector = secret({"app", "s" + std::to_string(n)});
    const auto key = secret_key_of(selector);
    selectors.emplace(key, selector);
    // Every third key rolled back, each other third tied and not remembered
    // higher, the rest one value only; writers alternate in the list.
    const bool floored = n % 3 == 0;
    // The entry is created before any record is written; for n % 3 == 2 it is dropped again below.
    auto& expected = floored ? rolled_back[key] : tied[key];
    vault.add(alice, secret_body(selector, payload_for({}), 4));
    for (const auto* writer : {&alice, &vault.root()}) {
      // For the third kind, only alice writes at counter 5, which leaves one value and no tie.
      if (n % 3 == 2 && writer != &alice) continue;
      const auto record = sign(*writer, secret_body(selector, payload_for({writer->user_id}), 5));
      vault.add(record);
      expected.push_back(cord::serialize(record).value());
    }
    // A single record at the top counter is no conflict, so these keys leave the expected ties.
    if (n % 3 == 2) tied.erase(key);
    if (floored) ratchet.watermarks.emplace(key, 9);
    // Origins the ratchet holds, of floored keys and others: the vault's own wins.
    if (n % 2 == 0) ratchet.origins.emplace(key, secret({"stale", std::to_string(n)}));
  }

  const auto report = validate(vault.store(), ratchet);
  EXPECT_TRUE(report.issues.empty());
  const auto& conflicts = report.state.conflicts;
  // 20 rollbacks plus 20 ties make 40 conflicts.
  ASSERT_EQ(conflicts.size(), rolled_back.size() + tied.size());
  auto listed = [&](const core::RecordKey& key) {
    std::vector<cord::Bytes> encodings;
    // Comparing serialized encodings matches the candidates byte for byte with the records that
    // were added.
    for (const auto& candidate : conflicts.at(key).candidates) encodings.push_back(cord::serialize(*candidate).value());
    return encodings;
  };
  for (auto& [key, encodings] : rolled_back) {
    ASSERT_TRUE(conflicts.contains(key));
    const auto& conflict = conflicts.at(key);
    EXPECT_EQ(conflict.remembered, 9u);
    EXPECT_EQ(conflict.counter, 5u);
    EXPECT_EQ(conflict.origin, core::KeyOrigin(selectors.at(key)));
    // Candidates are expected in the byte order of their encodings, not in the order they were
    // added.
    std::sort(encodings.begin(), encodings.end());
    EXPECT_EQ(listed(key), encodings);
  }
  for (auto& [key, encodings] : tied) {
    ASSERT_TRUE(conflicts.contains(key));
    // A tie that no watermark rises above carries no remembered counter.
    EXPECT_FALSE(conflicts.at(key).remembered.has_value());
    std::sort(encodings.begin(), encodings.end());
    EXPECT_EQ(listed(key), encodings);
  }
}

}  // namespace
}  // namespace morvik::testing
