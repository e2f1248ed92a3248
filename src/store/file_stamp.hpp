#pragma once

// Tells one version of a file from another without reading it: a file
// replaced, rewritten or touched since shows another stamp.

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "store/path.hpp"

namespace morvik::store {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// None when the path names nothing that can be looked at. A symbolic link is
// stamped as itself, never followed.
std::optional<FileStamp> file_stamp(const Path& path);
// The stamp of what `status` describes.
FileStamp stamp_of(const struct stat& status);

// The clock the system sets file times from, as it reads now; none when it
// cannot be read.
std::optional<std::int64_t> file_clock();
// `stamp`, taken of a file opened after the clock read `clock`, when its
// times lie before that reading: a change made to the file at any moment
// since, while it was being read included, shows later times. A file
// changed in that tick, or just before it, gives none: it could show the
// same stamp again after a change. This system's writers replace a file
// rather than change it in place, and a replacement shows another inode or
// later times.
std::optional<FileStamp> settled_before(const FileStamp& stamp, std::int64_t clock);

// What a path names, looked at without following a symbolic link: nothing,
// a regular file, or anything else (a failure to look included).
enum class FileKind : std::uint8_t { Absent, Regular, Other };
FileKind file_kind(const Path& path);

}  // namespace morvik::store
