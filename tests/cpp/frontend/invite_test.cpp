// Invitations in both forms, read from arguments, files and the environment.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cord/cord.hpp"
#include "crypto/identity.hpp"
#include "frontend/bundle.hpp"
#include "frontend/invite.hpp"
#include "keychain/unlock.hpp"
#include "support/frontend/bech32_encoder.hpp"
#include "support/frontend/helpers.hpp"
#include "support/store/fixtures.hpp"

namespace morvik::frontend {
namespace {

using bech32::Checksum;
using core::InvitationMaterial;
using core::Invite;
using core::RatchetRecordV1;
using store::testing::ScopedEnv;
using store::testing::TempDir;
using testing::error_of;
using testing::invite_text;
using testing::ok;
using testing::upper;

// The seed shared by every case; IdentityUserNeedsAUsableSeed shows that a 31-byte seed is refused
// by the identity derivation.
const crypto::SecretBytes kSeed(32, 0x11);

core::HashValue root() { return store::testing::hash_of(0x22); }

std::vector<RatchetRecordV1> baseline() {
  return {core::UserRatchetRecordV1{core::UserId{store::testing::hash_of(0x33)}, 7},
          core::ratchet_record::FormatVersion{1}};
}

// The invitation's Cord encoding without framing. It is the payload of the text form and the part
// of the file form after kInviteMagic.
cord::Bytes body_of(const Invite& invite) { return cord::serialize(invite).value(); }

// The file form is kInviteMagic followed directly by the body.
cord::Bytes file_bytes_of(const Invite& invite) {
  cord::Bytes bytes(kInviteMagic.begin(), kInviteMagic.end());
  const cord::Bytes body = body_of(invite);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// Bech32m by default; EveryFormYieldsTheSameMaterial also reads the Bech32 checksum, so the reader
// must accept both.
std::string text_of(const Invite& invite, Checksum checksum = Checksum::Bech32m) {
  return invite_text(body_of(invite), checksum);
}

// The form with no baseline at all, which V1 cannot express: a V1 with an empty baseline reads
// back with one present.
Invite v2_without_baseline() { return core::InviteV2{kSeed, root(), std::nullopt}; }

// One message covers bad text, a bad checksum, broken file framing and overlong text, so these
// refusals cannot be told apart by their error.
const std::string kMalformed = "invitation string is malformed or has a bad checksum";

// Names each invitation so that SCOPED_TRACE and failure output say which form failed.
struct FormCase {
  const char* name;
  Invite invite;
};

// Both versions, with and without a baseline, where V1's case without one is an empty baseline.
// The checked-decoding tests reuse the same list.
std::vector<FormCase> form_cases() {
  return {
      {"V1 with an empty baseline", core::InviteV1{kSeed, root(), {}}},
      {"V1 with a baseline", core::InviteV1{kSeed, root(), {baseline()}}},
      {"V2 without a baseline", v2_without_baseline()},
      {"V2 with a baseline", core::InviteV2{kSeed, root(), core::RatchetBaselineV1{baseline()}}},
  };
}

// Every form must reach the same InvitationMaterial through both checksums, the file path and the
// raw bytes, so the text and binary readers cannot drift apart.
TEST(InviteForms, EveryFormYieldsTheSameMaterial) {
  TempDir dir;
  for (const auto& c : form_cases()) {
    SCOPED_TRACE(c.name);
    const InvitationMaterial expected = InvitationMaterial::from_invite(c.invite);
    const store::Path file = dir / "invite.bin";
    store::testing::write_file(file, file_bytes_of(c.invite));

    EXPECT_EQ(read_invite(text_of(c.invite, Checksum::Bech32m), std::nullopt), expected);
    EXPECT_EQ(read_invite(text_of(c.invite, Checksum::Bech32), std::nullopt), expected);
    EXPECT_EQ(read_invite(std::nullopt, file), expected);
    EXPECT_EQ(decode_invite_bytes(file_bytes_of(c.invite)), expected);
  }
}

TEST(InviteForms, VersionOneAlwaysHasABaselineVersionTwoMayNot) {
  auto v1 = read_invite(text_of(core::InviteV1{kSeed, root(), {}}), std::nullopt);
  ASSERT_TRUE(v1.has_value());
  ASSERT_TRUE(v1->baseline.has_value());
  // Present but empty is what tells a V1 with no records apart from a V2 with no baseline.
  EXPECT_TRUE(v1->baseline->empty());
  EXPECT_EQ(v1->master_seed, kSeed);
  EXPECT_EQ(v1->trusted_root, root());

  auto v2 = read_invite(text_of(v2_without_baseline()), std::nullopt);
  ASSERT_TRUE(v2.has_value());
  EXPECT_FALSE(v2->baseline.has_value());
}

TEST(InviteText, SurroundingWhiteSpaceIsIgnored) {
  const std::string text = text_of(v2_without_baseline());
  const auto expected = InvitationMaterial::from_invite(v2_without_baseline());
  // Both ASCII padding and Unicode spaces are trimmed: the ideographic space, the no-break space
  // and the paragraph separator.
  for (const std::string& padded : {text + "\n", "  " + text + " \t\r\n", "\u3000" + text + "\u00a0\u2029"}) {
    EXPECT_EQ(read_invite(padded, std::nullopt), expected) << padded;
  }
}

TEST(InviteText, RefusalsName) {
  const std::string text = text_of(v2_without_baseline());
  std::string bad_checksum = text;
  // Swapping the last character between q and p keeps it inside the Bech32 alphabet, so only the
  // checksum can fail.
  bad_checksum.back() = bad_checksum.back() == 'q' ? 'p' : 'q';
  std::string mixed = text;
  // The all-upper string decodes and is refused only for its prefix. A single upper-cased
  // character instead makes the case mixed, which is malformed.
  mixed[text.size() - 3] = static_cast<char>(std::toupper(mixed[text.size() - 3]));
  const std::string spaced = text.substr(0, 20) + " " + text.substr(20);
  // A well-formed string under another prefix, so only the prefix check can refuse it.
  const std::string bc = invite_text(body_of(v2_without_baseline()), Checksum::Bech32m, "bc");

  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // The checksum is checked before the prefix. A valid string under the wrong prefix names that
  // prefix, but a bad checksum under the same prefix is only malformed. The binary form wrapped as
  // text passes both checks and fails in Cord.
  const Case cases[] = {
      {"another prefix", bc, "not the expected Morvik invitation (prefix \"bc\"; invitations are mrvk1\u2026)"},
      {"upper case", upper(text), "not the expected Morvik invitation (prefix \"MRVK\"; invitations are mrvk1\u2026)"},
      {"bad checksum", bad_checksum, kMalformed},
      {"mixed case", mixed, kMalformed},
      {"space inside", spaced, kMalformed},
      {"bad checksum under another prefix", bc.substr(0, bc.size() - 1) + (bc.back() == 'q' ? "p" : "q"), kMalformed},
      {"empty", "", kMalformed},
      {"white space only", " \n", kMalformed},
      {"separator only", "mrvk1", kMalformed},
      // "morv" read as a variant index.
      {"binary form as text", invite_text(file_bytes_of(v2_without_baseline())),
       "Cord error: Cord encountered unknown enum variant index 1836020342"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_invite(c.text, std::nullopt)), c.error) << c.name;
}

// 632 payload bytes make a string of 1,023 characters under "mrvk".
TEST(InviteText, AtMost1023CharactersAfterTrimming) {
  // Only the payload length matters here.
  const cord::Bytes longest(632, 0xa5);
  const std::string at_limit = invite_text(longest);
  ASSERT_EQ(at_limit.size(), 1023u);
  // Padding is trimmed before the length is counted, so the 1,023 characters still decode when
  // padded.
  const auto decoded = bundle::decode("  " + at_limit + "\n");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(cord::Bytes(decoded->begin(), decoded->end()), longest);

  // One more payload byte gives 1,024 characters, one over the limit, and is refused as malformed.
  const std::string over = invite_text(cord::Bytes(633, 0xa5));
  ASSERT_EQ(over.size(), 1024u);
  EXPECT_EQ(error_of(bundle::decode(over)), kMalformed);
  // The length is refused before the prefix is looked at.
  const std::string over_elsewhere = invite_text(cord::Bytes(634, 0xa5), Checksum::Bech32m, "bc");
  ASSERT_GT(over_elsewhere.size(), 1023u);
  EXPECT_EQ(error_of(bundle::decode(over_elsewhere)), kMalformed);
}

TEST(InviteText, PayloadMustBeExactlyOneInvite) {
  cord::Bytes unknown_variant = body_of(v2_without_baseline());
  // The body opens with a four-byte variant index, 0 0 0 1 for this V2 invitation. Setting the
  // last byte to 2 gives an index that no variant has.
  ASSERT_EQ(cord::Bytes(unknown_variant.begin(), unknown_variant.begin() + 4), (cord::Bytes{0, 0, 0, 1}));
  unknown_variant[3] = 2;
  cord::Bytes trailing = body_of(v2_without_baseline());
  trailing.push_back(0);

  EXPECT_EQ(error_of(read_invite(invite_text(unknown_variant), std::nullopt)),
            "Cord error: Cord encountered unknown enum variant index 2");
  EXPECT_EQ(error_of(read_invite(invite_text(trailing), std::nullopt)),
            "Cord error: Trailing bytes after deserialization");
  // An empty payload passes the text layer and fails in Cord. An empty or separator-only string is
  // refused earlier, as malformed text.
  EXPECT_EQ(error_of(read_invite(invite_text({}), std::nullopt)), "Cord error: Unexpected end of input");
}

// Framing faults are all refused as malformed before Cord is reached. Once the framing holds, Cord
// reports either cut-short input or trailing bytes.
TEST(InviteBinary, RefusalsName) {
  const cord::Bytes good = file_bytes_of(v2_without_baseline());
  cord::Bytes wrong_magic = good;
  wrong_magic[0] = 'M';
  cord::Bytes no_zero = good;
  // Byte 13 must be zero: a newline there is refused as framing rather than passed to Cord.
  no_zero[13] = '\n';
  cord::Bytes trailing = good;
  trailing.push_back(0);

  struct Case {
    const char* name;
    cord::Bytes bytes;
    std::string error;
  };
  // Thirteen bytes are too short to frame, while the first fourteen pass the framing and Cord
  // finds the input cut short.
  const Case cases[] = {
      {"empty", {}, kMalformed},
      {"short", cord::Bytes(good.begin(), good.begin() + 13), kMalformed},
      {"wrong magic", wrong_magic, kMalformed},
      {"no zero after the magic", no_zero, kMalformed},
      {"magic alone", cord::Bytes(good.begin(), good.begin() + 14), "Cord error: Unexpected end of input"},
      {"trailing byte", trailing, "Cord error: Trailing bytes after deserialization"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(decode_invite_bytes(c.bytes)), c.error) << c.name;
}

// Checking an invitation, its baseline checked and not built, fails where
// decoding it whole fails, with the same error, and yields the same seed and
// root otherwise: on every form, cut short at every length and with every
// byte changed.
TEST(InviteChecked, AgreesWithTheWholeDecoding) {
  // Handle and secret records widen the baseline, so truncations and changed bytes land inside
  // more kinds of record.
  std::vector<RatchetRecordV1> records = baseline();
  records.push_back(core::UserHandleRatchetRecordV1{core::UserHandleId{store::testing::hash_of(0x44)}, 3, "ops"});
  records.push_back(core::SecretRatchetRecordV1{core::SecretId{store::testing::hash_of(0x55)}, 9,
                                                core::SecretSelectorV1{{"app", "db"}, {}}});
  std::vector<cord::Bytes> files;
  for (const FormCase& c : form_cases()) files.push_back(file_bytes_of(c.invite));
  files.push_back(file_bytes_of(core::InviteV2{kSeed, root(), core::RatchetBaselineV1{records}}));
  // When both fail, the messages must match. When both succeed, the checked result must carry the
  // same seed, root and presence of a baseline.
  const auto agree = [](const cord::Bytes& file) {
    const auto whole = decode_invite_bytes(file);
    const auto checked = check_invite_bytes(file);
    ASSERT_EQ(checked.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(checked.error().message(), whole.error().message());
      return;
    }
    EXPECT_EQ(*checked, (CheckedInvitation{whole->master_seed, whole->trusted_root, whole->baseline.has_value()}));
  };
  for (const cord::Bytes& file : files) {
    // Every prefix from empty to the whole file, so the input is cut at every field boundary.
    for (std::size_t length = 0; length <= file.size(); ++length) {
      agree(cord::Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
      // Three masks per byte: the low bit, the high bit and all bits. Each file is therefore
      // checked three times its length, plus once for each cut.
      for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        cord::Bytes changed = file;
        changed[at] ^= flip;
        agree(changed);
      }
    }
  }
}

// The text form is checked as it is read.
TEST(InviteChecked, TextsAreCheckedAsTheyAreRead) {
  for (const FormCase& c : form_cases()) {
    const InvitationMaterial material = InvitationMaterial::from_invite(c.invite);
    EXPECT_EQ(check_invite_text(text_of(c.invite)),
              (CheckedInvitation{material.master_seed, material.trusted_root, material.baseline.has_value()}))
        << c.name;
  }
  // A text that fails must fail with the same message whether it is checked or read.
  EXPECT_EQ(error_of(check_invite_text("morvik1invalid")), error_of(read_invite("morvik1invalid", std::nullopt)));
}

TEST(InviteFile, UnreadableFilesNameThePath) {
  TempDir dir;
  const store::Path good = dir / "good.bin";
  store::testing::write_file(good, file_bytes_of(v2_without_baseline()));
  // The link points at a file that reads correctly, so its refusal comes from being a link.
  store::testing::make_symlink(good.bytes(), dir / "link.bin");
  store::testing::make_dir(dir / "directory");
  // Sparse: the size alone refuses it.
  const store::Path huge = dir / "huge.bin";
  store::testing::write_file(huge, file_bytes_of(v2_without_baseline()));
  // ::truncate returns 0 on success; the file ends up one byte over kMaxInviteFileBytes.
  ASSERT_EQ(::truncate(huge.bytes().c_str(), kMaxInviteFileBytes + 1), 0);

  struct Case {
    const char* name;
    store::Path path;
    std::string error_end;
  };
  const Case cases[] = {
      {"missing", dir / "missing.bin", " (os error 2)"},
      {"symbolic link", dir / "link.bin", " (os error 40)"},
      {"directory", dir / "directory", ": not a regular file"},
      {"over the limit", huge, " above the supported maximum of 269484032"},
  };
  // Each refusal begins with the path as displayed and ends with the case's own detail.
  for (const auto& c : cases) {
    const std::string error = error_of(read_invite(std::nullopt, c.path));
    EXPECT_TRUE(error.starts_with("I/O error at " + c.path.display() + ": ")) << c.name << ": " << error;
    EXPECT_TRUE(error.ends_with(c.error_end)) << c.name << ": " << error;
  }
  // The good file itself reads, so the link's refusal is not caused by its target.
  EXPECT_EQ(read_invite(std::nullopt, good), InvitationMaterial::from_invite(v2_without_baseline()));
}

TEST(InviteForms, ExactlyOneFormIsGiven) {
  const std::string conflict = "pass exactly one of the string or file form";
  // Neither form and both forms give the same message. The path in the second case is never
  // opened, since the conflict is found first.
  EXPECT_EQ(error_of(read_invite(std::nullopt, std::nullopt)), conflict);
  EXPECT_EQ(error_of(read_invite(text_of(v2_without_baseline()), store::Path("invite.bin"))), conflict);
}

// Each test starts with neither variable set.
class InviteEnvironment : public ::testing::Test {
 protected:
  InviteEnvironment() {
    env_.unset(kInviteEnv);
    env_.unset(kInviteFileEnv);
    store::testing::write_file(file_, file_bytes_of(v2_without_baseline()));
  }

  TempDir dir_;
  ScopedEnv env_;
  const store::Path file_ = dir_ / "invite.bin";
  const InvitationMaterial expected_ = InvitationMaterial::from_invite(v2_without_baseline());
};

TEST_F(InviteEnvironment, NeitherVariableMeansNoInvitation) {
  // The outer result succeeds with an empty inner value, so a missing invitation is not an error.
  auto invite = ci_invite();
  ASSERT_TRUE(invite.has_value());
  EXPECT_FALSE(invite->has_value());
  // With no invitation there is no identity user either, and still no error.
  auto user = ci_identity_user(crypto::Crypto{});
  ASSERT_TRUE(user.has_value());
  EXPECT_FALSE(user->has_value());
}

TEST_F(InviteEnvironment, EitherVariableAlone) {
  // Newlines around the variable's value are trimmed like any other padding.
  env_.set(kInviteEnv, "\n" + text_of(v2_without_baseline()) + "\n");
  EXPECT_EQ(ok(ci_invite()), expected_);
  // The string variable is cleared before the file variable is set, since setting both is a
  // conflict.
  env_.unset(kInviteEnv);
  env_.set(kInviteFileEnv, file_.bytes());
  EXPECT_EQ(ok(ci_invite()), expected_);
}

TEST_F(InviteEnvironment, TheFileVariableTakesAnyBytes) {
  // The path holds a byte that is not valid UTF-8. The file variable is taken as raw bytes, while
  // the string variable must be UTF-8.
  const store::Path odd = dir_ / "in\xffvite.bin";
  store::testing::write_file(odd, file_bytes_of(v2_without_baseline()));
  env_.set(kInviteFileEnv, odd.bytes());
  EXPECT_EQ(ok(ci_invite()), expected_);
}

TEST_F(InviteEnvironment, RefusalsName) {
  const std::string text = text_of(v2_without_baseline());
  const std::string conflict = "pass exactly one of the string or file form";
  const std::string not_utf8 = "environment variable MORVIK_UNSAFE_INVITE must be valid UTF-8";
  struct Case {
    const char* name;
    std::optional<std::string> invite;
    std::optional<std::string> file;
    std::string error;
  };
  // A variable set to an empty value still counts as given, so any pair is a conflict. UTF-8 is
  // checked before the conflict, as the invalid string beside a file shows. An empty path reaches
  // the file system and fails there.
  const Case cases[] = {
      {"both", text, file_.bytes(), conflict},
      {"both, the string empty", "", file_.bytes(), conflict},
      {"both, the path empty", text, "", conflict},
      {"string not UTF-8", "mrvk1\xff", std::nullopt, not_utf8},
      {"string not UTF-8 beside a file", "\xc0\x80", file_.bytes(), not_utf8},
      {"empty string", "", std::nullopt, kMalformed},
      {"empty path", std::nullopt, "", "I/O error at : No such file or directory (os error 2)"},
      {"missing file", std::nullopt, (dir_ / "missing").bytes(),
       "I/O error at " + (dir_ / "missing").display() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    if (c.invite) env.set(kInviteEnv, *c.invite);
    if (c.file) env.set(kInviteFileEnv, *c.file);
    EXPECT_EQ(error_of(ci_invite()), c.error);
    // The same failure, not a missing user, reaches whoever wanted the user.
    EXPECT_EQ(error_of(ci_identity_user(crypto::Crypto{})), c.error);
  }
}

TEST_F(InviteEnvironment, IdentityUserIsTheSeedsUser) {
  env_.set(kInviteEnv, text_of(v2_without_baseline()));
  // The identity derived straight from the seed is the reference the environment path must
  // reproduce.
  const auto identity = crypto::Identity::from_master_seed(crypto::Crypto{}, kSeed);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(ok(ci_identity_user(crypto::Crypto{})), identity->user_id);
}

TEST_F(InviteEnvironment, IdentityUserNeedsAUsableSeed) {
  // One byte shorter than kSeed.
  const crypto::SecretBytes short_seed(31, 0x11);
  env_.set(kInviteEnv, invite_text(body_of(core::InviteV2{short_seed, root(), std::nullopt})));
  // The material itself carries any seed; the identity derivation refuses it.
  ASSERT_TRUE(ci_invite().has_value());
  // The expected message is taken from the provider's own refusal, so the test follows whatever
  // that refusal says.
  const auto refusal = keychain::FixedIdentityProvider::from_master_seed(crypto::Crypto{}, short_seed);
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(error_of(ci_identity_user(crypto::Crypto{})), refusal.error().message());
}

}  // namespace
}  // namespace morvik::frontend
