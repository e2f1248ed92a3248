#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "store/atomic_write.hpp"
#include "store/bounded_read.hpp"
#include "store/file_stamp.hpp"
#include "support/store/fixtures.hpp"

namespace morvik::store {
namespace {

using namespace testing;

std::int64_t coarse_now_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void set_modified(const Path& path, std::int64_t modified_ns) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {modified_ns / 1'000'000'000, modified_ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.bytes().c_str(), times, 0), 0);
}

// A write's read-back hands back the stamp of the file it read only when it
// settles before the clock as it read before the file was opened: a file
// whose times the clock has not passed by then could change again without
// showing it.
TEST(FileStampTest, AReadBackHandsBackOnlyAStampThatSettledBeforeItBegan) {
  TempDir dir;
  const Path file = dir / "f";
  write_file(file, "hello");
  const cord::Bytes hello{'h', 'e', 'l', 'l', 'o'};
  set_modified(file, coarse_now_ns() - 1'000'000'000);
  while (coarse_now_ns() <= file_stamp(file)->changed_ns) ::usleep(1'000);
  std::optional<FileStamp> stamp;
  ASSERT_TRUE(read_back(file, hello, 5, &stamp).value());
  EXPECT_EQ(stamp, file_stamp(file));

  set_modified(file, coarse_now_ns() + 3'600'000'000'000);
  ASSERT_TRUE(read_back(file, hello, 5, &stamp).value());
  EXPECT_EQ(stamp, std::nullopt);
}

// Against a reading of the clock taken before the file was opened, a stamp
// counts only when both its times lie before that reading: a file changed
// in the reading's tick, or later, could have changed while it was read.
TEST(FileStampTest, AStampSettlesBeforeAClockReadingOnlyWhenItsTimesLieBeforeIt) {
  const std::int64_t clock = file_clock().value();
  EXPECT_LE(clock, coarse_now_ns());
  const FileStamp before{1, 2, 3, clock - 1, clock - 1};
  EXPECT_EQ(settled_before(before, clock), before);
  for (const FileStamp& stamp : {FileStamp{1, 2, 3, clock, clock - 1}, FileStamp{1, 2, 3, clock - 1, clock},
                                 FileStamp{1, 2, 3, clock + 1, clock + 1}}) {
    EXPECT_EQ(settled_before(stamp, clock), std::nullopt);
  }
}

// The stamp a read or a comparison hands back is the file's own; a file
// replaced or changed in place shows another.
TEST(FileStampTest, ReadsHandBackTheStampOfTheFileTheyRead) {
  TempDir dir;
  const Path file = dir / "f";
  write_file(file, "hello");
  FileStamp read{}, compared{};
  ASSERT_TRUE(read_file_bounded(file, 5, 0, &read));
  ASSERT_TRUE(file_holds(file, cord::ByteView(reinterpret_cast<const std::uint8_t*>("hello"), 5), 5, &compared));
  EXPECT_EQ(file_stamp(file), read);
  EXPECT_EQ(compared, read);

  write_file(dir / "g", "hallo");
  ASSERT_EQ(::rename((dir / "g").bytes().c_str(), file.bytes().c_str()), 0);
  EXPECT_NE(file_stamp(file), read);

  const FileStamp replaced = *file_stamp(file);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.bytes().c_str(), times, 0), 0);
  EXPECT_NE(file_stamp(file), replaced);
}

TEST(FileStampTest, AKindIsTakenWithoutFollowingALink) {
  TempDir dir;
  EXPECT_EQ(file_kind(dir / "absent"), FileKind::Absent);
  write_file(dir / "file", "x");
  EXPECT_EQ(file_kind(dir / "file"), FileKind::Regular);
  EXPECT_EQ(file_kind(dir.path()), FileKind::Other);
  ASSERT_EQ(::symlink((dir / "file").bytes().c_str(), (dir / "link").bytes().c_str()), 0);
  EXPECT_EQ(file_kind(dir / "link"), FileKind::Other);
  EXPECT_EQ(file_kind(dir / "file" / "below"), FileKind::Other);
}

}  // namespace
}  // namespace morvik::store
