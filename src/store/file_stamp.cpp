/*
 * Builds file stamps (device, inode, size, and modification and change times in nanoseconds),
 * either from lstat of a path or from a stat already taken. It also reads the coarse realtime
 * clock in the same nanosecond scale and checks whether a stamp's times lie strictly before such a
 * reading. Path lookups use lstat, so a symbolic link is described as itself.
 */
#include "store/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "store/file_descriptor.hpp"

namespace morvik::store {
namespace {

// Seconds are scaled and the nanoseconds added; for example, {2 s, 500 ns} gives 2'000'000'500.
std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> file_stamp(const Path& path) {
  auto c_path = system_path(path);
  if (!c_path) return std::nullopt;
  struct stat status {};
  if (::lstat(*c_path, &status) != 0) return std::nullopt;
  return stamp_of(status);
}

FileStamp stamp_of(const struct stat& status) {
  return FileStamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim),
                   nanoseconds(status.st_ctim)};
}

std::optional<std::int64_t> file_clock() {
  // File times come from the coarse clock: one of its ticks may hold both a
  // stamp's times and a change after it.
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return std::nullopt;
  return nanoseconds(now);
}

std::optional<FileStamp> settled_before(const FileStamp& stamp, std::int64_t clock) {
  // Both comparisons are strict, so a time equal to the reading gives none. For example, with a
  // clock of 5'000, modified 4'000 and changed 5'000 gives none.
  if (stamp.modified_ns < clock && stamp.changed_ns < clock) return stamp;
  return std::nullopt;
}

FileKind file_kind(const Path& path) {
  auto c_path = system_path(path);
  if (!c_path) return FileKind::Other;
  struct stat status {};
  // Only ENOENT counts as Absent; any other failure, such as EACCES, gives Other.
  if (::lstat(*c_path, &status) != 0) return errno == ENOENT ? FileKind::Absent : FileKind::Other;
  return S_ISREG(status.st_mode) ? FileKind::Regular : FileKind::Other;
}

}  // namespace morvik::store
