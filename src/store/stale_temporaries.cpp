/*
 * Lists the directory of a target file and picks the entries whose names are the target's
 * temporary prefix followed by exactly kTemporaryDigits lowercase hex digits, then unlinks them.
 * With the writers' lock held, any such name that is a regular file qualifies. Without it, only a
 * non-empty regular file whose exclusive flock is granted without waiting qualifies. Names are
 * collected first and removed only after the listing ends, so the directory does not change while
 * readdir walks it.
 */
#include "store/stale_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "store/atomic_write.hpp"
#include "store/file_descriptor.hpp"

namespace morvik::store {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  // The length is checked first, so the part after the prefix is exactly kTemporaryDigits
  // characters. An uppercase hex digit or any other character rejects the name.
  if (name.size() != prefix.size() + kTemporaryDigits || !name.starts_with(prefix)) return false;
  return std::ranges::all_of(name.substr(prefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_regular_file(int dir_fd, const char* name) {
  struct stat status {};
  // With AT_SYMLINK_NOFOLLOW, a symlink with a matching name is judged as a link, not as its
  // target, and is never counted as regular.
  return ::fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// A regular file that holds bytes and whose flock can be taken at once: no
// live writer holds it (see the header).
bool is_abandoned(int dir_fd, const char* name) {
  // O_NONBLOCK: a FIFO put in its place must not keep the open waiting.
  const FileDescriptor fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  // The checks short-circuit in order, so flock is tried only on an open, non-empty, regular file.
  return fd.get() >= 0 && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
         ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

void remove_stale_temporaries(const Path& target, WriterLock lock) {
  const std::string prefix = temporary_name_prefix(target);
  // A target with no parent, such as a bare file name, is looked for in the current directory.
  Path dir = target.parent().value_or(Path());
  if (dir.empty()) dir = Path(".");
  auto c_dir = system_path(dir);
  // Failing to convert the path or to open the directory ends quietly, since removal is best
  // effort.
  if (!c_dir) return;
  const std::unique_ptr<DIR, CloseDir> listing(::opendir(*c_dir));
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_temporary_name(entry->d_name, prefix)) continue;
    if (lock == WriterLock::Held ? is_regular_file(dir_fd, entry->d_name) : is_abandoned(dir_fd, entry->d_name)) {
      stale.emplace_back(entry->d_name);
    }
  }
  // Unlink failures are ignored, and such a file is met again on the next call.
  for (const std::string& name : stale) ::unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace morvik::store
