// A write validated as one appended record must report exactly what a
// validation of the whole record set reports: compared field by field after
// every write of seeded random histories in which several users write and
// delete secrets, tie with each other, lose and regain their authority, and
// in which other processes add records and raise the ratchet between writes.

#include <gtest/gtest.h>

#include <list>
#include <random>

#include "core/validate/pipeline.hpp"
#include "ops/appended_validation.hpp"
#include "store/ratchet_file.hpp"
#include "support/core/selectors.hpp"
#include "support/core/vault_factory.hpp"

namespace morvik::testing {
namespace {

using core::validate::RecordSet;
using core::validate::ValidationReport;

void expect_identical_reports(const ValidationReport& appended, const ValidationReport& whole) {
  EXPECT_EQ(appended.issues, whole.issues);
  EXPECT_EQ(appended.warnings, whole.warnings);
  EXPECT_EQ(appended.ratchet_update, whole.ratchet_update);
  const auto& a = appended.state;
  const auto& b = whole.state;
  EXPECT_EQ(a.max_counter, b.max_counter);
  ASSERT_EQ(a.records.size(), b.records.size());
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    // The same records, shared from the same set, in the same order.
    EXPECT_EQ(a.records[i].record, b.records[i].record) << i;
    EXPECT_EQ(a.records[i].body(), b.records[i].body()) << i;
    EXPECT_EQ(a.records[i].key, b.records[i].key) << i;
    EXPECT_EQ(a.records[i].hash, b.records[i].hash) << i;
    EXPECT_EQ(a.records[i].signer, b.records[i].signer) << i;
  }
  EXPECT_EQ(a.root_user_id, b.root_user_id);
  EXPECT_EQ(a.trusted_root, b.trusted_root);
  EXPECT_EQ(a.users, b.users);
  EXPECT_EQ(a.user_handles, b.user_handles);
  EXPECT_EQ(a.vault_handles, b.vault_handles);
  EXPECT_EQ(a.groups, b.groups);
  EXPECT_EQ(a.members, b.members);
  EXPECT_EQ(a.grants, b.grants);
  EXPECT_EQ(a.entry_points, b.entry_points);
  EXPECT_EQ(a.deleted_users, b.deleted_users);
  EXPECT_EQ(a.deleted_groups, b.deleted_groups);
  EXPECT_EQ(a.deleted_grants, b.deleted_grants);
  EXPECT_EQ(a.authorities, b.authorities);
  EXPECT_EQ(a.conflicts, b.conflicts);
  EXPECT_EQ(a.secret_winners, b.secret_winners);
  EXPECT_EQ(a.did_not_converge, b.did_not_converge);
}

ValidationReport validate_whole(const RecordSet& records, const core::ratchet::Ratchet& ratchet) {
  auto report = core::validate::validate_vault_with_verified(records, ratchet, kCrypto, {});
  EXPECT_TRUE(report.has_value());
  return std::move(report).value();
}

// What a session holds between writes: the records, its ratchet and the
// report of the two.
class History {
 public:
  explicit History(const TestVault& vault)
      : records_(RecordSet::of(vault.store()).value()), ratchet_(vault.trusted_root()) {
    EXPECT_TRUE(records_.hash_records(kCrypto).has_value());
    report_ = validate_whole(records_, ratchet_);
  }

  const ValidationReport& report() const { return report_; }

  // A write as the session makes it, the ratchet raised first by what the
  // last validation asked; the report it keeps is the appended one where
  // there is one, so that differences would pile up. A write the session
  // would refuse is compared, then dropped.
  void write(const core::VaultRecordV1& record) {
    RecordSet after = records_;
    if (!append(after, record)) return;
    core::ratchet::Ratchet raised = ratchet_;
    store::raise_as_stored(raised, report_.ratchet_update);
    auto appended = ops::validate_appended_record(records_, after, report_, raised, kCrypto);
    ASSERT_TRUE(appended.has_value());
    ValidationReport whole = validate_whole(after, raised);
    ++writes;
    if (*appended) {
      ++appended_writes;
      expect_identical_reports(**appended, whole);
      whole = std::move(**appended);
    }
    // The session writes nothing that validation finds fault with.
    if (!whole.issues.empty()) return;
    store::raise_as_stored(raised, whole.ratchet_update);
    records_ = std::move(after);
    ratchet_ = std::move(raised);
    report_ = std::move(whole);
  }

  // A record another process wrote: the session reads it and validates the
  // whole set again, its ratchet as it was.
  void arrive(const core::VaultRecordV1& record) {
    if (!append(records_, record)) return;
    report_ = validate_whole(records_, ratchet_);
  }

  // Another process's ratchet remembers `counter` for `key`.
  void remember(const core::RecordKey& key, std::uint64_t counter) {
    auto& remembered = ratchet_.watermarks[key];
    remembered = std::max(remembered, counter);
    report_ = validate_whole(records_, ratchet_);
  }

  std::size_t writes = 0;
  std::size_t appended_writes = 0;

 private:
  static bool append(RecordSet& records, const core::VaultRecordV1& record) {
    auto encoding = cord::serialize(record).value();
    const auto hash = kCrypto.hash(core::kRecordHashLabel, encoding);
    return !records.append_record(record, std::move(encoding), hash);
  }

  RecordSet records_;
  core::ratchet::Ratchet ratchet_;
  ValidationReport report_;
};

std::uint64_t next_counter(const History& history) { return core::validate::next_counter(history.report().state); }

// The counter of the secret's current record, where it has one.
std::optional<std::uint64_t> current_counter(const History& history, const core::SecretSelectorV1& selector) {
  const auto& state = history.report().state;
  const auto* current = state.latest_authorized_secret_record(core::derive_secret_id(kCrypto, selector).value());
  return current ? std::optional(current->counter()) : std::nullopt;
}

TEST(AppendedValidation, EqualsTheWholeValidationThroughRandomHistories) {
  const std::vector<core::SecretSelectorV1> selectors{secret({"app", "db"}), secret({"app", "web"}),
                                                      secret({"other", "x"}), secret({"app", "db"}, {{"env", "prod"}})};
  std::size_t writes = 0;
  std::size_t appended = 0;
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    TestVault vault;
    // An administrator by grant, one through a group, a writer of one
    // keyspace by its own grants and one through a group.
    std::vector<const crypto::Identity*> people{&vault.root()};
    for (std::uint8_t user = 2; user <= 5; ++user) people.push_back(&vault.add_user(user, 1));
    const auto team = id_seed(10);
    vault.add(vault.root(), grant_body(id_seed(20), user_ref(*people[1]), admin_permission(), 1));
    vault.add(vault.root(), group_body(team, "team", 1));
    vault.add(vault.root(), group_member_body(group_id_of(team), user_ref(*people[3]), 1));
    vault.add(vault.root(), grant_body(id_seed(21), group_ref(team), admin_permission(), 1));
    vault.add(vault.root(), grant_body(id_seed(22), user_ref(*people[2]), write_permission(prefix({"app"})), 1));
    // A keyspace under a label condition, which some of the questions meet.
    vault.add(vault.root(), grant_body(id_seed(23), user_ref(*people[2]),
                                       write_permission(exact({"other", "x"}, {equals("env", "prod")})), 1));
    // A writer through a group.
    const auto writers = id_seed(11);
    vault.add(vault.root(), group_body(writers, "writers", 1));
    vault.add(vault.root(), group_member_body(group_id_of(writers), user_ref(*people[4]), 1));
    vault.add(vault.root(), grant_body(id_seed(24), group_ref(writers), write_permission(prefix({"app"})), 1));
    History history(vault);

    auto person = [&]() -> const crypto::Identity& { return *people[random() % people.size()]; };
    auto selector = [&]() -> const core::SecretSelectorV1& { return selectors[random() % selectors.size()]; };
    auto value = [&](const crypto::Identity& signer, const core::SecretSelectorV1& chosen, std::uint64_t counter) {
      return sign(signer, secret_body(chosen, payload_for({signer.user_id}), counter));
    };
    std::uint8_t next_user = 6;
    std::list<crypto::Identity> joined;
    const std::size_t steps = 60 + random() % 40;
    for (std::size_t step = 0; step < steps; ++step) {
      const auto& signer = person();
      const auto& chosen = selector();
      const std::uint64_t counter = next_counter(history);
      switch (random() % 24) {
        default: history.write(value(signer, chosen, counter)); break;
        case 0:
        case 1:
        case 2: history.write(sign(signer, secret_deleted_body(chosen, counter))); break;
        case 3:
          // A stale counter: below the secret's current record, or tied with it.
          history.write(value(signer, chosen, random() % (counter + 1)));
          break;
        case 4:
          if (auto current = current_counter(history, chosen)) history.write(value(signer, chosen, *current));
          break;
        case 5:
          // Another process's write.
          history.arrive(value(signer, chosen, counter));
          break;
        case 6: {
          // Authority moves under the writers: administrators revoked and
          // appointed again, users and memberships deleted.
          const auto& root = vault.root();
          switch (random() % 6) {
            case 0: history.arrive(sign(root, grant_deleted_body(grant_id_of(id_seed(20)), admin_permission(), counter))); break;
            case 1: history.arrive(sign(root, grant_body(id_seed(20), user_ref(*people[1]), admin_permission(), counter))); break;
            case 2: history.arrive(sign(root, group_member_deleted_body(group_id_of(team), user_ref(*people[3]), counter))); break;
            case 3: history.arrive(sign(root, group_member_body(group_id_of(team), user_ref(*people[3]), counter))); break;
            case 4: history.arrive(sign(root, user_deleted_body(people[4]->user_id, counter))); break;
            default:
              // A deletion its signer may not make: it stays pending.
              history.arrive(sign(*people[4], grant_deleted_body(grant_id_of(id_seed(21)), admin_permission(), counter)));
              break;
          }
          break;
        }
        case 7:
          if (next_user < 9) {
            // A new administrator, whose first record is a secret.
            const auto& user = joined.emplace_back(identity(next_user++));
            history.arrive(sign(user, entry_point_body(vault.root_user_id(), user, counter)));
            history.arrive(sign(vault.root(), user_body(user, counter)));
            history.arrive(sign(vault.root(), grant_body(id_seed(std::uint8_t(30 + next_user)), user_ref(user),
                                                         admin_permission(), counter)));
            people.push_back(&user);
          }
          break;
        case 8:
          // Another process remembers more of a secret than this vault holds.
          if (random() % 3 == 0) history.remember(core::record_key::Secret{core::derive_secret_id(kCrypto, chosen).value()},
                                                   counter + random() % 2);
          break;
        case 9:
          // Records that stay wrong, late in a history: the whole validation
          // decides from then on.
          if (step > steps * 3 / 4 && random() % 2 == 0) {
            switch (random() % 3) {
              case 0: history.arrive(with_flipped_signature(value(signer, chosen, counter))); break;
              case 1: history.arrive(sign(identity(99), secret_body(chosen, payload_for({}), counter))); break;
              default: history.arrive(sign(signer, unknown_kind_body())); break;
            }
          }
          break;
        case 10:
          // At and past the counter ceiling, and a write its structure refuses.
          if (random() % 4 == 0) {
            history.write(value(signer, chosen, core::validate::kCounterCeiling + random() % 2));
          } else {
            history.write(sign(signer, with_wrong_identifier(secret_body(chosen, payload_for({}), counter))));
          }
          break;
      }
      if (::testing::Test::HasFailure()) return;
    }
    writes += history.writes;
    appended += history.appended_writes;
  }
  // The histories reach the appended validation often, and the whole one
  // too.
  EXPECT_GT(appended, writes / 4);
  EXPECT_LT(appended, writes);
}

// A question that costs more matching work than one record adds to the limit
// could tip a vault near it over: such a write is left to the whole
// validation, and one that costs nothing is not.
TEST(AppendedValidation, LeavesAWriteWhoseQuestionCostsMatchingWorkToTheWholeValidation) {
  for (const bool costly : {false, true}) {
    SCOPED_TRACE(costly);
    TestVault vault;
    const auto& writer = vault.add_user(2, 1);
    // Without labels ruled out, a keyspace is accepted at once.
    const auto writable = costly ? exact({"other", "x"}, {absent("zz")}) : prefix({"other"});
    vault.add(vault.root(), grant_body(id_seed(20), user_ref(writer), write_permission(writable), 1));
    std::vector<std::pair<std::string, std::string>> labels;
    for (std::uint8_t i = 0; i < 40; ++i) {
      const std::string key = "a" + std::to_string(10 + i);
      labels.emplace_back(key, "1");
      // Keyspaces that rule out a label the secret has: each costs work.
      if (costly) {
        vault.add(vault.root(), grant_body(id_seed(std::uint8_t(30 + i)), user_ref(writer),
                                           write_permission(exact({"other", "x"}, {absent(key)})), 1));
      }
    }
    History history(vault);
    ASSERT_TRUE(history.report().issues.empty());
    const auto selector = secret({"other", "x"}, labels);
    history.write(sign(writer, secret_body(selector, payload_for({writer.user_id}), next_counter(history))));
    EXPECT_TRUE(history.report().issues.empty());
    EXPECT_EQ(history.appended_writes, costly ? 0u : 1u);
  }
}

}  // namespace
}  // namespace morvik::testing
