#include "store/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "store/file_descriptor.hpp"

namespace morvik::store {
namespace {

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> file_stamp(const Path& path) {
  auto c_path = system_path(path);
  if (!c_path) return std::nullopt;
  struct stat status {};
  if (::lstat(*c_path, &status) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                   static_cast<std::uint64_t>(status.st_size), nanoseconds(status.st_mtim),
                   nanoseconds(status.st_ctim)};
}

FileKind file_kind(const Path& path) {
  auto c_path = system_path(path);
  if (!c_path) return FileKind::Other;
  struct stat status {};
  if (::lstat(*c_path, &status) != 0) return errno == ENOENT ? FileKind::Absent : FileKind::Other;
  return S_ISREG(status.st_mode) ? FileKind::Regular : FileKind::Other;
}

}  // namespace morvik::store
