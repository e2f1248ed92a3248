// Last-writer-wins among a secret's records, true conflicts, and how a
// secret stands for each user.

#include "pipeline_helpers.hpp"

namespace morvik::testing {
namespace {

using core::validate::SecretAccess;

class PipelineSecretsTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, not in the order of this list, so `vault` exists
  // before the three users and `db` exists before `root_older`. Alice may write under "app", bob
  // may only read it, and carol is granted nothing.
  PipelineSecretsTest()
      : alice(vault.add_user(2, 1)), bob(vault.add_user(3, 1)), carol(vault.add_user(4, 1)) {
    vault.add(vault.root(), grant_body(id_seed(1), user_ref(alice), write_permission(prefix({"app"})), 1));
    vault.add(vault.root(), grant_body(id_seed(2), user_ref(bob), read_permission(prefix({"app"})), 1));
    // The root's value for `db`, at counter 4 and encrypted for no reader, is the record each
    // test's counter-5 writes supersede.
    vault.add(root_older);
  }

  // Signs a `db` value encrypted for `readers` at `counter`, adds it to the vault and returns the
  // record so a test can compare it with what the report holds.
  core::VaultRecordV1 write(const crypto::Identity& writer, std::vector<core::UserId> readers, std::uint64_t counter) {
    auto record = sign(writer, secret_body(db, payload_for(readers), counter));
    vault.add(record);
    return record;
  }

  TestVault vault;
  const crypto::Identity& alice;
  const crypto::Identity& bob;
  const crypto::Identity& carol;
  const core::SecretSelectorV1 db = secret({"app", "db"});
  // Relies on `db` being declared above it, since a member initialiser reads only members already
  // built.
  const core::VaultRecordV1 root_older = sign(vault.root(), secret_body(db, payload_for({}), 4));
};

TEST_F(PipelineSecretsTest, DifferentBodiesAtTheTopCounterConflict) {
  // Both writers are authorised and both bodies sit at counter 5 but differ in readers, so neither
  // can win.
  const auto by_alice = write(alice, {alice.user_id, bob.user_id}, 5);
  const auto by_root = write(vault.root(), {alice.user_id}, 5);

  const auto report = validate(vault);
  EXPECT_TRUE(report.issues.empty());
  ASSERT_EQ(report.state.conflicts.size(), 1u);
  const auto& conflict = report.state.conflicts.at(secret_key_of(db));
  // Candidates are compared in the order of their serialised encodings, so the expectation is
  // sorted the same way rather than by writing order.
  auto expected = std::vector{by_alice, by_root};
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return cord::serialize(a).value() < cord::serialize(b).value(); });
  ASSERT_EQ(conflict.candidates.size(), 2u);
  EXPECT_EQ(*conflict.candidates[0], expected[0]);
  EXPECT_EQ(*conflict.candidates[1], expected[1]);
  EXPECT_EQ(conflict.counter, 5u);
  EXPECT_FALSE(conflict.remembered.has_value());
  EXPECT_FALSE(conflict.origin.has_value());
  // A conflict alone does not raise the rollback floor, which stays at zero.
  EXPECT_EQ(report.state.rollback_counter_floor(), 0u);
  // The report holds the verified records' envelopes, not copies of them.
  for (const auto& candidate : conflict.candidates) {
    EXPECT_TRUE(std::any_of(report.state.records.begin(), report.state.records.end(),
                            [&](const auto& r) { return r.record == candidate; }));
  }
  // Each verified record's body is the decoded body of the envelope it points to.
  for (const auto& record : report.state.records) EXPECT_EQ(record.body(), record.record->body.known());

  for (const auto* user : {&alice, &bob, &carol}) {
    // Every user gets Conflicted, even carol, who holds no grant.
    EXPECT_EQ(report.state.classify_secret_for_user(db, user->user_id, kCrypto), SecretAccess::Conflicted);
  }
  // The lookup succeeds but yields no record, and the conflicted secret is left out of the list of
  // secrets. A live winner is still reported, while neither tied record counts as current.
  EXPECT_EQ(report.state.secret_record(db, kCrypto).value(), std::nullopt);
  EXPECT_TRUE(report.state.secret_records().empty());
  EXPECT_NE(report.state.live_secret_winner(db, kCrypto).value(), nullptr);
  EXPECT_FALSE(report.state.secret_record_is_current(record_hash(by_alice)));
}

TEST_F(PipelineSecretsTest, AValueAndADeletionAtTheTopCounterConflict) {
  write(alice, {alice.user_id}, 5);
  // A deletion at the same counter as a value disagrees with it just as a different value would.
  vault.add(vault.root(), secret_deleted_body(db, 5));
  EXPECT_TRUE(validate(vault).state.conflicts.contains(secret_key_of(db)));
}

TEST_F(PipelineSecretsTest, EqualBodiesAtTheTopCounterAgree) {
  const auto by_alice = write(alice, {alice.user_id, bob.user_id}, 5);
  const auto by_root = write(vault.root(), {alice.user_id, bob.user_id}, 5);

  const auto report = validate(vault);
  EXPECT_TRUE(report.state.conflicts.empty());
  // Either copy holds the same value; the greater signer id is current.
  const auto& current = std::max(alice.user_id, vault.root_user_id()) == alice.user_id ? by_alice : by_root;
  EXPECT_TRUE(report.state.secret_record_is_current(record_hash(current)));
  const auto active = report.state.secret_record(db, kCrypto).value();
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->record, current);
  // Only one entry is listed: the root's counter-4 record is superseded by the two equal counter-5
  // copies.
  EXPECT_EQ(report.state.secret_records(), std::vector{*active});
  EXPECT_EQ(report.state.classify_secret_for_user(db, bob.user_id, kCrypto), SecretAccess::ActiveDecryptable);
}

// Records of several secrets, interleaved: each secret's current record is
// its own latest, whatever the others' records and the order they come in.
TEST_F(PipelineSecretsTest, EachSecretOfManyKeepsItsOwnLatestRecord) {
  const std::vector<core::SecretSelectorV1> selectors{secret({"app", "a"}), secret({"app", "b"}),
                                                      secret({"app", "c"})};
  // Each pair is a selector index and a counter. Secret 0 gets 7, 9, 8, so 9 wins, 7 turns stale
  // when 9 arrives and 8 is stale on arrival. Secret 1 gets 2, 6, 1, so 6 wins. Secret 2 gets 3,
  // 8, 5, so 8 wins.
  const std::vector<std::pair<std::size_t, std::uint64_t>> writes{{2, 3}, {0, 7}, {1, 2}, {0, 9}, {2, 8},
                                                                  {1, 6}, {0, 8}, {2, 5}, {1, 1}};
  std::vector<core::VaultRecordV1> latest(selectors.size());
  std::vector<std::uint64_t> top(selectors.size(), 0);
  std::vector<core::VaultRecordV1> stale;
  for (const auto& [which, counter] : writes) {
    auto record = sign(alice, secret_body(selectors[which], payload_for({alice.user_id}), counter));
    vault.add(record);
    // `top` starts at 0 and every counter here is at least 1, so a secret's first write never
    // pushes a stale record. No counter repeats within a secret, so ties cannot arise.
    if (counter > top[which]) {
      if (top[which] != 0) stale.push_back(latest[which]);
      top[which] = counter;
      latest[which] = record;
    } else {
      stale.push_back(record);
    }
  }

  const auto report = validate(vault);
  EXPECT_TRUE(report.state.conflicts.empty());
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    EXPECT_TRUE(report.state.secret_record_is_current(record_hash(latest[i])));
    const auto active = report.state.secret_record(selectors[i], kCrypto).value();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->record, latest[i]);
  }
  for (const auto& record : stale) EXPECT_FALSE(report.state.secret_record_is_current(record_hash(record)));
  EXPECT_EQ(report.state.secret_records().size(), selectors.size() + 1);  // `db`, written by the root
}

TEST_F(PipelineSecretsTest, AnUnauthorisedWriterAtTheTopCounterChangesNothing) {
  const auto by_alice = write(alice, {alice.user_id}, 5);
  // Bob's record at the same counter as alice's would be a conflict if he could write. It is
  // discarded instead, with no issue raised.
  write(bob, {bob.user_id}, 5);    // bob may only read
  write(carol, {carol.user_id}, 9);  // carol may do nothing

  const auto report = validate(vault);
  EXPECT_TRUE(report.issues.empty());
  EXPECT_TRUE(report.state.conflicts.empty());
  EXPECT_TRUE(report.state.secret_record_is_current(record_hash(by_alice)));
  // Carol's counter 9 is ignored, so neither the state's highest counter nor the secret's
  // watermark moves past alice's 5.
  EXPECT_EQ(report.state.max_counter, 5u);
  EXPECT_EQ(report.ratchet_update.watermarks.at(secret_key_of(db)), 5u);

  EXPECT_EQ(report.state.classify_secret_for_user(db, alice.user_id, kCrypto), SecretAccess::ActiveDecryptable);
  // Bob may read, but alice's current record is encrypted only for alice.
  EXPECT_EQ(report.state.classify_secret_for_user(db, bob.user_id, kCrypto), SecretAccess::NotEncryptedForReader);
  EXPECT_EQ(report.state.classify_secret_for_user(db, carol.user_id, kCrypto), SecretAccess::Unauthorized);
  EXPECT_EQ(report.state.classify_secret_for_user(secret({"app", "other"}), alice.user_id, kCrypto),
            SecretAccess::Missing);
}

TEST_F(PipelineSecretsTest, OneDissentingBodyAtTheTopCounterPutsEveryTiedRecordInTheReport) {
  // Carol is given write access here so that her record takes part in the tie.
  vault.add(vault.root(), grant_body(id_seed(3), user_ref(carol), write_permission(prefix({"app"})), 1));
  const auto by_alice = write(alice, {alice.user_id}, 5);
  const auto by_root = write(vault.root(), {alice.user_id}, 5);  // the same body as alice's
  const auto by_carol = write(carol, {carol.user_id}, 5);
  // A lower-counter write never appears among the candidates of a conflict at counter 5.
  write(alice, {bob.user_id}, 4);

  const auto report = validate(vault);
  ASSERT_TRUE(report.state.conflicts.contains(secret_key_of(db)));
  const auto& conflict = report.state.conflicts.at(secret_key_of(db));
  EXPECT_EQ(conflict.counter, 5u);
  std::vector<cord::Bytes> encodings;
  for (const auto& candidate : conflict.candidates) encodings.push_back(cord::serialize(*candidate).value());
  std::vector<cord::Bytes> expected;
  for (const auto* record : {&by_alice, &by_root, &by_carol}) expected.push_back(cord::serialize(*record).value());
  std::sort(expected.begin(), expected.end());
  // The two agreeing records are listed alongside the dissenting one, so all three tied records
  // appear, in encoding order.
  EXPECT_EQ(encodings, expected);
}

TEST_F(PipelineSecretsTest, AReportListsTheRecordsItsSlotNamesInEncodingOrder) {
  const auto first = write(alice, {alice.user_id}, 5);
  const auto second = write(vault.root(), {bob.user_id}, 6);
  const auto report = validate(vault);

  // Hashes in any order, one named twice, one naming no record.
  core::merge::ConflictSlot slot{{record_hash(second), core::HashValue{cord::Bytes(32, 0)}, record_hash(first),
                                  record_hash(second)},
                                 9};
  const auto key = secret_key_of(db);
  const auto reports = core::merge::materialize_conflicts(report.state.records, {{key, slot}});
  ASSERT_EQ(reports.size(), 1u);
  const auto& made = reports.at(key);
  EXPECT_EQ(made.key, key);
  // The report's counter comes from the slot (9), not from the records, whose counters are 5 and
  // 6.
  EXPECT_EQ(made.counter, 9u);
  EXPECT_FALSE(made.remembered.has_value());
  EXPECT_FALSE(made.origin.has_value());
  auto expected = std::vector{first, second};
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return cord::serialize(a).value() < cord::serialize(b).value(); });
  ASSERT_EQ(made.candidates.size(), 2u);
  EXPECT_EQ(*made.candidates[0], expected[0]);
  EXPECT_EQ(*made.candidates[1], expected[1]);
}

// Candidates are found for all slots at once, in whatever order their
// hashes fall: each report holds its own key's records and no other's.
TEST_F(PipelineSecretsTest, EverySecretInConflictIsReportedWithItsOwnRecords) {
  // Each of the 40 secrets gets two different bodies at counter 7, one from alice and one from the
  // root, so each one conflicts.
  constexpr int kSecrets = 40;
  std::map<core::RecordKey, std::vector<cord::Bytes>> expected;
  for (int n = 0; n < kSecrets; ++n) {
    const auto selector = secret({"app", "s" + std::to_string(n)});
    for (const auto* writer : {&alice, &vault.root()}) {
      const auto record = sign(*writer, secret_body(selector, payload_for({writer->user_id}), 7));
      vault.add(record);
      expected[secret_key_of(selector)].push_back(cord::serialize(record).value());
    }
  }
  const auto report = validate(vault);
  EXPECT_TRUE(report.issues.empty());
  ASSERT_EQ(report.state.conflicts.size(), expected.size());
  for (auto& [key, encodings] : expected) {
    ASSERT_TRUE(report.state.conflicts.contains(key));
    std::vector<cord::Bytes> listed;
    for (const auto& candidate : report.state.conflicts.at(key).candidates) {
      listed.push_back(cord::serialize(*candidate).value());
    }
    // Sorted to match the encoding order in which the report lists candidates.
    std::sort(encodings.begin(), encodings.end());
    EXPECT_EQ(listed, encodings);
  }
}

TEST_F(PipelineSecretsTest, ARecordNamingOneReaderTwiceIsRefused) {
  write(alice, {bob.user_id, bob.user_id}, 5);  // refused as a record, so the older value stands
  // The root's counter-6 record, encrypted for nobody, becomes current in place of the refused
  // one, which is why bob then classifies as not encrypted for.
  write(vault.root(), {}, 6);
  auto report = validate(vault);
  // The refusal surfaces as exactly one structural issue and nothing else.
  EXPECT_EQ(report.issues, std::vector<ValidationIssue>{ValidationIssue::InvalidStructure{"duplicate recipient slot"}});
  EXPECT_EQ(report.state.classify_secret_for_user(db, bob.user_id, kCrypto), SecretAccess::NotEncryptedForReader);
}

}  // namespace
}  // namespace morvik::testing
