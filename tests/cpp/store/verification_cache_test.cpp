/*
 * Tests for per-user verification cache files, which live at state/<root hex>/<user
 * hex>/cache.cord under the fixture's workspace. `write_verification_cache_atomic` stores a magic
 * prefix followed by the serialized cache, and skips the write when the file already holds the
 * same cache. `read_verification_cache` treats every unusable file as no cache rather than as an
 * error. `verification_cache_message` gives the signed part, which is the start of the encoding,
 * and `read_signed_verification_cache` exposes that part's digests and signature transcript.
 * `StateWorkspaceTest` supplies `paths_`, `root_` and `dir_`.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/domain_hash.hpp"
#include "store/verification_cache.hpp"
#include "store/write_fault.hpp"
#include "support/store/fixtures.hpp"
#include "support/store/state_workspace.hpp"

namespace morvik::store {
namespace {

using namespace testing;
using core::HashValue;

// Version 1, three hashes inserted out of order, a 32-byte key of 0x50 and a 64-byte signature of
// 0x51; the set holds them in ascending order, as the digests read back below show.
VerificationCacheV1 sample_cache(const HashValue& root) {
  return VerificationCacheV1{root, 1, {hash_of(3), hash_of(1), hash_of(2)}, cord::Bytes(32, 0x50),
                             cord::Bytes(64, 0x51)};
}

class VerificationCacheTest : public StateWorkspaceTest {
 protected:
  // The file of `root_` and alice; every check on it depends on both.
  Path file() const { return verification_cache_path(paths_, root_, alice_); }

  core::UserId alice_{hash_of(0x0A)};
  core::UserId bob_{hash_of(0x0B)};
};

TEST_F(VerificationCacheTest, MessageOfAnEmptySetIsRootVersionAndCount) {
  auto message = verification_cache_message(HashValue{{7, 8}}, 1, {});
  ASSERT_TRUE(message);
  // A 4-byte length 2 with the root bytes 7, 8, then version 1 as eight big-endian bytes, then a
  // 4-byte zero count: 18 bytes in all.
  EXPECT_EQ(*message, (cord::Bytes{0, 0, 0, 2, 7, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST_F(VerificationCacheTest, MessageIsTheStartOfTheCacheEncoding) {
  const VerificationCacheV1 cache = sample_cache(root_);
  auto message = verification_cache_message(cache.root, cache.version, cache.verified_hashes);
  auto whole = cord::serialize(cache);
  ASSERT_TRUE(message && whole);
  ASSERT_LT(message->size(), whole->size());
  // The key and signature follow the message in the encoding, so the message is a strict prefix of
  // the whole.
  EXPECT_TRUE(std::equal(message->begin(), message->end(), whole->begin()));
}

// A load keeps the hashes a record hash can be, as digests in the file's
// order, and checks the signature over the signed part where the file holds
// it: the transcript made there is the one a signer makes of the message.
TEST_F(VerificationCacheTest, SignedCacheReadsItsDigestsAndTranscriptFromTheFile) {
  VerificationCacheV1 cache = sample_cache(root_);
  cache.verified_hashes.insert(hash_of(4, 31));
  cache.verified_hashes.insert(hash_of(5, 33));
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, cache));
  auto read = read_signed_verification_cache(paths_, root_, alice_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->root, cache.root);
  EXPECT_EQ(read->version, cache.version);
  EXPECT_EQ(read->signer_public_key, cache.signer_public_key);
  EXPECT_EQ(read->signature, cache.signature);
  std::vector<std::array<std::uint8_t, 32>> digests;
  for (const std::uint8_t fill : {1, 2, 3}) digests.emplace_back().fill(fill);
  // The hashes from `hash_of(4, 31)` and `hash_of(5, 33)` are absent: only the three entries
  // filled with 1, 2 and 3 come back, in ascending order.
  EXPECT_EQ(read->digests, digests);
  const cord::Bytes message = verification_cache_message(cache.root, cache.version, cache.verified_hashes).value();
  const cord::ByteView transcript = read->transcript();
  // The transcript viewed in the file equals the one built from the message with the verification
  // cache label, so a signature check can use it without re-encoding.
  EXPECT_TRUE(std::ranges::equal(transcript, core::signature_transcript(core::kVerificationCacheLabel, message)));

  // A file that is not a cache reads as none, like the plain read.
  cord::Bytes damaged(verification_cache_room(), 0);
  const cord::Bytes file_bytes = read_file(file());
  // `verification_cache_room()` zero bytes come first, then the file less its last byte: a
  // truncated cache with that room before it.
  damaged.insert(damaged.end(), file_bytes.begin(), file_bytes.end() - 1);
  EXPECT_FALSE(decode_signed_verification_cache(damaged));
}

TEST_F(VerificationCacheTest, HashesListedInTheirOrderMakeTheFileTheSetMakes) {
  const VerificationCacheV1 cache = sample_cache(root_);
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, cache));
  // Hashes of one length: their order is their encodings' order.
  OrderedHashes listed{{cache.verified_hashes.begin(), cache.verified_hashes.end()}};
  EXPECT_EQ(verification_cache_message({cache.root, cache.version, listed}),
            verification_cache_message(cache.root, cache.version, cache.verified_hashes));
  ASSERT_TRUE(write_verification_cache_atomic(
      paths_, bob_, {cache.root, cache.version, listed, cache.signer_public_key, cache.signature}));
  // Bob's file is byte for byte alice's, so the user picks only the path and is not part of the
  // file's contents.
  EXPECT_EQ(read_file(verification_cache_path(paths_, root_, bob_)), read_file(file()));

  // Out of order, nothing is signed or written.
  const core::UserId carol{hash_of(0x0C)};
  // With three elements, swapping the ends gives 3, 2, 1, no longer ascending.
  std::swap(listed.elements.front(), listed.elements.back());
  EXPECT_FALSE(verification_cache_message({cache.root, cache.version, listed}));
  EXPECT_FALSE(write_verification_cache_atomic(
      paths_, carol, {cache.root, cache.version, listed, cache.signer_public_key, cache.signature}));
  // The refused write creates no file for carol.
  EXPECT_FALSE(exists(verification_cache_path(paths_, root_, carol)));
}

TEST_F(VerificationCacheTest, WriteThenReadPrivately) {
  ScopedUmask umask(0);
  const VerificationCacheV1 cache = sample_cache(root_);
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, cache));
  EXPECT_EQ(file(), dir_ / "state" / hex_hash(root_) / hex_hash(alice_) / "cache.cord");
  // Even under umask 0 the file is 0600 and its directory 0700: unlike the vault file, these modes
  // do not follow the umask.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(*file().parent()), 0700u);
  const cord::Bytes bytes = read_file(file());
  EXPECT_EQ(cord::Bytes(bytes.begin(), bytes.begin() + 17),
            (cord::Bytes{'m', 'o', 'r', 'v', 'i', 'k', '-', 'c', 'a', 'c', 'h', 'e', 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), cache);
  // The path depends on the user passed in.
  EXPECT_EQ(read_verification_cache(paths_, root_, bob_), std::nullopt);
}

TEST_F(VerificationCacheTest, DirectoryFollowsTheCachesOwnRoot) {
  const HashValue other = hash_of(0xBB);
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, sample_cache(other)));
  // The cache's own root, not the one asked about, picks the directory: written under `other`, it
  // is not found under `root_`.
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), std::nullopt);
  EXPECT_EQ(read_verification_cache(paths_, other, alice_), sample_cache(other));
}

TEST_F(VerificationCacheTest, AnythingUnusableReadsAsNone) {
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, sample_cache(root_)));
  const cord::Bytes good = read_file(file());
  cord::Bytes wrong_magic = good;
  wrong_magic[0] = 'M';
  cord::Bytes variant_one = good;
  // Byte 16 is where the store variant ends; setting it to 1 makes a variant the reader refuses.
  variant_one[16] = 1;
  const std::pair<const char*, cord::Bytes> cases[] = {
      {"empty", {}},
      {"12 bytes", cord::Bytes(good.begin(), good.begin() + 12)},
      {"wrong magic", wrong_magic},
      {"truncated", cord::Bytes(good.begin(), good.end() - 1)},
      {"variant 1", variant_one},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_file(file(), bytes);
    EXPECT_EQ(read_verification_cache(paths_, root_, alice_), std::nullopt);
  }
  write_file(file(), good);
  // Extends the good file with zeros to one byte past `kMaxVerificationCacheBytes`; the size alone
  // makes it none.
  ASSERT_EQ(::truncate(file().bytes().c_str(), kMaxVerificationCacheBytes + 1), 0);
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), std::nullopt);
  ::unlink(file().bytes().c_str());
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), std::nullopt);
  make_symlink((dir_ / "x").bytes(), file());
  write_file(dir_ / "x", good);
  // A link to a good copy still reads as none: links are not followed.
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), std::nullopt);
  ::unlink(file().bytes().c_str());
  make_fifo(file());
  // A FIFO is refused like any other file that is not regular.
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), std::nullopt);
}

TEST_F(VerificationCacheTest, SizeLimitIsCheckedBeforeWriting) {
  // Fill the key and signature fields (each within the decoder's length
  // limit) so that the whole file is exactly the limit.
  VerificationCacheV1 cache = sample_cache(root_);
  const std::size_t base = kVerificationCacheMagic.size() + cord::serialize(VerificationCacheStore{
                                                                 verification_cache_store::V1{cache}})
                                                                 ->size();
  // The room left to the limit; an odd remainder gives the signature the extra byte.
  const std::size_t extra = kMaxVerificationCacheBytes - base;
  cache.signer_public_key.resize(cache.signer_public_key.size() + extra / 2);
  cache.signature.resize(cache.signature.size() + extra - extra / 2);
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, cache));
  EXPECT_EQ(read_file(file()).size(), kMaxVerificationCacheBytes);
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), cache);

  ::unlink(file().bytes().c_str());
  cache.signature.push_back(0);
  auto written = write_verification_cache_atomic(paths_, alice_, cache);
  ASSERT_FALSE(written);
  // Over the limit by one, 33554433 against 33554432, reported as an I/O error before the file
  // exists.
  EXPECT_EQ(written.error().message(), "I/O error at " + file().display() +
                                           ": verification cache is 33554433 bytes, above the supported maximum of "
                                           "33554432");
  EXPECT_FALSE(exists(file()));
}

TEST_F(VerificationCacheTest, AFileHoldingTheSameCacheIsKept) {
  const VerificationCacheV1 cache = sample_cache(root_);
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, cache));
  int steps = 0;
  ScopedWriteFault count([&](WriteStep, const Path&) {
    ++steps;
    return 0;
  });
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, cache));
  // Rewriting an identical cache runs no write step at all, so the existing file is kept as it is.
  EXPECT_EQ(steps, 0);
  VerificationCacheV1 other = cache;
  other.verified_hashes.insert(hash_of(4));
  ASSERT_TRUE(write_verification_cache_atomic(paths_, alice_, other));
  // A changed set goes through the full write again.
  EXPECT_GT(steps, 0);
  EXPECT_EQ(read_verification_cache(paths_, root_, alice_), other);
}

TEST_F(VerificationCacheTest, ReadBackMismatchIsReported) {
  ScopedWriteFault tamper([&](WriteStep step, const Path& path) {
    if (step == WriteStep::ReadBack) write_file(path, "tampered");
    return 0;
  });
  auto written = write_verification_cache_atomic(paths_, alice_, sample_cache(root_));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "I/O error at " + file().display() + ": verification cache bytes differed immediately after atomic write");
}

}  // namespace
}  // namespace morvik::store
