/*
 * Tests for reading and atomically writing the vault file through `WorkspacePaths`. Each test
 * writes encoded sample vaults with `write_vault_bytes_atomic` and reads them back with
 * `read_vault` or `read_vault_bytes`. It then checks bytes, modes, directory listings and exact
 * error texts. `ScopedWriteFault` hooks named write steps, either returning an errno to fail that
 * step or tampering with a file mid-write. The fixture's vault path sits two directories below a
 * fresh temporary directory that are never made beforehand, so a successful write has to create
 * them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "core/vault_file/vault_file.hpp"
#include "store/vault_file.hpp"
#include "store/write_fault.hpp"
#include "support/store/fixtures.hpp"

namespace morvik::store {
namespace {

using namespace testing;
using core::validate::kMaxVaultFileBytes;

// One record only: a vault handle with a 32-byte hash of 9s, the name "team" and `counter`, so
// counters 1 and 2 give vaults that compare and encode differently.
core::VaultStore sample_vault(std::uint64_t counter) {
  core::VaultStore store{core::vault_store::V1{}};
  core::vault_records(store).insert(core::VaultRecordV1{
      core::RecordBodyV1(core::VaultHandleRecordV1{core::VaultHandleId{core::HashValue{cord::Bytes(32, 9)}}, "team",
                                                   counter}),
      cord::Bytes(32, 1), cord::Bytes(64, 2)});
  return store;
}

// An encoding failure is recorded as a test failure and yields empty bytes rather than aborting
// the helper.
cord::Bytes encoded_vault(std::uint64_t counter) {
  auto bytes = core::validate::encode_vault(sample_vault(counter));
  EXPECT_TRUE(bytes);
  return bytes.value_or(cord::Bytes{});
}

// The file of sample_vault(1) or sample_vault(2), made once: a write views
// the bytes it writes where they lie.
const cord::Bytes& vault_bytes(std::uint64_t counter) {
  // Built on the first call and kept for the process, so only counters 1 and 2 are valid indexes.
  static const cord::Bytes files[] = {encoded_vault(1), encoded_vault(2)};
  return files[counter - 1];
}

class VaultFileTest : public ::testing::Test {
 protected:
  void SetUp() override { paths_ = WorkspacePaths::from_vault_path(dir_ / "w" / ".morvik" / "vault.cord"); }

  // Expects the raw read to fail; on an unexpected success it returns an empty string so the
  // caller's comparison fails with a readable difference.
  std::string read_error() {
    auto read = read_vault_bytes(paths_);
    EXPECT_FALSE(read);
    return read ? "" : read.error().message();
  }

  TempDir dir_;
  WorkspacePaths paths_;
};

TEST_F(VaultFileTest, WriteThenRead) {
  ASSERT_TRUE(write_vault_bytes_atomic(paths_, vault_bytes(1)));
  auto read = read_vault(paths_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, sample_vault(1));
  // Only the vault remains, so the write left no temporary file behind in the directory.
  EXPECT_EQ(list_dir(paths_.morvik_dir), std::vector<std::string>{"vault.cord"});
}

TEST_F(VaultFileTest, ModeFollowsTheUmaskAndTheDotDirectoryIsNotMadePrivate) {
  // File mode is 0666 minus the umask, e.g. umask 022 gives 0644; the directory gets 0777 minus
  // the umask, so umask 0 leaves it 0777.
  const std::pair<mode_t, mode_t> cases[] = {{0, 0666}, {022, 0644}, {077, 0600}};
  for (const auto& [mask, expected] : cases) {
    SCOPED_TRACE(mask);
    TempDir dir;
    ScopedUmask umask(mask);
    const auto paths = WorkspacePaths::from_vault_path(dir / "w" / ".morvik" / "vault.cord");
    ASSERT_TRUE(write_vault_bytes_atomic(paths, vault_bytes(1)));
    EXPECT_EQ(mode_of(paths.vault_path), expected);
    EXPECT_EQ(mode_of(paths.morvik_dir), 0777 & ~mask);
    // A replaced file takes the mode of its new creation.
    ASSERT_EQ(::chmod(paths.vault_path.bytes().c_str(), 0400), 0);
    // The read-only 0400 old file does not block the second write, and the mode comes back to the
    // umask-derived value rather than staying 0400.
    ASSERT_TRUE(write_vault_bytes_atomic(paths, vault_bytes(2)));
    EXPECT_EQ(mode_of(paths.vault_path), expected);
  }
}

// A vault path without a directory part lives in the current directory,
// which is flushed like any other.
TEST_F(VaultFileTest, BareFileNameIsWrittenInTheCurrentDirectory) {
  ScopedChdir cwd(dir_.path());
  // A path with no parent; the chdir above makes the temporary directory the current one for this
  // test only.
  const auto paths = WorkspacePaths::from_vault_path(Path("vault.cord"));
  ASSERT_TRUE(write_vault_bytes_atomic(paths, vault_bytes(1)));
  EXPECT_EQ(read_file(dir_ / "vault.cord"), vault_bytes(1));
}

TEST_F(VaultFileTest, MissingVaultHasItsOwnText) {
  EXPECT_EQ(read_error(), "vault file is missing at " + paths_.vault_path.display());
  auto read = read_vault(paths_);
  ASSERT_FALSE(read);
  // Besides its text, a missing vault carries its own typed error, distinguishable from I/O and
  // validation failures.
  EXPECT_NE(read.error().as<StoreError::VaultMissing>(), nullptr);
}

TEST_F(VaultFileTest, LinkDirectoryAndFifoInPlaceOfTheVaultAreIoErrors) {
  ASSERT_TRUE(write_vault_bytes_atomic(paths_, vault_bytes(1)));
  const Path& vault = paths_.vault_path;
  // The real file is kept so the link has a valid target: the error comes from meeting a link at
  // all, not from a dangling one.
  ASSERT_EQ(::rename(vault.bytes().c_str(), (dir_ / "real").bytes().c_str()), 0);
  make_symlink((dir_ / "real").bytes(), vault);
  EXPECT_EQ(read_error(), "I/O error at " + vault.display() + ": Too many levels of symbolic links (os error 40)");
  ::unlink(vault.bytes().c_str());
  make_dir(vault);
  // A directory and a FIFO in the vault's place get the same "not a regular file" text.
  EXPECT_EQ(read_error(), "I/O error at " + vault.display() + ": not a regular file");
  ::rmdir(vault.bytes().c_str());
  make_fifo(vault);
  EXPECT_EQ(read_error(), "I/O error at " + vault.display() + ": not a regular file");
}

TEST_F(VaultFileTest, ReadLimitAtTheBoundary) {
  ASSERT_TRUE(write_vault_bytes_atomic(paths_, vault_bytes(1)));
  const Path& vault = paths_.vault_path;
  // Sparse files: cheap on disk, and the size is checked before reading.
  ASSERT_EQ(::truncate(vault.bytes().c_str(), kMaxVaultFileBytes), 0);
  // Exactly `kMaxVaultFileBytes` is accepted; the raw read does not decode, so the zeros of the
  // sparse file do not matter here.
  auto exact = read_vault_bytes(paths_);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMaxVaultFileBytes);
  ASSERT_EQ(::truncate(vault.bytes().c_str(), kMaxVaultFileBytes + 1), 0);
  // One byte over, 268435457 against 268435456, is reported as invalid with the file's size.
  EXPECT_EQ(read_error(), "vault file " + vault.display() +
                              " is invalid: validation failed: file is 268435457 bytes, above the supported maximum of "
                              "268435456");
}

TEST_F(VaultFileTest, OversizeWriteTouchesNothing) {
  // One byte over the limit; on writing, the text speaks of the vault's size rather than the
  // file's.
  const cord::Bytes huge(kMaxVaultFileBytes + 1, 0);
  auto written = write_vault_bytes_atomic(paths_, huge);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "vault file " + paths_.vault_path.display() +
                                           " is invalid: validation failed: vault is 268435457 bytes, above the "
                                           "supported maximum of 268435456");
  // The size is refused before anything touches disk: not even the workspace directory is created.
  EXPECT_FALSE(exists(dir_ / "w"));
}

TEST_F(VaultFileTest, UndecodableBytesReplaceTheFileAndAreReported) {
  ASSERT_TRUE(write_vault_bytes_atomic(paths_, vault_bytes(1)));
  const cord::Bytes junk{'n', 'o', 'p', 'e'};
  auto written = write_vault_bytes_atomic(paths_, junk);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "vault file " + paths_.vault_path.display() +
                                           " is invalid: validation failed: not a morvik vault file (missing magic "
                                           "prefix)");
  // The junk is still written, replacing the earlier vault; the validation failure is reported
  // afterwards.
  EXPECT_EQ(read_file(paths_.vault_path), junk);
}

TEST_F(VaultFileTest, FailureBeforeTheRenameLeavesTheOldVault) {
  ASSERT_TRUE(write_vault_bytes_atomic(paths_, vault_bytes(1)));
  // The hook returns an errno to fail a step or 0 to let it run; only syncing the temporary fails
  // here, with ENOSPC.
  ScopedWriteFault fault([](WriteStep step, const Path&) { return step == WriteStep::SyncTemporary ? ENOSPC : 0; });
  auto written = write_vault_bytes_atomic(paths_, vault_bytes(2));
  ASSERT_FALSE(written);
  // Searched for rather than compared, since the message also carries a path.
  EXPECT_NE(written.error().message().find("No space left on device (os error 28)"), std::string::npos);
  EXPECT_EQ(read_file(paths_.vault_path), vault_bytes(1));
  // The old vault is intact, and the failed temporary file is removed.
  EXPECT_EQ(list_dir(paths_.morvik_dir), std::vector<std::string>{"vault.cord"});
}

TEST_F(VaultFileTest, ReadBackMismatchIsReported) {
  ScopedWriteFault tamper([&](WriteStep step, const Path& path) {
    // Overwrites the file at the read-back step and lets the step proceed, so only the comparison
    // after the write can notice.
    if (step == WriteStep::ReadBack) write_file(path, "tampered");
    return 0;
  });
  auto written = write_vault_bytes_atomic(paths_, vault_bytes(1));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "vault file " + paths_.vault_path.display() +
                                           " is invalid: validation failed: vault bytes differed immediately after "
                                           "atomic write");
}

}  // namespace
}  // namespace morvik::store
