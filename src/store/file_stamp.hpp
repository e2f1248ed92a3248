#pragma once

// Tells one version of a file from another without reading it: a file
// replaced, rewritten or touched since shows another stamp.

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

// What a path names, looked at without following a symbolic link: nothing,
// a regular file, or anything else (a failure to look included).
enum class FileKind : std::uint8_t { Absent, Regular, Other };
FileKind file_kind(const Path& path);

}  // namespace morvik::store
