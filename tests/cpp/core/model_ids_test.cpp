/*
 * Tests for the identifier layer. They check the derivations of user, key, secret, handle and
 * group-member identifiers against fixed digests, the bytewise order and eight-byte prefix of
 * HashValue, and the length-prefixed wire form of identifiers and principal references. They also
 * cover the sharing of bytes among equal user identifiers decoded together, and the rules for
 * valid and normalised handles. Values come from the shared fixtures, so an identifier built by
 * id_of is 32 copies of one byte and encodes as the length 00000020 followed by those bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/derivations.hpp"
#include "core/handles.hpp"
#include "core/ids.hpp"
#include "cord/viewed_buffer.hpp"
#include "model_fixtures.hpp"

namespace morvik::core {
namespace {

using namespace model_test;

// Hashes with domain_hash and refuses every signature, which is all the derivations here call on.
const HashOnlyProvider kProvider;

// Tuple ("app", "db") with the single label env=prod; the secret-id known answer below is the
// digest of exactly this selector.
SecretSelectorV1 app_db_prod() { return SecretSelectorV1{{"app", "db"}, {{"env", "prod"}}}; }

// Expected values computed independently from the published construction
// (Python hashlib over the length-prefixed transcript).
TEST(ModelIdsTest, DerivationsMatchKnownAnswers) {
  // Fixed answers: any change to what a derivation feeds the hash, such as its domain text, field
  // order or length prefixes, changes these digests.
  EXPECT_EQ(to_hex(derive_user_id(kProvider, filled(32, 1), filled(32, 2))->hash.bytes),
            "246dab50aabd0c0a68bbc224fb6b1fbeb8cc9cf434e0899c0d84b99b36661a99");
  EXPECT_EQ(to_hex(key_hash(kProvider, filled(32, 1))->bytes),
            "93128a88316001f220c06d43b80a187cddd976a146cec218bee6601e1580788d");
  EXPECT_EQ(to_hex(derive_secret_id(kProvider, app_db_prod())->hash.bytes),
            "6ee95ad4d19ca9d296fe24c806a9e561a98b812d8752bfcf8df0f92674ea7d39");
  EXPECT_EQ(to_hex(derive_user_handle_id(kProvider, "alice")->hash.bytes),
            "ec9ed0ec869ec8cdd5ac08a1aa722c6286ff2c4ccfc23ba5a87150d30637e4d0");
  EXPECT_EQ(to_hex(derive_vault_handle_id(kProvider, "alice")->hash.bytes),
            "5b7a4036ac567457b426b6a9abd9feb0e84648bc5e8d7ecf15f024a14a53099d");
  // These two cases differ only in whether the principal with byte 4 is a user or a group, so the
  // principal's kind enters the hash.
  EXPECT_EQ(to_hex(derive_group_member_id(kProvider, id_of<GroupId>(3), PrincipalRefV1{id_of<UserId>(4)})->hash.bytes),
            "7dd5c8f4dfd51c3c0995e2cd7b5e66ace4031aae8f91108fbcf7cca230215eef");
  EXPECT_EQ(to_hex(derive_group_member_id(kProvider, id_of<GroupId>(3), PrincipalRefV1{id_of<GroupId>(4)})->hash.bytes),
            "0d7c4b35580b6e3ea97effc55049dfb9d32b11c9886c8b9e95348b8907809f40");
}

// The first known answer with its two keys swapped gives another digest, so the derivation depends
// on the order of its keys.
TEST(ModelIdsTest, UserIdDependsOnTheOrderOfItsKeys) {
  EXPECT_EQ(to_hex(derive_user_id(kProvider, filled(32, 2), filled(32, 1))->hash.bytes),
            "8d3c2ebd3b255bc41f24d74199d19b0d669628de15c535688ed8483e05cfcba7");
}

// Leading and trailing white space, U+3000 included, is trimmed and ASCII is lowered before
// hashing, so all these spellings share one identifier.
TEST(ModelIdsTest, HandleIdsHashTheNormalisedText) {
  const auto lower = derive_user_handle_id(kProvider, "alice");
  EXPECT_EQ(derive_user_handle_id(kProvider, "Alice"), lower);
  EXPECT_EQ(derive_user_handle_id(kProvider, " \talice\n"), lower);
  EXPECT_EQ(derive_user_handle_id(kProvider, "\u3000ALICE "), lower);
  // The same text gives different user-handle and vault-handle identifiers, so the two kinds never
  // collide, while each kind still normalises its input.
  EXPECT_NE(derive_vault_handle_id(kProvider, "Alice")->hash, lower->hash);
  EXPECT_EQ(derive_vault_handle_id(kProvider, " Alice"), derive_vault_handle_id(kProvider, "alice"));
}

// Bytes are compared in turn and the first difference decides, so 01 ff sorts before 02. When one
// value is a proper prefix of the other, the shorter sorts first, so 01 sorts before 01 00. UserId
// takes its order from its hash.
TEST(ModelIdsTest, HashValueOrdersBytewiseWithTheShorterFirst) {
  cord::Bytes long_value = filled(32, 7);
  cord::Bytes prefix(long_value.begin(), long_value.end() - 1);
  EXPECT_LT(HashValue{prefix}, HashValue{long_value});
  EXPECT_LT(HashValue{hex("01 ff")}, HashValue{hex("02")});
  EXPECT_LT(HashValue{hex("01")}, HashValue{hex("01 00")});
  EXPECT_EQ(HashValue{hex("01 00")}, HashValue{hex("01 00")});
  EXPECT_LT(UserId{HashValue{hex("01")}}, UserId{HashValue{hex("01 00")}});
}

// Held inline, on the heap and viewed in a decoded buffer alike; a hash
// shorter than eight bytes is padded with zeros, so that prefixes keep the
// hashes' order.
TEST(ModelIdsTest, HashPrefixIsTheFirstEightBytesBigEndian) {
  // Worked cases: "01" is padded to 0x0100000000000000; seven bytes leave a trailing zero byte;
  // ten bytes keep only the first eight.
  const std::vector<std::pair<std::string, std::uint64_t>> cases{
      {"", 0},
      {"01", 0x0100'0000'0000'0000},
      {"01 02 03 04 05 06 07", 0x0102'0304'0506'0700},
      {"01 02 03 04 05 06 07 08", 0x0102'0304'0506'0708},
      {"ff 02 03 04 05 06 07 08 09 0a", 0xff02'0304'0506'0708},
  };
  for (const auto& [bytes, prefix] : cases) EXPECT_EQ(hash_prefix(HashValue{hex(bytes)}), prefix) << bytes;
  // 00000020 followed by 32 bytes of 0xaa. Under the ViewingScope, the decoded hash points into
  // this buffer just past its four-byte length rather than at a copy, and the prefix must read the
  // same through that view.
  const auto wire = std::make_shared<const cord::Bytes>(hex("00000020" + std::string(64, 'a')));
  const cord::ViewingScope viewing(wire);
  const auto viewed = cord::deserialize<HashValue>(*wire);
  ASSERT_TRUE(viewed);
  ASSERT_EQ(viewed->bytes.data(), wire->data() + 4);
  EXPECT_EQ(hash_prefix(*viewed), 0xaaaa'aaaa'aaaa'aaaa);
}

// Lengths 0, 1, 31 and 33 show that decoding takes any length and not only 32. The encoding is
// always the four-byte length plus the bytes, and GroupMemberId and IdSeed share it.
TEST(ModelIdsTest, IdentifiersOfAnyLengthDecodeAndEncodeBack) {
  for (const char* input : {"00000000", "00000001 aa", "0000001f 00112233445566778899aabbccddeeff00112233445566778899aabbccddee",
                            "00000021 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff 01"}) {
    const auto bytes = hex(input);
    auto hash = cord::deserialize<HashValue>(bytes);
    ASSERT_TRUE(hash) << input;
    EXPECT_EQ(hash->bytes.size() + 4, bytes.size());
    EXPECT_EQ(cord::serialize(*hash), bytes);
    auto id = cord::deserialize<GroupMemberId>(bytes);
    ASSERT_TRUE(id) << input;
    EXPECT_EQ(cord::serialize(*id), bytes);
    auto seed = cord::deserialize<IdSeed>(bytes);
    ASSERT_TRUE(seed) << input;
    EXPECT_EQ(cord::serialize(*seed), bytes);
  }
}

TEST(ModelIdsTest, DecodedUserIdsShareTheBytesOfAnEqualOneDecodedLately) {
  // A writer and ten readers named in turn, slot after slot, as a vault of
  // secrets sealed to each of them names them.
  constexpr std::uint8_t kUsers = 11;
  // 33 identifiers: users 1 to 11, three times over.
  std::vector<UserId> ids;
  for (int round = 0; round < 3; ++round) {
    for (std::uint8_t user = 1; user <= kUsers; ++user) ids.push_back(id_of<UserId>(user));
  }
  const auto decoded = cord::deserialize<std::vector<UserId>>(cord::serialize(ids).value()).value();
  ASSERT_EQ(decoded, ids);
  // From index 11 on, i % 11 maps each identifier back to its first occurrence, and the decoded
  // bytes must sit at the same address. Different users, as at indices 0 and 1, keep storage of
  // their own.
  for (std::size_t i = kUsers; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].hash.bytes.data(), decoded[i % kUsers].hash.bytes.data()) << i;
  }
  EXPECT_NE(decoded[0].hash.bytes.data(), decoded[1].hash.bytes.data());
}

TEST(ModelIdsTest, TruncatedIdentifierFails) {
  // The length announces 32 bytes but only two follow, so decoding ends early with UnexpectedEof.
  auto id = cord::deserialize<UserId>(hex("00000020 0102"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, cord::CordErrorKind::UnexpectedEof);
}

TEST(ModelIdsTest, DebugFormsAreThoseOfErrorTexts) {
  // Bytes print as a decimal list, so 0xff shows as 255, and wrappers nest their inner form.
  EXPECT_EQ(debug_string(HashValue{hex("01 ff")}), "HashValue([1, 255])");
  EXPECT_EQ(debug_string(HashValue{}), "HashValue([])");
  EXPECT_EQ(debug_string(UserId{HashValue{hex("01 ff")}}), "UserId(HashValue([1, 255]))");
  EXPECT_EQ(debug_string(SecretId{HashValue{hex("00")}}), "SecretId(HashValue([0]))");
}

// A four-byte variant index, 0 for a user and 1 for a group, precedes the identifier. Order
// compares that index first, so a user of all 0xff sorts before a group of all zeros. Index 2
// fails decoding as an unknown variant.
TEST(ModelIdsTest, PrincipalRefEncodesIndexThenIdentifierAndOrdersUsersFirst) {
  EXPECT_EQ(to_hex(*cord::serialize(PrincipalRefV1{id_of<GroupId>(9)})), "00000001" + id_hex(9));
  EXPECT_EQ(to_hex(*cord::serialize(PrincipalRefV1{id_of<UserId>(9)})), "00000000" + id_hex(9));
  EXPECT_LT(PrincipalRefV1{id_of<UserId>(0xff)}, PrincipalRefV1{id_of<GroupId>(0)});
  EXPECT_LT(PrincipalRefV1{id_of<GroupId>(1)}, PrincipalRefV1{id_of<GroupId>(2)});
  auto unknown = cord::deserialize<PrincipalRefV1>(hex("00000002" + id_hex(9)));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), cord::CordError::unknown_variant(2));
}

struct HandleCase {
  const char* text;
  bool valid;
};

// Per these cases, a valid handle is 1 to 64 characters of lowercase ASCII letters, digits, '-'
// and '_', and must not begin or end with '-' or '_'. Repeated inner separators pass, while
// uppercase, space, '.' and non-ASCII letters fail.
TEST(ModelIdsTest, HandleRule) {
  const std::string sixty_four(64, 'a');
  const std::string sixty_five(65, 'a');
  const HandleCase cases[] = {
      {"a", true},          {"7", true},          {"", false},           {sixty_four.c_str(), true},
      {sixty_five.c_str(), false}, {"ops-team_2", true}, {"-ops", false},    {"ops-", false},
      {"_ops", false},      {"ops_", false},      {"Ops", false},        {"ops team", false},
      {"ops.team", false},  {"caf\u00e9", false}, {"\u00e9a", false},    {"a--b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_handle(c.text), c.valid) << '"' << c.text << '"';
}

struct NormalizeCase {
  const char* input;
  const char* expected;
};

// Only Unicode White_Space is trimmed from the ends, U+00A0, U+2028, U+205F and U+0085 included.
// Only ASCII letters are lowered, and inner white space, control characters and zero-width
// characters stay. Bytes that are not valid UTF-8, or an overlong form of a space, pass through
// unchanged.
TEST(ModelIdsTest, NormalizeHandleTrimsUnicodeWhiteSpaceAndLowersAscii) {
  const NormalizeCase cases[] = {
      {" \tAlice\n", "alice"},
      {"\u3000bob\u3000", "bob"},
      {"\u00a0\u2028carol\u205f\u0085", "carol"},
      {"\u00c9mile", "\u00c9mile"},          // no Unicode case mapping
      {"Dave Smith", "dave smith"},          // inner white space stays
      {" \t\r\n\u3000", ""},
      {"", ""},
      {"\x1f" "a\u200b", "\x1f" "a\u200b"},  // neither is White_Space
      {"\xff", "\xff"},                       // not UTF-8: kept as it is
      {"\xe0\x80\xa0x", "\xe0\x80\xa0x"},     // overlong space is no space
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_handle(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace morvik::core
