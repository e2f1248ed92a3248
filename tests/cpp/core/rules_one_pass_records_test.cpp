// Records, and a ratchet file's elements, are read in one pass where that
// pass accepts them, and by the generic codec otherwise. Checked here
// against the generic codec alone, the reference, on every kind of record
// and element and on damaged bytes: the same value, the same bytes
// consumed, the same error.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/ratchet_records.hpp"
#include "core/vault_file/vault_file.hpp"
#include "model_fixtures.hpp"
#include "support/core/selectors.hpp"
#include "support/core/vault_factory.hpp"

namespace morvik::core::validate {
namespace {

using namespace morvik::testing;

// What reading one value from an input gave.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;
  std::size_t left = 0;
  bool operator==(const Outcome&) const = default;
};
using RecordOutcome = Outcome<VaultRecordV1>;

template <class T, class Read>
Outcome<T> outcome_of(cord::ByteView input, std::uint64_t depth, Read read) {
  cord::CordDeserializer d(input);
  for (std::uint64_t i = 0; i < depth; ++i) (void)d.enter();
  auto value = read(d);
  if (!value) return {std::nullopt, value.error().message(), 0};
  return {std::move(*value), "", d.remaining().size()};
}

template <class T = VaultRecordV1>
Outcome<T> as_read(cord::ByteView input, std::uint64_t depth = 0) {
  return outcome_of<T>(input, depth, [](cord::CordDeserializer& d) { return cord::read<T>(d); });
}

template <class T = VaultRecordV1>
Outcome<T> as_the_reference_reads(cord::ByteView input, std::uint64_t depth = 0) {
  return outcome_of<T>(input, depth, [](cord::CordDeserializer& d) { return cord::DefaultCodec<T>::read(d); });
}

// The first `size` bytes of `input`, one value's encoding, cut short at
// every length, and with each byte changed in the ways that reach every
// test a reader makes: lengths and counts past the input or the limit,
// unknown variants, option tags, texts that are not UTF-8. Each read as the
// reference reads it; the count of those the reference refuses.
template <class T>
std::size_t expect_damaged_read_as_the_reference_reads(cord::ByteView input, std::size_t size) {
  std::size_t refused = 0;
  for (std::size_t cut = 0; cut < size; ++cut) {
    EXPECT_EQ(as_read<T>(input.first(cut)), as_the_reference_reads<T>(input.first(cut))) << "cut at " << cut;
  }
  for (std::size_t at = 0; at < size; ++at) {
    for (const std::uint8_t value : {0x00, 0x01, 0x02, 0x0E, 0x7F, 0x80, 0xC3, 0xCC, 0xFF}) {
      cord::Bytes damaged(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
      if (damaged[at] == value) continue;
      damaged[at] = value;
      const Outcome<T> reference = as_the_reference_reads<T>(damaged);
      EXPECT_EQ(as_read<T>(damaged), reference) << "byte " << at << " set to " << int{value};
      refused += reference.value ? 0 : 1;
    }
  }
  return refused;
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
    if (const auto* secret = std::get_if<SecretRecordV1>(read.value->body.known())) {
      const bool twice = secret->payload.recipient_slots.has_duplicate_reader();
      EXPECT_EQ(twice,
                std::get<SecretRecordV1>(*reference.value->body.known()).payload.recipient_slots.has_duplicate_reader());
      named_twice += twice ? 1 : 0;
    }
  }
  EXPECT_EQ(named_twice, 2u);
}

TEST(OnePassRecords, DamagedRecordsReadAsTheReferenceReadsThem) {
  std::size_t refused = 0;
  for (const cord::ByteView input : records_onwards(every_kind_file())) {
    const std::size_t size = input.size() - as_the_reference_reads(input).left;
    refused += expect_damaged_read_as_the_reference_reads<VaultRecordV1>(input, size);
  }
  EXPECT_GT(refused, 0u);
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

using RatchetElement = cord::Evolving<RatchetRecordV1>;

// A ratchet element of every kind, with and without an origin, texts beyond
// ASCII, and one of a kind no reader knows; each followed by more bytes, as
// in a file.
std::vector<cord::Bytes> every_ratchet_element() {
  using model_test::id_of;
  const GroupMemberIdInputV1 member{id_of<GroupId>(3), PrincipalRefV1{id_of<UserId>(4)}};
  const std::vector<RatchetElement> elements{
      RatchetElement(RatchetRecordV1{UserRatchetRecordV1{id_of<UserId>(1), 5}}),
      RatchetElement(RatchetRecordV1{UserHandleRatchetRecordV1{id_of<UserHandleId>(1), 7, ""}}),
      RatchetElement(RatchetRecordV1{UserHandleRatchetRecordV1{id_of<UserHandleId>(2), 7, "zoë"}}),
      RatchetElement(RatchetRecordV1{VaultHandleRatchetRecordV1{id_of<VaultHandleId>(1), 7, "prod"}}),
      RatchetElement(RatchetRecordV1{GroupRatchetRecordV1{id_of<GroupId>(1), 2}}),
      RatchetElement(RatchetRecordV1{GroupMemberRatchetRecordV1{id_of<GroupMemberId>(1), 7, std::nullopt}}),
      RatchetElement(RatchetRecordV1{GroupMemberRatchetRecordV1{id_of<GroupMemberId>(2), 7, member}}),
      RatchetElement(RatchetRecordV1{GrantRatchetRecordV1{id_of<GrantId>(1), 9}}),
      RatchetElement(RatchetRecordV1{SecretRatchetRecordV1{id_of<SecretId>(1), 7, {}}}),
      RatchetElement(RatchetRecordV1{SecretRatchetRecordV1{id_of<SecretId>(2), 7, secret({"app", "db"}, {{"env", "prød"}})}}),
      RatchetElement(RatchetRecordV1{EntryPointRatchetRecordV1{id_of<UserId>(1), 3}}),
      RatchetElement(RatchetRecordV1{ratchet_record::FormatVersion{1}}),
      RatchetElement(RatchetRecordV1{TrustedRootRatchetRecordV1{HashValue{cord::Bytes(32, 9)}}}),
      RatchetElement(cord::UnknownPayload{cord::Bytes{0, 0, 0, 10, 1, 2}}),
  };
  std::vector<cord::Bytes> encodings;
  for (const RatchetElement& element : elements) {
    cord::Bytes bytes = cord::serialize(element).value();
    bytes.insert(bytes.end(), {0, 0, 0, 1});
    encodings.push_back(std::move(bytes));
  }
  return encodings;
}

TEST(OnePassRatchetElements, EveryKindReadsAsTheReferenceReadsIt) {
  for (const cord::Bytes& input : every_ratchet_element()) {
    const auto read = as_read<RatchetElement>(input);
    ASSERT_TRUE(read.value.has_value()) << read.error;
    EXPECT_EQ(read.left, 4u);
    EXPECT_EQ(read, as_the_reference_reads<RatchetElement>(input));
  }
}

TEST(OnePassRatchetElements, DamagedElementsReadAsTheReferenceReadsThem) {
  std::size_t refused = 0;
  for (const cord::Bytes& input : every_ratchet_element()) {
    refused += expect_damaged_read_as_the_reference_reads<RatchetElement>(input, input.size());
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace morvik::core::validate
