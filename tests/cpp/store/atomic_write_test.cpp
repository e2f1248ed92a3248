/*
 * Tests the store's file-writing functions: random temporary names, writing through a temporary
 * and a rename, private atomic writes, creating directories and removing files durably.
 * ScopedWriteFault installs a callback that is called with each WriteStep and its path. Returning
 * 0 lets the step run, and an errno value makes it fail with that error, so one hook can both
 * record the order of steps and inject failures. A private write sets its directory's mode,
 * creates and sets the mode of a hidden temporary, writes and syncs it, renames it over the
 * target, then flushes the directory. Errors read "I/O error at <path>: <text> (os error N)".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/atomic_write.hpp"
#include "store/write_fault.hpp"
#include "support/store/fixtures.hpp"
#include "support/store/no_randomness.hpp"

namespace morvik::store {
namespace {

using namespace testing;

// Each character becomes one byte, and no terminator is added.
cord::Bytes bytes_of(std::string_view text) { return cord::Bytes(text.begin(), text.end()); }
// What most writes below write: a write views its bytes where they lie.
const cord::Bytes kNew = bytes_of("new");

TEST(TemporaryPathTest, IsAHiddenRandomSibling) {
  // The temporary is a sibling of the target: a dot, the target's final name, ".tmp." and 32
  // lowercase hex digits.
  const Path temporary = temporary_path_for(Path("/state/root/ratchet.cord")).value();
  EXPECT_TRUE(std::regex_match(temporary.bytes(), std::regex(R"(/state/root/\.ratchet\.cord\.tmp\.[0-9a-f]{32})")))
      << temporary.bytes();
  // Two calls for the same target give different names, so the suffix is drawn fresh each time and
  // not derived from the path.
  EXPECT_NE(temporary, temporary_path_for(Path("/state/root/ratchet.cord")).value());
  // When the final name is the lone byte 0xff, the temporary uses a fixed stem instead of the
  // name.
  EXPECT_TRUE(std::regex_match(temporary_path_for(Path("/d/\xff")).value().bytes(),
                               std::regex(R"(/d/\.morvik-write\.tmp\.[0-9a-f]{32})")));
  // A bare relative name gives a bare relative temporary, with no directory part added.
  EXPECT_TRUE(std::regex_match(temporary_path_for(Path("vault.cord")).value().bytes(),
                               std::regex(R"(\.vault\.cord\.tmp\.[0-9a-f]{32})")));
}

// A system without randomness makes the write fail with an error the caller
// can report; the process must not be aborted.
TEST(TemporaryPathTest, NoRandomnessIsAnErrorNotAnAbort) {
  TempDir dir;
  const Path target = dir / "f";
  const int status = in_child_without_randomness([&] {
    // Mode 0600 is passed, but the write is expected to fail before any file exists.
    auto written = write_temporary_and_replace(target, kNew, 0600);
    // The lambda returns true only for a failed write that reports EIO at the target itself, so
    // the child's status is expected to be 0.
    return !written && written.error().message() == "I/O error at " + target.display() +
                                                       ": Input/output error (os error 5)";
  });
  EXPECT_EQ(status, 0);
  // Nothing was created at the target, not even a partial file.
  EXPECT_FALSE(exists(target));
}

TEST(PrivateWriteTest, CreatesPrivateDirectoryAndFileWhateverTheUmask) {
  // A umask of 0277 would strip the owner's write bit, so modes of 0600 and 0700 under every mask
  // show that they are set explicitly and not left to the umask.
  for (mode_t mask : {0000, 0077, 0277}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    ScopedUmask umask(mask);
    const Path target = dir / "a" / "b" / "state.cord";
    const cord::Bytes one = bytes_of("one");
    // Both missing directories, a and b, are created on the way to the file.
    ASSERT_TRUE(write_private_atomic_inner(target, one));
    EXPECT_EQ(read_file(target), bytes_of("one"));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    // The only entry is the file, so no temporary is left in the directory.
    EXPECT_EQ(list_dir(dir / "a" / "b"), std::vector<std::string>{"state.cord"});
  }
}

// Pieces only view bytes held elsewhere: a buffer or a list of pieces that
// ends with the expression that made it is refused, and so are the views of
// a temporary, whose one piece lies within it.
template <class T>
concept Viewable = requires { std::declval<T>().views(); };
// A const lvalue buffer or a ByteView can make Pieces, but an rvalue buffer cannot, because its
// bytes would die with the expression.
static_assert(std::is_constructible_v<Pieces, const cord::Bytes&> && std::is_constructible_v<Pieces, cord::ByteView>);
static_assert(!std::is_constructible_v<Pieces, cord::Bytes>);
// The same holds for lists: an lvalue vector or a span of views is accepted, and an rvalue vector
// of views is not.
static_assert(std::is_constructible_v<Pieces, const std::vector<cord::ByteView>&> &&
              std::is_constructible_v<Pieces, std::span<const cord::ByteView>>);
static_assert(!std::is_constructible_v<Pieces, std::vector<cord::ByteView>>);
// views() is callable only through an lvalue Pieces, never on a temporary Pieces.
static_assert(Viewable<const Pieces&> && !Viewable<Pieces>);

// A file of many pieces, more than the system takes in one call, empty ones
// among them, is written whole and in order.
TEST(PrivateWriteTest, AFileOfManyPiecesIsWrittenInOrder) {
  TempDir dir;
  const Path target = dir / "state.cord";
  std::vector<cord::Bytes> held;
  // Piece i holds i % 7 bytes, so one piece in seven is empty. Each byte has the value i truncated
  // to 8 bits, so a misplaced piece changes the file.
  for (int i = 0; i < 3000; ++i) {
    held.push_back(cord::Bytes(static_cast<std::size_t>(i % 7), static_cast<std::uint8_t>(i)));
  }
  // A single 200,000-byte piece at the end makes the file larger than any of the small pieces.
  held.push_back(cord::Bytes(200'000, 0xAB));
  // The views point into held, which must outlive the write.
  std::vector<cord::ByteView> pieces(held.begin(), held.end());
  cord::Bytes expected;
  // The expected file is every piece concatenated in the order it was given.
  for (const cord::Bytes& piece : held) expected.insert(expected.end(), piece.begin(), piece.end());
  ASSERT_TRUE(write_private_atomic_inner(target, Pieces(pieces)));
  EXPECT_EQ(read_file(target), expected);
}

// Megabytes go to the system a few at a time, the disk started on each:
// pieces that straddle those steps, and one larger than several of them,
// still land in order.
TEST(PrivateWriteTest, ALargeFileIsWrittenInOrderAcrossItsSteps) {
  TempDir dir;
  const Path target = dir / "state.cord";
  std::vector<cord::Bytes> held;
  // The file totals 19,000,007 bytes. The 13,000,001-byte piece is the one larger than several
  // steps, and the 0-byte piece sits between two large ones.
  for (const std::size_t size : {3'000'000, 1, 3'000'000, 0, 13'000'001, 5}) {
    // Each piece is filled with its 1-based position, so a swapped or shifted piece changes the
    // file.
    held.push_back(cord::Bytes(size, static_cast<std::uint8_t>(held.size() + 1)));
  }
  std::vector<cord::ByteView> pieces(held.begin(), held.end());
  cord::Bytes expected;
  for (const cord::Bytes& piece : held) expected.insert(expected.end(), piece.begin(), piece.end());
  ASSERT_TRUE(write_private_atomic_inner(target, Pieces(pieces)));
  EXPECT_EQ(read_file(target), expected);
}

TEST(PrivateWriteTest, ReplacesContentAndNarrowsAWidenedDirectoryAgain) {
  TempDir dir;
  const Path target = dir / "s" / "f";
  const cord::Bytes old = bytes_of("old");
  ASSERT_TRUE(write_private_atomic_inner(target, old));
  // The directory is widened to 0755 and the file to 0644 between the two writes.
  ASSERT_EQ(::chmod((dir / "s").bytes().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(target.bytes().c_str(), 0644), 0);
  // The second write must narrow both again: the directory back to 0700 and the new file to 0600.
  ASSERT_TRUE(write_private_atomic_inner(target, kNew));
  EXPECT_EQ(read_file(target), bytes_of("new"));
  EXPECT_EQ(mode_of(dir / "s"), 0700u);
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(PrivateWriteTest, LinkOrFifoAtTheTargetIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir / "elsewhere", "keep");
  make_symlink((dir / "elsewhere").bytes(), dir / "f");
  // The rename replaces the link itself, so its destination keeps "keep" and f becomes a regular
  // file.
  ASSERT_TRUE(write_private_atomic_inner(dir / "f", kNew));
  EXPECT_EQ(read_file(dir / "elsewhere"), bytes_of("keep"));
  EXPECT_EQ(read_file(dir / "f"), bytes_of("new"));

  make_fifo(dir / "p");
  // The FIFO is replaced by a regular file, which is why the read below does not block.
  ASSERT_TRUE(write_private_atomic_inner(dir / "p", kNew));
  EXPECT_EQ(read_file(dir / "p"), bytes_of("new"));
}

TEST(PrivateWriteTest, EmptyDirectoryAtTheTargetIsNotReplaced) {
  TempDir dir;
  make_dir(dir / "f");
  // Renaming a file over a directory fails with EISDIR at the target, and no temporary remains
  // beside it.
  auto written = write_private_atomic_inner(dir / "f", kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "I/O error at " + (dir / "f").display() + ": Is a directory (os error 21)");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"f"});
}

TEST(PrivateWriteTest, FailureBeforeTheRenameLeavesTargetAndNoTemporary) {
  // Replace is the last of the steps that come before the target changes.
  for (WriteStep failing : {WriteStep::CreateTemporary, WriteStep::SetMode, WriteStep::WriteTemporary,
                            WriteStep::SyncTemporary, WriteStep::Replace}) {
    SCOPED_TRACE(static_cast<int>(failing));
    TempDir dir;
    const Path target = dir / "f";
    write_file(target, "old");
    Path failed_at;
    ScopedWriteFault fault([&](WriteStep step, const Path& path) {
      // Steps on the file, not on its directory.
      if (step != failing || path.parent() != dir.path()) return 0;
      failed_at = path;
      return EIO;
    });
    auto written = write_private_atomic_inner(target, kNew);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "I/O error at " + failed_at.display() + ": Input/output error (os error 5)");
    // A failed rename is reported at the target. Every earlier step is reported at the hidden
    // temporary.
    if (failing == WriteStep::Replace) {
      EXPECT_EQ(failed_at, target);
    } else {
      EXPECT_EQ(failed_at.parent(), dir.path());
      EXPECT_TRUE(failed_at.final_name()->starts_with(".f.tmp."));
    }
    // After any of these failures the old content is intact and the temporary has been removed.
    EXPECT_EQ(read_file(target), bytes_of("old"));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"f"});
  }
}

TEST(PrivateWriteTest, FailedDirectoryFlushIsReportedWithTheNewContentInPlace) {
  TempDir dir;
  const Path target = dir / "f";
  write_file(target, "old");
  // Only the directory flush after the rename fails.
  ScopedWriteFault fault([&](WriteStep step, const Path&) { return step == WriteStep::SyncDirectory ? EIO : 0; });
  auto written = write_private_atomic_inner(target, kNew);
  ASSERT_FALSE(written);
  // The error names the directory, yet the rename has already happened, so the caller sees a
  // failure while the new content is in place.
  EXPECT_EQ(written.error().message(), "I/O error at " + dir.path().display() + ": Input/output error (os error 5)");
  EXPECT_EQ(read_file(target), bytes_of("new"));
}

// Modes are set on descriptors, never by path once the file is in place:
// a symbolic link put at the target after the rename must not have its
// destination's mode changed. The temporary file is private before the
// rename, even under a umask that leaves it unreadable.
TEST(PrivateWriteTest, ModeIsSetOnTheTemporaryBeforeTheRename) {
  TempDir dir;
  // Umask 0277 would leave a file created through the umask unreadable by its owner.
  ScopedUmask umask(0277);
  const Path target = dir / "f";
  std::vector<std::pair<WriteStep, Path>> steps;
  mode_t mode_at_rename = 0;
  ScopedWriteFault watch([&](WriteStep step, const Path& path) {
    // The step before Replace is SyncTemporary on the temporary, so this reads the temporary's
    // mode just before the rename.
    if (step == WriteStep::Replace) mode_at_rename = mode_of(steps.back().second);
    steps.emplace_back(step, path);
    return 0;
  });
  ASSERT_TRUE(write_private_atomic_inner(target, kNew));
  // There are seven steps: the directory mode, then five steps on the temporary and the rename,
  // then the directory flush.
  ASSERT_EQ(steps.size(), 7u);
  // steps[1] is CreateTemporary, whose path is the random temporary name.
  const Path temporary = steps[1].second;
  EXPECT_TRUE(temporary.final_name()->starts_with(".f.tmp."));
  const std::vector<std::pair<WriteStep, Path>> expected{
      {WriteStep::SetMode, dir.path()},           {WriteStep::CreateTemporary, temporary},
      {WriteStep::SetMode, temporary},            {WriteStep::WriteTemporary, temporary},
      {WriteStep::SyncTemporary, temporary},      {WriteStep::Replace, target},
      {WriteStep::SyncDirectory, dir.path()},
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(mode_at_rename, 0600u);
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(PrivateWriteTest, LinkInPlaceOfTheDirectoryIsRefusedNotNarrowed) {
  TempDir dir;
  make_dir(dir / "real");
  ASSERT_EQ(::chmod((dir / "real").bytes().c_str(), 0755), 0);
  make_symlink((dir / "real").bytes(), dir / "link");
  // The parent component is a symbolic link to a 0755 directory.
  auto written = write_private_atomic_inner(dir / "link" / "f", kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "I/O error at " + (dir / "link").display() + ": Not a directory (os error 20)");
  // The link's destination keeps 0755 and receives no file, so the write refused the link rather
  // than narrowing the directory it points to.
  EXPECT_EQ(mode_of(dir / "real"), 0755u);
  EXPECT_TRUE(list_dir(dir / "real").empty());
}

TEST(PrivateWriteTest, FailedDirectoryModeStopsTheWriteBeforeAnyFile) {
  TempDir dir;
  // SetMode fails with ENOSPC, and its first call is on the directory s.
  ScopedWriteFault fault([](WriteStep step, const Path&) { return step == WriteStep::SetMode ? ENOSPC : 0; });
  auto written = write_private_atomic_inner(dir / "s" / "f", kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "I/O error at " + (dir / "s").display() + ": No space left on device (os error 28)");
  // The directory s was created, but nothing was made inside it, because the failure came before
  // the temporary existed.
  EXPECT_TRUE(list_dir(dir / "s").empty());
}

TEST(PrivateWriteTest, ReplacingANonEmptyDirectoryFailsAndRemovesTheTemporary) {
  TempDir dir;
  make_dir(dir / "f");
  write_file(dir / "f" / "inside", "x");
  auto written = write_private_atomic_inner(dir / "f", kNew);
  ASSERT_FALSE(written);
  // The error's path is the target directory. Its text is not checked here.
  ASSERT_NE(written.error().as<StoreError::Io>(), nullptr);
  EXPECT_EQ(written.error().as<StoreError::Io>()->path, dir / "f");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"f"});
}

// Where a rename reports that the target exists, the target is removed and
// the rename tried again.
TEST(PrivateWriteTest, TargetReportedAsExistingIsRemovedFirst) {
  TempDir dir;
  write_file(dir / "f", "old");
  make_dir(dir / "d");
  write_file(dir / "d" / "inside", "x");
  // The callback answers EEXIST each time it sees a Replace step.
  ScopedWriteFault exists_once([](WriteStep step, const Path&) { return step == WriteStep::Replace ? EEXIST : 0; });
  // Despite the reported EEXIST, the write to f succeeds and f holds the new content.
  ASSERT_TRUE(write_private_atomic_inner(dir / "f", kNew));
  EXPECT_EQ(read_file(dir / "f"), bytes_of("new"));

  // Removing a non-empty directory d fails with EISDIR at d.
  auto written = write_private_atomic_inner(dir / "d", kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "I/O error at " + (dir / "d").display() + ": Is a directory (os error 21)");
  // Both entries remain and no temporary is left over.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"d", "f"}));
}

TEST(DirectoryTest, PrivateDirectoryNarrowsOnlyItself) {
  TempDir dir;
  // With umask 0, a directory created with default modes ends up 0777.
  ScopedUmask umask(0);
  ASSERT_TRUE(create_private_dir_all(dir / "x" / "y"));
  // The intermediate x keeps 0777, and only the last component y is narrowed to 0700.
  EXPECT_EQ(mode_of(dir / "x"), 0777u);
  EXPECT_EQ(mode_of(dir / "x" / "y"), 0700u);
  ASSERT_TRUE(create_dir_all(dir / "p" / "q"));
  // create_dir_all narrows nothing.
  EXPECT_EQ(mode_of(dir / "p" / "q"), 0777u);
  // An empty path has nothing to create and succeeds.
  EXPECT_TRUE(create_dir_all(Path("")));
}

// Without the flush, a file made durable in a new directory could still be
// lost with the directory's own entry after a crash.
TEST(DirectoryTest, NewDirectoriesAreFlushedIntoTheirParents) {
  TempDir dir;
  std::vector<Path> flushed;
  ScopedWriteFault watch([&](WriteStep step, const Path& path) {
    if (step == WriteStep::SyncDirectory) flushed.push_back(path);
    return 0;
  });
  ASSERT_TRUE(create_private_dir_all(dir / "x" / "y"));
  // Each new directory's parent is flushed in creation order: dir for x, then x for y.
  EXPECT_EQ(flushed, (std::vector<Path>{dir.path(), dir / "x"}));
  flushed.clear();
  ASSERT_TRUE(create_dir_all(dir / "x" / "y"));
  // The directories already exist, so nothing is created and nothing is flushed.
  EXPECT_TRUE(flushed.empty());

  ScopedWriteFault failing([](WriteStep step, const Path&) { return step == WriteStep::SyncDirectory ? EIO : 0; });
  auto made = create_dir_all(dir / "z");
  ASSERT_FALSE(made);
  // The error names the new directory z, not the parent whose flush failed.
  EXPECT_EQ(made.error().message(), "I/O error at " + (dir / "z").display() + ": Input/output error (os error 5)");
}

TEST(DirectoryTest, FileInTheWayIsAnError) {
  TempDir dir;
  write_file(dir / "x", "");
  auto made = create_private_dir_all(dir / "x" / "y");
  ASSERT_FALSE(made);
  // The error names x/y, the directory that could not be made under the file x.
  EXPECT_EQ(made.error().message(), "I/O error at " + (dir / "x" / "y").display() + ": Not a directory (os error 20)");
}

TEST(RemoveTest, RemovesFileAndAcceptsAbsence) {
  TempDir dir;
  write_file(dir / "f", "x");
  ASSERT_TRUE(remove_file_durable(dir / "f"));
  EXPECT_FALSE(exists(dir / "f"));
  ScopedWriteFault no_flush([](WriteStep step, const Path&) { return step == WriteStep::SyncDirectory ? EIO : 0; });
  // Removing a file that is already gone succeeds even though any directory flush here would fail
  // with EIO.
  EXPECT_TRUE(remove_file_durable(dir / "f"));
}

TEST(RemoveTest, FailedRemovalKeepsTheFile) {
  TempDir dir;
  write_file(dir / "f", "x");
  ScopedWriteFault failing([](WriteStep step, const Path&) { return step == WriteStep::Remove ? EIO : 0; });
  auto removed = remove_file_durable(dir / "f");
  ASSERT_FALSE(removed);
  // A failed unlink is reported at the file, and the file stays.
  EXPECT_EQ(removed.error().message(), "I/O error at " + (dir / "f").display() + ": Input/output error (os error 5)");
  EXPECT_TRUE(exists(dir / "f"));
}

TEST(RemoveTest, DirectoryIsNotRemoved) {
  TempDir dir;
  make_dir(dir / "d");
  auto removed = remove_file_durable(dir / "d");
  ASSERT_FALSE(removed);
  // Directories are refused with EISDIR rather than removed.
  EXPECT_EQ(removed.error().message(), "I/O error at " + (dir / "d").display() + ": Is a directory (os error 21)");
}

TEST(BareFileNameTest, FlushesTheCurrentDirectory) {
  TempDir dir;
  // A bare file name here resolves against dir.
  ScopedChdir cwd(dir.path());
  Path flushed;
  // flushed keeps the last SyncDirectory path from any of the calls below.
  ScopedWriteFault watch([&](WriteStep step, const Path& path) {
    if (step == WriteStep::SyncDirectory) flushed = path;
    return 0;
  });
  const cord::Bytes vault = bytes_of("v");
  // This call writes with mode 0666.
  ASSERT_TRUE(write_temporary_and_replace(Path("vault.cord"), vault, 0666));
  ASSERT_TRUE(sync_parent_directory(Path("vault.cord")));
  // The parent of a bare name is flushed as ".", not as an empty path.
  EXPECT_EQ(flushed, Path("."));
  EXPECT_EQ(read_file(dir / "vault.cord"), bytes_of("v"));
  EXPECT_TRUE(remove_file_durable(Path("vault.cord")));
  EXPECT_FALSE(exists(dir / "vault.cord"));
}

}  // namespace
}  // namespace morvik::store
