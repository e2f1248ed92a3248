// How many signatures a validation checks: each record at most once, and
// none whose hash the caller already verified; and what else such a record
// is spared.

#include "pipeline_helpers.hpp"

#include <set>

#include "core/sha256.hpp"
#include "core/vault_file/vault_file.hpp"

namespace morvik::testing {
namespace {

// The real provider, counting the signatures it is asked to check and the
// hashes it makes under any label but the record hash's.
struct CountingCrypto {
  core::HashValue hash(std::string_view domain, cord::ByteView data) const {
    if (domain != core::kRecordHashLabel) ++derivations;
    return kCrypto.hash(domain, data);
  }
  bool verify_signature(std::string_view domain, cord::ByteView key, cord::ByteView message,
                        cord::ByteView signature) const {
    ++verifications;
    return kCrypto.verify_signature(domain, key, message, signature);
  }
  mutable int verifications = 0;
  mutable int derivations = 0;
};
static_assert(core::CryptoProvider<CountingCrypto>);

TEST(PipelineSignaturesTest, EachRecordIsVerifiedOnceAndCachedOnesNotAtAll) {
  TestVault vault;
  const auto& alice = vault.add_user(2, 1);
  const auto& bob = vault.add_user(3, 1);
  vault.add(alice, user_body(identity(4), 1));  // a user vouched for by a user
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(bob), admin_permission(), 2));
  vault.add(bob, secret_body(secret({"app"}), payload_for({bob.user_id}), 3));
  const auto records = core::vault_records(vault.store()).size();

  CountingCrypto cold;
  const auto report = core::validate::validate_vault(vault.store(), fresh_ratchet(vault), cold).value();
  EXPECT_TRUE(report.issues.empty());
  EXPECT_EQ(report.state.records.size(), records);
  // Root, user and entry-point records are looked at in several steps.
  EXPECT_EQ(cold.verifications, static_cast<int>(records));

  // The hashes handed over as a set, or as the digests made straight from
  // the state's records.
  for (const auto& verified : {core::validate::VerifiedDigests(report.state.verified_record_hashes()),
                               core::validate::VerifiedDigests::of_records(report.state)}) {
    CountingCrypto warm;
    const auto again =
        core::validate::validate_vault_with_verified(vault.store(), fresh_ratchet(vault), warm, verified).value();
    EXPECT_EQ(warm.verifications, 0);
    EXPECT_EQ(again.state.verified_record_hashes(), report.state.verified_record_hashes());
  }
}

// Lookups go by the leading bits, as many as the digests are numerous, then
// by the whole digest: digests at the edges of those groups, and digests one
// bit away from them, few and many.
TEST(PipelineSignaturesTest, VerifiedDigestsFindWhatTheyHoldAndNothingElse) {
  using Digest = std::array<std::uint8_t, 32>;
  auto digest = [](std::initializer_list<std::uint8_t> head, std::uint8_t fill) {
    Digest bytes;
    bytes.fill(fill);
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
  };
  auto hash_of = [](const Digest& bytes) {
    return core::HashValue{cord::CompactBytes(cord::Bytes(bytes.begin(), bytes.end()))};
  };
  const std::vector<Digest> edges = {
      digest({0x00, 0x00}, 0x00), digest({0x00, 0x0f}, 0xff), digest({0x00, 0x10}, 0x01), digest({0x7f, 0xf0}, 0x11),
      digest({0x80, 0x00}, 0x22), digest({0xff, 0xef}, 0xfe), digest({0xff, 0xff}, 0xff),
  };
  std::vector<Digest> many = edges;
  for (std::uint32_t i = 0; i < 100'000; ++i) {
    const cord::ByteView piece(reinterpret_cast<const std::uint8_t*>(&i), sizeof i);
    many.push_back(core::sha256(std::span(&piece, 1)));
  }
  for (const auto& held : {edges, many}) {
    // Given out of order, as a damaged cache might list them.
    auto shuffled = held;
    std::reverse(shuffled.begin(), shuffled.end());
    const core::validate::VerifiedDigests verified(shuffled);
    const std::set<Digest> listed(held.begin(), held.end());
    for (const auto& bytes : held) {
      EXPECT_TRUE(verified.contains(hash_of(bytes)));
      for (const auto& [byte, bit] : {std::pair{31, 0x01}, std::pair{1, 0x10}, std::pair{2, 0x01}}) {
        auto near = bytes;
        near[byte] ^= bit;
        EXPECT_EQ(verified.contains(hash_of(near)), listed.contains(near));
      }
    }
  }
  const auto short_hash = core::HashValue{cord::CompactBytes(cord::Bytes(edges[0].begin(), edges[0].begin() + 31))};
  EXPECT_FALSE(core::validate::VerifiedDigests(edges).contains(short_hash));
  EXPECT_FALSE(core::validate::VerifiedDigests().contains(hash_of(edges[0])));
}

TEST(PipelineSignaturesTest, VouchedRecordsAreNotDerivedAgain) {
  TestVault vault;
  const auto& bob = vault.add_user(2, 1);
  const auto group = id_seed(9);
  vault.add(vault.root(), group_body(group, "team", 2));
  vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(bob), 2));
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(bob), write_permission(prefix({"app"})), 2));
  for (int i = 0; i < 5; ++i) {
    vault.add(bob, secret_body(secret({"app", "s" + std::to_string(i)}), payload_for({bob.user_id}), 3));
  }
  CountingCrypto cold;
  const auto report = core::validate::validate_vault(vault.store(), fresh_ratchet(vault), cold).value();
  ASSERT_TRUE(report.issues.empty());

  CountingCrypto warm;
  const auto again = core::validate::validate_vault_with_verified(vault.store(), fresh_ratchet(vault), warm,
                                                                  report.state.verified_record_hashes())
                         .value();
  expect_same_report(again, report);
  // Left: the root's user id and key hash, which tell who signs rather than
  // check a record. Bob's entry point's user id would settle a key that
  // several users claim; none does.
  EXPECT_EQ(warm.derivations, 2);
  EXPECT_GT(cold.derivations, warm.derivations + 8);
}

// What a record's structure owes to the root is checked under the root of
// this validation, whatever vouches for the record's bytes; what lies in
// those bytes alone is taken from the voucher.
TEST(PipelineSignaturesTest, VouchedRecordsStillAnswerToTheRoot) {
  const auto root = identity(1);  // the test vault's
  const auto bob = identity(2);
  const auto carol = identity(3);
  struct Case {
    const char* name;
    core::VaultRecordV1 record;
    std::optional<std::string> finding;
  };
  const Case cases[] = {
      {"entry point naming another user", sign(bob, entry_point_body(bob.user_id, bob, 1)),
       "invalid entry point record"},
      {"deletion of the root user", sign(root, user_deleted_body(root.user_id, 1)), "invalid user deletion"},
      {"deletion of another user", sign(root, user_deleted_body(carol.user_id, 1)), std::nullopt},
      {"secret with another id",
       sign(bob, with_wrong_identifier(secret_body(secret({"app"}), payload_for({bob.user_id}), 3))), std::nullopt},
  };
  for (const auto& c : cases) {
    TestVault with;
    with.add_user(2, 1);
    with.add(c.record);
    const std::set<core::HashValue> vouched{record_hash(c.record)};
    const auto report = validate(with.store(), fresh_ratchet(with), vouched);
    if (c.finding) {
      EXPECT_EQ(report.issues, std::vector<ValidationIssue>{ValidationIssue::InvalidStructure{*c.finding}}) << c.name;
    } else {
      EXPECT_TRUE(report.issues.empty()) << c.name;
    }
  }
}

TEST(PipelineSignaturesTest, RecordsOfOneEncodingCountOnceWhereverTheyStand) {
  TestVault vault;
  const auto& bob = vault.add_user(2, 1);
  const auto written = sign(bob, secret_body(secret({"app"}), payload_for({bob.user_id}), 3));
  const auto expected = validate(vault);
  // The same bytes held undecoded: another value of the set, one record.
  auto raw = written;
  raw.body = cord::UnknownPayload{cord::serialize(*written.body.known()).value()};
  ASSERT_EQ(cord::serialize(raw).value(), cord::serialize(written).value());
  vault.add(written);
  vault.add(raw);
  ASSERT_EQ(core::vault_records(vault.store()).size(), 5u);

  const auto report = validate(vault);
  EXPECT_TRUE(report.issues.empty());
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(report.state.records.size(), expected.state.records.size() + 1);

  // The same bytes added undecoded to a set read from a file.
  TestVault read;
  read.add_user(2, 1);
  read.add(written);
  auto records =
      core::validate::decode_vault_records(core::validate::encode_vault(read.store()).value()).value();
  const cord::Bytes encoding = cord::serialize(raw).value();
  ASSERT_FALSE(records.append_record(raw, encoding, record_hash(raw)));  // not held: added
  ASSERT_EQ(records.size(), 5u);
  const auto added = core::validate::validate_vault_with_verified(records, fresh_ratchet(read), kCrypto, {}).value();
  EXPECT_TRUE(added.issues.empty());
  EXPECT_TRUE(added.warnings.empty());
  EXPECT_EQ(added.state.records.size(), report.state.records.size());
}

}  // namespace
}  // namespace morvik::testing
