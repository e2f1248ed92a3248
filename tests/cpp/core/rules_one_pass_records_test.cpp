// Records are read in one pass where that pass accepts them, and by the
// generic codec otherwise. Checked here against the generic codec alone, the
// reference, on every kind of record and on damaged bytes: the same value,
// the same bytes consumed, the same error.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/vault_file/vault_file.hpp"
#include "support/core/selectors.hpp"
#include "support/core/vault_factory.hpp"

namespace morvik::core::validate {
namespace {

using namespace morvik::testing;

// What reading one record from an input gave.
struct RecordOutcome {
  std::optional<VaultRecordV1> record;
  std::string error;
  std::size_t left = 0;
  bool operator==(const RecordOutcome&) const = default;
};

template <class Read>
RecordOutcome outcome_of(cord::ByteView input, std::uint64_t depth, Read read) {
  cord::CordDeserializer d(input);
  for (std::uint64_t i = 0; i < depth; ++i) (void)d.enter();
  auto record = read(d);
  if (!record) return {std::nullopt, record.error().message(), 0};
  return {std::move(*record), "", d.remaining().size()};
}

RecordOutcome as_read(cord::ByteView input, std::uint64_t depth = 0) {
  return outcome_of(input, depth, [](cord::CordDeserializer& d) { return cord::read<VaultRecordV1>(d); });
}

RecordOutcome as_the_reference_reads(cord::ByteView input, std::uint64_t depth = 0) {
  return outcome_of(input, depth,
                    [](cord::CordDeserializer& d) { return cord::DefaultCodec<VaultRecordV1>::read(d); });
}

// A vault with a record of every kind, long and short fields, texts beyond
// ASCII, every permission, label matcher and tuple matcher, an annotation
// present and absent, and a body of a kind no reader knows.
VaultStore every_kind_vault() {
  TestVault vault;
  const auto& alice = vault.add_user(2, 1);
  const auto& bob = vault.add_user(3, 1);
  vault.add(vault.root(), user_handle_body("alice", alice.user_id, 2));
  vault.add(vault.root(), group_body(id_seed(4), "équipe", 3));
  vault.add(vault.root(), group_deleted_body(group_id_of(id_seed(5)), 3));
  vault.add(vault.root(), group_member_body(group_id_of(id_seed(4)), user_ref(alice), 4));
  vault.add(vault.root(), group_member_body(group_id_of(id_seed(4)), group_ref(id_seed(5)), 4));
  vault.add(vault.root(), group_member_deleted_body(group_id_of(id_seed(4)), user_ref(bob), 5));
  vault.add(vault.root(), grant_body(id_seed(6), group_ref(id_seed(4)),
                                     read_permission(prefix({"app"}, {equals("env", "prod"), present("team")})), 6));
  vault.add(vault.root(), grant_body(id_seed(7), user_ref(alice),
                                     write_permission(any_keyspace({in("region", {"eu", "üs"}), absent("tmp")})), 6));
  vault.add(vault.root(),
            grant_body(id_seed(8), user_ref(bob),
                       manage_permission(exact({"team", "payments-and-billing"}, {in("tier", {"gold"})}),
                                         {kRead, kWrite, kManage}),
                       6));
  vault.add(vault.root(), grant_body(id_seed(9), user_ref(bob), admin_permission(), 6));
  vault.add(vault.root(), grant_deleted_body(grant_id_of(id_seed(9)), admin_permission(), 7));
  vault.add(vault.root(), user_deleted_body(bob.user_id, 8));
  vault.add(vault.root(), RecordBodyV1{UserDeletedRecordV1{alice.user_id, "left for another team, kept on file", 9}});
  vault.add(alice, secret_body(secret({"app", "db"}, {{"env", "prod"}, {"note", "ée"}}),
                               payload_for({vault.root_user_id(), alice.user_id}), 10));
  vault.add(alice, secret_body(secret({"a"}), payload_for({alice.user_id, vault.root_user_id(), alice.user_id}), 10));
  vault.add(alice, secret_body(secret({}), SealedPayloadV1{}, 11));
  // More readers than are compared each with each as they are read, the
  // last naming the first again, and as many all distinct.
  std::vector<UserId> many;
  for (std::uint8_t i = 0; i < 20; ++i) many.push_back(identity(static_cast<std::uint8_t>(10 + i)).user_id);
  vault.add(alice, secret_body(secret({"many"}), payload_for(many), 11));
  many.push_back(many.front());
  vault.add(alice, secret_body(secret({"many", "twice"}), payload_for(many), 11));
  vault.add(alice, secret_deleted_body(secret({"app", "old"}), 12));
  vault.add(vault.root(), vault_handle_body("payments", 13));
  vault.add(vault.root(), unknown_kind_body());
  return vault.store();
}

const cord::Bytes& every_kind_file() {
  static const cord::Bytes file = encode_vault(every_kind_vault()).value();
  return file;
}

// The records' encodings in the file, each with the rest of the file after it.
std::vector<cord::ByteView> records_onwards(const cord::Bytes& file) {
  std::vector<cord::ByteView> onwards;
  const RecordSet records = decode_vault_records(file).value();
  for (const HeldRecord& held : records.records()) {
    const auto offset = static_cast<std::size_t>(held.encoding.data() - records.file()->data());
    onwards.push_back(cord::ByteView(file).subspan(offset));
  }
  return onwards;
}

TEST(OnePassRecords, EveryKindReadsAsTheReferenceReadsIt) {
  const auto onwards = records_onwards(every_kind_file());
  ASSERT_EQ(onwards.size(), vault_records(every_kind_vault()).size());
  std::size_t named_twice = 0;
  for (const cord::ByteView input : onwards) {
    const RecordOutcome read = as_read(input);
    const RecordOutcome reference = as_the_reference_reads(input);
    ASSERT_EQ(read, reference);
    // Not part of the value's order, so compared here.
    if (const auto* secret = std::get_if<SecretRecordV1>(read.record->body.known())) {
      const bool twice = secret->payload.recipient_slots.has_duplicate_reader();
      EXPECT_EQ(twice,
                std::get<SecretRecordV1>(*reference.record->body.known()).payload.recipient_slots.has_duplicate_reader());
      named_twice += twice ? 1 : 0;
    }
  }
  EXPECT_EQ(named_twice, 2u);
}

// Each record as it stands, cut short at every length, and with each of its
// bytes changed in the ways that reach every test a reader makes: lengths
// and counts past the input or the limit, unknown variants, option tags,
// texts that are not UTF-8.
TEST(OnePassRecords, DamagedRecordsReadAsTheReferenceReadsThem) {
  std::size_t declined = 0;
  for (const cord::ByteView input : records_onwards(every_kind_file())) {
    const std::size_t size = input.size() - as_the_reference_reads(input).left;
    for (std::size_t cut = 0; cut < size; ++cut) {
      ASSERT_EQ(as_read(input.first(cut)), as_the_reference_reads(input.first(cut))) << "cut at " << cut;
    }
    for (std::size_t at = 0; at < size; ++at) {
      for (const std::uint8_t value : {0x00, 0x01, 0x02, 0x0E, 0x7F, 0x80, 0xC3, 0xFF}) {
        cord::Bytes damaged(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
        if (damaged[at] == value) continue;
        damaged[at] = value;
        const RecordOutcome reference = as_the_reference_reads(damaged);
        ASSERT_EQ(as_read(damaged), reference) << "byte " << at << " set to " << int{value};
        declined += reference.record ? 0 : 1;
      }
    }
  }
  EXPECT_GT(declined, 0u);
}

TEST(OnePassRecords, TextsOutsideNfcOrUtf8AreRefusedAsTheReferenceRefusesThem) {
  const cord::Bytes& file = every_kind_file();
  const cord::Bytes composed = {0xC3, 0xA9, 0x65};  // "ée", in NFC
  const auto at = std::search(file.begin(), file.end(), composed.begin(), composed.end());
  ASSERT_NE(at, file.end());
  for (const cord::Bytes& replacement : {cord::Bytes{0x65, 0xCC, 0x81}, cord::Bytes{0xFF, 0xFE, 0x65}}) {
    cord::Bytes damaged = file;
    std::copy(replacement.begin(), replacement.end(), damaged.begin() + (at - file.begin()));
    for (const cord::ByteView input : records_onwards(file)) {
      const cord::ByteView moved(damaged.data() + (input.data() - file.data()), input.size());
      EXPECT_EQ(as_read(moved), as_the_reference_reads(moved));
    }
    const auto decoded = decode_vault_records(damaged);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), check_vault_file(damaged).error().message());
  }
}

TEST(OnePassRecords, RecordsNestedToTheLimitFailAsTheReferenceFails) {
  const cord::ByteView input = records_onwards(every_kind_file()).front();
  for (std::uint64_t depth = cord::kMaxDepth - 3; depth <= cord::kMaxDepth; ++depth) {
    EXPECT_EQ(as_read(input, depth), as_the_reference_reads(input, depth)) << "at depth " << depth;
  }
}

// The whole file, damaged at every byte: decoding keeps the records the
// reference reads from their bytes, or fails with the error of checking the
// file, which reads nothing through the one pass.
TEST(OnePassRecords, DamagedFilesDecodeAsTheirCheckAndTheReferenceSay) {
  const cord::Bytes& file = every_kind_file();
  std::size_t decoded = 0;
  for (std::size_t at = 0; at < file.size(); ++at) {
    cord::Bytes damaged = file;
    damaged[at] ^= at % 2 == 0 ? 0x80 : 0x01;
    const auto checked = check_vault_file(damaged);
    auto records = decode_vault_records(damaged);
    ASSERT_EQ(records.has_value(), checked.has_value()) << "byte " << at;
    if (!records) {
      ASSERT_EQ(records.error().message(), checked.error().message()) << "byte " << at;
      continue;
    }
    ++decoded;
    for (const HeldRecord& held : records->records()) {
      ASSERT_EQ(as_the_reference_reads(held.encoding), (RecordOutcome{*held.record, "", 0})) << "byte " << at;
    }
  }
  EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace morvik::core::validate
