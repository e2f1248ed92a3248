/*
 * Tests the ratchet file: how a ratchet becomes the magic-prefixed bytes of one serialized record
 * set, how those bytes decode back, and how the file is written, read, checked and refused in the
 * state directory of a trusted root. The helpers build sample ratchets and raw file bytes from
 * record sets, so the encoder can be compared with layouts made by hand. The encoding tests cover
 * set order, splicing a raised ratchet into its old bytes, and unknown records kept as they were.
 * The file tests use the fixture's paths_ and root_ to cover atomic writes, modes, size limits,
 * special files at the path, and a read-back failure injected through ScopedWriteFault.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "store/atomic_write.hpp"
#include "store/ratchet_file.hpp"
#include "store/state_file.hpp"
#include "store/write_fault.hpp"
#include "support/cord/corruptions.hpp"
#include "support/store/fixtures.hpp"
#include "support/store/state_workspace.hpp"

namespace morvik::store {
namespace {

using namespace testing;
using core::HashValue;
using core::ratchet::Ratchet;

// Wraps hash_of(fill) in the requested id type, so a small fill gives a repeatable key and
// different fills give different keys of one kind.
template <class Id>
Id id_of(std::uint8_t fill) {
  return Id{hash_of(fill)};
}

// A ratchet with a watermark of several kinds, origins, a format version and
// one record of a kind this version does not know.
Ratchet sample_ratchet(const HashValue& root) {
  // The ratchet starts out holding only its trusted root; everything else is added by the lines
  // below.
  Ratchet ratchet(root);
  const core::RecordKey user = core::record_key::User{id_of<core::UserId>(1)};
  const core::RecordKey secret = core::record_key::Secret{id_of<core::SecretId>(2)};
  const core::RecordKey handle = core::record_key::UserHandle{id_of<core::UserHandleId>(3)};
  ratchet.watermarks = {{user, 5}, {secret, 9}, {handle, 2}};
  // Only the secret and the handle get origins, so the user key is a watermark with no origin
  // beside it.
  ratchet.origins = {{secret, core::key_origin::Secret{{"db", "password"}, {}}},
                     {handle, core::key_origin::UserHandle{"alice"}}};
  ratchet.format_version = 1;
  // An unknown record held as raw bytes, which encoding has to write back unchanged.
  ratchet.unknown = {{cord::Bytes{0, 0, 0, 42, 1, 2, 3}}};
  return ratchet;
}

// File bytes holding exactly `records`, whatever a ratchet would write.
cord::Bytes file_of(std::initializer_list<cord::Evolving<core::RatchetRecordV1>> records) {
  // Going through a Set drops repeated records and fixes their order, so the bytes depend only on
  // which records are given, not on their order.
  cord::Set<cord::Evolving<core::RatchetRecordV1>> set;
  for (const auto& record : records) set.insert(record);
  auto encoded = cord::serialize(RatchetStore{ratchet_store::V1{set}});
  EXPECT_TRUE(encoded);
  // The magic comes first, then the serialized V1 store, matching the layout encode_ratchet is
  // expected to produce.
  cord::Bytes bytes(kRatchetMagic.begin(), kRatchetMagic.end());
  bytes.insert(bytes.end(), encoded->begin(), encoded->end());
  return bytes;
}

// Every file that decodes needs this record; the decoding-error cases show a file without it being
// refused.
core::RatchetRecordV1 root_record(const HashValue& root) { return core::TrustedRootRatchetRecordV1{root}; }

class RatchetFileTest : public StateWorkspaceTest {
 protected:
  // Expects a failed read and returns its message; a read that wrongly succeeds gives "", which
  // then fails the comparison the caller makes.
  std::string message_of(const StoreResult<std::optional<Ratchet>>& read) {
    EXPECT_FALSE(read);
    return read ? "" : read.error().message();
  }
};

TEST_F(RatchetFileTest, EncodeDecodeRoundTrip) {
  const Ratchet ratchet = sample_ratchet(root_);
  auto bytes = encode_ratchet(ratchet);
  ASSERT_TRUE(bytes);
  // The magic has to open the encoding.
  EXPECT_TRUE(std::equal(kRatchetMagic.begin(), kRatchetMagic.end(), bytes->begin()));
  auto decoded = decode_ratchet(Path("r"), *bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, ratchet);
  // Re-encoding the decoded ratchet must give the same bytes, so one round trip changes nothing.
  EXPECT_EQ(encode_ratchet(*decoded), bytes);
}

// The file is the ratchet's set as a Set writes it, whatever order the
// records come in and however many repeat.
TEST_F(RatchetFileTest, EncodingWritesTheRatchetsSet) {
  Ratchet many(root_);
  // Two hundred keys of each of two kinds: secret counters fall from 1000 to 801 while user
  // counters rise from 0 to 199, so counter order and key order disagree for the secrets.
  for (std::uint8_t i = 0; i < 200; ++i) {
    many.watermarks[core::record_key::Secret{id_of<core::SecretId>(i)}] = 1000 - i;
    many.watermarks[core::record_key::User{id_of<core::UserId>(i)}] = i;
  }
  Ratchet repeated = sample_ratchet(root_);
  // A repeated unknown record plus a new one; the Set written to the file must hold the repeat
  // only once.
  repeated.unknown.push_back(repeated.unknown.front());
  repeated.unknown.push_back({cord::Bytes{0, 0, 0, 99}});
  for (const Ratchet& ratchet : {Ratchet(root_), sample_ratchet(root_), many, repeated}) {
    // The encoder's output must equal the magic followed by the store built from the ratchet, for
    // an empty, a sample, a large and a repeating ratchet.
    EXPECT_EQ(encode_ratchet(ratchet).value(), encode_with_magic(kRatchetMagic, to_ratchet_store(ratchet)).value());
  }
}

// A raised ratchet spliced into the file it was raised from is the file
// encoding it whole writes, whichever elements the raises change.
TEST_F(RatchetFileTest, ARaisedRatchetSplicedIntoItsFileIsItsEncoding) {
  using core::ratchet::RatchetUpdate;
  const core::RecordKey secret = core::record_key::Secret{id_of<core::SecretId>(2)};
  // A secret slot without an origin would make every splice an encoding
  // whole: its element may be held as labels without segments.
  const core::RecordKey bare = core::record_key::UserHandle{id_of<core::UserHandleId>(7)};
  const core::RecordKey fresh = core::record_key::Secret{id_of<core::SecretId>(8)};
  const core::RecordKey user = core::record_key::User{id_of<core::UserId>(1)};
  const core::KeyOrigin fresh_origin = core::key_origin::Secret{{"app", "new"}, {}};
  Ratchet sample = sample_ratchet(root_);
  // The bare key gets a counter but no origin, so one case below can add an origin to a key that
  // lacks one.
  sample.watermarks[bare] = 3;
  struct Case {
    const char* name;
    Ratchet before;
    std::vector<RatchetUpdate> raises;
  };
  // Each case changes a different element: a counter, a new key with its origin, a missing origin,
  // the format version, a first version on a bare ratchet, one key raised twice, and raises that
  // are not above the current values.
  const std::vector<Case> cases = {
      {"counter raised", sample, {RatchetUpdate{std::nullopt, {{secret, 12}}, {}}}},
      {"new key with its origin", sample, {RatchetUpdate{std::nullopt, {{fresh, 4}}, {{fresh, fresh_origin}}}}},
      {"origin for a key without one", sample,
       {RatchetUpdate{std::nullopt, {}, {{bare, core::key_origin::UserHandle{"ops"}}}}}},
      {"format version raised", sample, {RatchetUpdate{2, {}, {}}}},
      {"first format version and key", Ratchet(root_), {RatchetUpdate{1, {{fresh, 1}}, {{fresh, fresh_origin}}}}},
      {"two raises, one key in both", sample,
       {RatchetUpdate{std::nullopt, {{secret, 10}, {user, 6}}, {}}, RatchetUpdate{std::nullopt, {{secret, 11}}, {}}}},
      {"nothing higher", sample, {RatchetUpdate{1, {{secret, 9}, {user, 2}}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // after is built by applying each raise in turn; the pointers kept in raises point into
    // c.raises, which outlives the splice call.
    Ratchet after = c.before;
    std::vector<const RatchetUpdate*> raises;
    for (const RatchetUpdate& raise : c.raises) {
      after.apply_update(raise);
      raises.push_back(&raise);
    }
    // before's own encoding is the template the splice works from.
    const cord::Bytes before_bytes = encode_ratchet(c.before).value();
    EXPECT_EQ(encode_raised_ratchet(before_bytes, c.before, after, raises).value(), encode_ratchet(after).value());
  }
}

// Bytes that are not the encoding of the ratchet raised (another writer's
// file, one that lacks an element the raise replaces) are no template.
TEST_F(RatchetFileTest, ARaisedRatchetIsEncodedWholeFromBytesThatDoNotLineUp) {
  const core::RecordKey secret = core::record_key::Secret{id_of<core::SecretId>(2)};
  const Ratchet before = sample_ratchet(root_);
  const core::ratchet::RatchetUpdate raise{std::nullopt, {{secret, 12}}, {}};
  Ratchet after = before;
  after.apply_update(raise);
  const core::ratchet::RatchetUpdate* const raises[] = {&raise};
  // Three templates that do not line up with before: a fresh ratchet lacking the raised secret,
  // three arbitrary bytes, and nothing at all. Each must give the whole encoding of after.
  for (const cord::Bytes& bytes : {encode_ratchet(Ratchet(root_)).value(), cord::Bytes{1, 2, 3}, cord::Bytes{}}) {
    EXPECT_EQ(encode_raised_ratchet(bytes, before, after, raises).value(), encode_ratchet(after).value());
  }
}

// Files another writer may have laid out, each holding the sample ratchet
// with one element more or one that reads as less than it holds: the raise
// is no splice into them, which would keep that element.
TEST_F(RatchetFileTest, ARaisedRatchetIsEncodedWholeFromAFileThatHoldsItOtherwise) {
  const core::SecretId unnamed = id_of<core::SecretId>(4);
  const std::pair<const char*, core::RatchetRecordV1> strays[] = {
      {"a lower counter of a slot", core::UserRatchetRecordV1{id_of<core::UserId>(1), 3}},
      {"a second trusted root, before the first", root_record(HashValue(cord::Bytes(32, 0)))},
      {"a format version of 0", core::ratchet_record::FormatVersion{0}},
      {"a secret's labels without segments",
       core::SecretRatchetRecordV1{unnamed, 6, core::SecretSelectorV1{{}, {core::SecretLabelV1{"env", "prod"}}}}},
  };
  const core::RecordKey raised_key = core::record_key::Secret{id_of<core::SecretId>(2)};
  const core::ratchet::RatchetUpdate raise{std::nullopt, {{raised_key, 12}}, {}};
  const core::ratchet::RatchetUpdate* const raises[] = {&raise};
  for (const auto& [name, stray] : strays) {
    SCOPED_TRACE(name);
    RatchetStore store = to_ratchet_store(sample_ratchet(root_));
    // The stray record is inserted into the sample's store before encoding, so the file holds the
    // sample plus that one record.
    std::get<ratchet_store::V1>(store).value.insert(cord::Evolving<core::RatchetRecordV1>(stray));
    const cord::Bytes bytes = encode_with_magic(kRatchetMagic, store).value();
    const Ratchet before = decode_ratchet(Path("r"), bytes).value();
    // The stray must leave the decoded root unchanged.
    ASSERT_EQ(before.trusted_root, root_);
    // This proves the file holds the ratchet in a way its own encoding would not, which is the
    // situation the case needs.
    ASSERT_NE(bytes, encode_ratchet(before).value());
    Ratchet after = before;
    after.apply_update(raise);
    EXPECT_EQ(encode_raised_ratchet(bytes, before, after, raises).value(), encode_ratchet(after).value());
  }
}

TEST_F(RatchetFileTest, FreshRatchetHoldsOnlyTheRoot) {
  auto bytes = encode_ratchet(Ratchet(root_));
  ASSERT_TRUE(bytes);
  // A fresh ratchet's file is exactly the one-record file holding its root.
  EXPECT_EQ(*bytes, file_of({root_record(root_)}));
}

TEST_F(RatchetFileTest, UnknownRecordsAreKeptByteForByte) {
  // A record kind this version does not know (variant index 77), stored
  // between known ones.
  const cord::Bytes unknown{0, 0, 0, 77, 0xde, 0xad, 0xbe, 0xef};
  // The unknown record sits between a root and a format version 3, so decoding has to pick out the
  // known records around it.
  const cord::Bytes file = file_of({root_record(root_), cord::UnknownPayload{unknown},
                                    core::RatchetRecordV1(core::ratchet_record::FormatVersion{3})});
  auto ratchet = decode_ratchet(Path("r"), file);
  ASSERT_TRUE(ratchet);
  ASSERT_EQ(ratchet->unknown.size(), 1u);
  EXPECT_EQ(ratchet->unknown[0].bytes, unknown);
  EXPECT_EQ(ratchet->format_version, 3u);
  // Re-encoding reproduces the file exactly, unknown bytes included.
  EXPECT_EQ(encode_ratchet(*ratchet), file);
}

TEST_F(RatchetFileTest, FormatVersionZeroIsNotWrittenBack) {
  const cord::Bytes file =
      file_of({root_record(root_), core::RatchetRecordV1(core::ratchet_record::FormatVersion{0})});
  auto ratchet = decode_ratchet(Path("r"), file);
  ASSERT_TRUE(ratchet);
  // Version 0 decodes, but the re-encoded file holds only the root record.
  EXPECT_EQ(encode_ratchet(*ratchet), file_of({root_record(root_)}));
}

TEST_F(RatchetFileTest, DecodingErrorsNameTheFile) {
  const std::string magic_text = "ratchet file r is invalid: Cord could not validate: "
                                 "not a morvik state file (missing magic prefix)";
  // The magic cut one byte short.
  const cord::Bytes short_magic(kRatchetMagic.begin(), kRatchetMagic.end() - 1);
  cord::Bytes wrong_magic = file_of({root_record(root_)});
  // One byte of the file's start changed; the test expects this to fail the magic check, with the
  // same text as the short magic.
  wrong_magic[14] = '!';
  cord::Bytes store_variant_one(kRatchetMagic.begin(), kRatchetMagic.end());
  // After the magic, bytes giving a store variant index of 1, which decoding does not know.
  store_variant_one.insert(store_variant_one.end(), {0, 0, 0, 1, 0, 0, 0, 0});
  cord::Bytes trailing = file_of({root_record(root_)});
  // A valid file with one zero byte after it.
  trailing.push_back(0);

  // Every message names the file by the path given to decode, here "r".
  const std::pair<cord::Bytes, std::string> cases[] = {
      {short_magic, magic_text},
      {wrong_magic, magic_text},
      {cord::Bytes(kRatchetMagic.begin(), kRatchetMagic.end()), "ratchet file r is invalid: Unexpected end of input"},
      {store_variant_one, "ratchet file r is invalid: Cord encountered unknown enum variant index 1"},
      {trailing, "ratchet file r is invalid: Trailing bytes after deserialization"},
      {file_of({core::RatchetRecordV1(core::ratchet_record::FormatVersion{1})}),
       "ratchet file r is invalid: Cord could not validate: ratchet file missing its trusted-root record"},
  };
  for (const auto& [bytes, text] : cases) {
    auto decoded = decode_ratchet(Path("r"), bytes);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().message(), text);
  }
}

// Checking a ratchet file without building the ratchet accepts exactly what
// decoding accepts, giving the root decoding gives, and refuses the rest
// with decoding's error: shown on every truncation of files with records of
// several kinds or two roots, and on every byte of them changed.
TEST_F(RatchetFileTest, CheckingAgreesWithDecodingOnEveryCorruption) {
  const cord::Bytes sample = encode_ratchet(sample_ratchet(root_)).value();
  // Two roots of different lengths, so the corruptions also cover files whose root is chosen by
  // canonical order.
  const cord::Bytes two_roots = file_of({root_record(hash_of(0x00, 33)), root_record(hash_of(0xFF, 32))});
  std::vector<cord::Bytes> inputs = morvik::testing::corruptions_of(sample);
  for (cord::Bytes& input : morvik::testing::corruptions_of(two_roots)) inputs.push_back(std::move(input));
  std::size_t accepted = 0;
  for (const auto& input : inputs) {
    const auto decoded = decode_ratchet(Path("r"), input);
    const auto checked = check_ratchet(Path("r"), input);
    // The hex of the input is printed so a failing corruption can be identified.
    ASSERT_EQ(checked.has_value(), decoded.has_value()) << hex_hash(input);
    if (!decoded) {
      EXPECT_EQ(checked.error().message(), decoded.error().message()) << hex_hash(input);
      continue;
    }
    ++accepted;
    EXPECT_EQ(*checked, decoded->trusted_root) << hex_hash(input);
  }
  // Requiring that more than half the corruptions still decode makes sure the root comparison is
  // actually exercised, not just the agreement on refusals.
  EXPECT_GT(accepted, sample.size() / 2);
}

TEST_F(RatchetFileTest, RepeatedRecordsResolveInCanonicalOrder) {
  const core::RecordKey key = core::record_key::Secret{id_of<core::SecretId>(7)};
  // Builds a secret record for the same id 7, with the given counter and one segment, so both
  // records fall on one key.
  const auto secret = [](std::uint64_t counter, std::string segment) {
    return core::RatchetRecordV1(core::SecretRatchetRecordV1{id_of<core::SecretId>(7), counter, {{segment}, {}}});
  };
  // In value order the 33-byte root of zeros comes first; in canonical order
  // (encodings, the shorter first) it comes last. The last one counts. Of the
  // two origins the first in canonical order (the shorter encoding) stays.
  const HashValue long_root = hash_of(0x00, 33);
  const HashValue short_root = hash_of(0xFF, 32);
  const cord::Bytes file = file_of({root_record(long_root), root_record(short_root), secret(4, "longer-name"),
                                    secret(8, "b")});
  auto ratchet = decode_ratchet(Path("r"), file);
  ASSERT_TRUE(ratchet);
  EXPECT_EQ(ratchet->trusted_root, long_root);
  // Of the two counters for the key, 4 and 8, the watermark ends up as 8.
  EXPECT_EQ(ratchet->watermarks.at(key), 8u);
  EXPECT_EQ(ratchet->origins.at(key), core::KeyOrigin(core::key_origin::Secret{{"b"}, {}}));
}

TEST_F(RatchetFileTest, WriteThenReadForItsRoot) {
  // With a umask of 0 and of 077 alike, the file must be 0600 and its directory 0700.
  for (mode_t mask : {0000, 0077}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    const Ratchet ratchet = sample_ratchet(root_);
    ASSERT_TRUE(write_ratchet_atomic(paths_, ratchet));
    const Path file = ratchet_path(paths_, root_);
    // The file is ratchet.cord inside a directory named by 64 'a' characters under state.
    EXPECT_EQ(file, dir_ / "state" / std::string(64, 'a') / "ratchet.cord");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(*file.parent()), 0700u);
    auto read = read_ratchet_for_root(paths_, root_);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, ratchet);
    // Only ratchet.cord remains, so the atomic write leaves no temporary file behind.
    EXPECT_EQ(list_dir(*file.parent()), std::vector<std::string>{"ratchet.cord"});
  }
}

TEST_F(RatchetFileTest, AbsentFileIsNoRatchet) {
  auto read = read_ratchet_for_root(paths_, root_);
  ASSERT_TRUE(read);
  // An absent file is a successful read holding no ratchet, not an error.
  EXPECT_FALSE(read->has_value());
}

TEST_F(RatchetFileTest, LinkDirectoryAndFifoInPlaceOfTheFileAreErrors) {
  const Path file = ratchet_path(paths_, root_);
  ASSERT_TRUE(write_ratchet_atomic(paths_, Ratchet(root_)));
  // The real file is moved away, leaving the path free for a link, a directory and a FIFO in turn.
  ASSERT_EQ(::rename(file.bytes().c_str(), (dir_ / "real").bytes().c_str()), 0);

  make_symlink((dir_ / "real").bytes(), file);
  // The error comes from the link itself, so the read does not follow a link at the file's path.
  EXPECT_EQ(message_of(read_ratchet_for_root(paths_, root_)),
            "I/O error at " + file.display() + ": Too many levels of symbolic links (os error 40)");
  ::unlink(file.bytes().c_str());
  make_dir(file);
  // A directory and a FIFO both give "not a regular file", so the FIFO is refused without waiting
  // to read it.
  EXPECT_EQ(message_of(read_ratchet_for_root(paths_, root_)), "I/O error at " + file.display() + ": not a regular file");
  ::rmdir(file.bytes().c_str());
  make_fifo(file);
  EXPECT_EQ(message_of(read_ratchet_for_root(paths_, root_)), "I/O error at " + file.display() + ": not a regular file");
}

TEST_F(RatchetFileTest, FileOfAnotherRootIsRefused) {
  const HashValue other = hash_of(0x01, 3);
  const std::string text = "trust root mismatch: file has HashValue([1, 1, 1]), requested " + core::debug_string(root_);
  // Written for one root, found in the directory of another.
  ASSERT_TRUE(write_ratchet_atomic(paths_, Ratchet(other)));
  // root_'s state directory does not exist until this call, and the rename below needs it.
  ASSERT_TRUE(create_dir_all(*ratchet_path(paths_, root_).parent()));
  ASSERT_EQ(::rename(ratchet_path(paths_, other).bytes().c_str(), ratchet_path(paths_, root_).bytes().c_str()), 0);
  EXPECT_EQ(message_of(read_ratchet_for_root(paths_, root_)), text);

  // Bytes of another root are refused before anything is written.
  const cord::Bytes before = read_file(ratchet_path(paths_, root_));
  // The bytes encode a ratchet for other; the write checks their root against root_ first and
  // fails with the same mismatch text as the read.
  auto written = write_ratchet_bytes_atomic(paths_, root_, *encode_ratchet(sample_ratchet(other)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), text);
  // The refused write leaves the earlier file untouched.
  EXPECT_EQ(read_file(ratchet_path(paths_, root_)), before);
}

// Asking whether a root has its ratchet looks at the path and reads
// nothing: any regular file counts, its bytes being for the read that
// follows; anything else is refused exactly as reading it is.
TEST_F(RatchetFileTest, ExistenceIsALookAtThePath) {
  const Path file = ratchet_path(paths_, root_);
  // Expects the existence query to succeed and returns its answer; if the query fails, the answer
  // is false.
  const auto answer = [&] {
    const auto exists = ratchet_exists_for_root(paths_, root_);
    EXPECT_TRUE(exists);
    return exists && *exists;
  };
  EXPECT_FALSE(answer());
  ASSERT_TRUE(write_ratchet_atomic(paths_, sample_ratchet(root_)));
  EXPECT_TRUE(answer());
  // Bytes of another root and three arbitrary bytes both fail a full read, yet the file still
  // counts as existing.
  for (const cord::Bytes& held : {*encode_ratchet(sample_ratchet(hash_of(0x01, 3))), cord::Bytes{1, 2, 3}}) {
    write_file(file, cord::ByteView(held));
    EXPECT_FALSE(read_ratchet_for_root(paths_, root_));
    EXPECT_TRUE(answer());
  }
  // For each non-regular entry, the query and the read must both fail, with the same message.
  const auto expect_refused_as_read = [&] {
    const auto read = read_ratchet_for_root(paths_, root_);
    const auto exists = ratchet_exists_for_root(paths_, root_);
    ASSERT_FALSE(read);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().message(), read.error().message());
  };
  ASSERT_EQ(::unlink(file.bytes().c_str()), 0);
  make_dir(file);
  expect_refused_as_read();
  ASSERT_EQ(::rmdir(file.bytes().c_str()), 0);
  make_fifo(file);
  expect_refused_as_read();
  ASSERT_EQ(::unlink(file.bytes().c_str()), 0);
  make_symlink((dir_ / "elsewhere").bytes(), file);
  expect_refused_as_read();
}

TEST_F(RatchetFileTest, InvalidOrOversizeBytesAreRefusedBeforeWriting) {
  const Path file = ratchet_path(paths_, root_);
  auto garbage = write_ratchet_bytes_atomic(paths_, root_, cord::Bytes{1, 2, 3});
  ASSERT_FALSE(garbage);
  // Undecodable bytes are refused with the InvalidRatchet error kind, not an I/O error.
  EXPECT_NE(garbage.error().as<StoreError::InvalidRatchet>(), nullptr);

  cord::Bytes huge = *encode_ratchet(Ratchet(root_));
  // A valid encoding padded with zeros to one byte past the limit, which gives the 268435457 in
  // the message.
  huge.resize(kMaxRatchetFileBytes + 1);
  auto oversize = write_ratchet_bytes_atomic(paths_, root_, huge);
  ASSERT_FALSE(oversize);
  EXPECT_EQ(oversize.error().message(),
            "I/O error at " + file.display() + ": ratchet is 268435457 bytes, above the supported maximum of 268435456");
  // The size check comes before any write, so no file is created.
  EXPECT_FALSE(exists(file));
}

TEST_F(RatchetFileTest, ReadsUpToTheLimit) {
  const Path file = ratchet_path(paths_, root_);
  ASSERT_TRUE(write_ratchet_atomic(paths_, Ratchet(root_)));
  // Sparse files: the limit is checked on the size before anything is read.
  ASSERT_EQ(::truncate(file.bytes().c_str(), kMaxRatchetFileBytes + 1), 0);
  EXPECT_EQ(message_of(read_ratchet_for_root(paths_, root_)),
            "I/O error at " + file.display() + ": file is 268435457 bytes, above the supported maximum of 268435456");
  // Exactly at the limit the file is read, so the limit is inclusive; the failure then comes from
  // decoding.
  ASSERT_EQ(::truncate(file.bytes().c_str(), kMaxRatchetFileBytes), 0);
  // Read whole, then refused for its trailing zeros.
  EXPECT_EQ(message_of(read_ratchet_for_root(paths_, root_)),
            "ratchet file " + file.display() + " is invalid: Trailing bytes after deserialization");
}

TEST_F(RatchetFileTest, ReadBackMismatchIsReported) {
  const Path file = ratchet_path(paths_, root_);
  // The hook overwrites the file at the read-back step and returns 0, so the write goes on and has
  // to notice the changed bytes itself.
  ScopedWriteFault tamper([&](WriteStep step, const Path& path) {
    if (step == WriteStep::ReadBack) write_file(path, "tampered");
    return 0;
  });
  auto written = write_ratchet_atomic(paths_, Ratchet(root_));
  ASSERT_FALSE(written);
  // The mismatch is reported as an I/O error at the file's path.
  EXPECT_EQ(written.error().message(),
            "I/O error at " + file.display() + ": ratchet bytes differed immediately after atomic write");
}

}  // namespace
}  // namespace morvik::store
