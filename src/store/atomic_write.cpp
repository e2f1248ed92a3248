#include "store/atomic_write.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "crypto/random.hpp"
#include "store/bounded_read.hpp"
#include "store/file_descriptor.hpp"
#include "store/workspace_paths.hpp"
#include "store/write_fault.hpp"

namespace morvik::store {

namespace {

// At most this many pieces go to the system in one call, within what every
// system takes (IOV_MAX is 1024 on Linux).
constexpr std::size_t kGatheredPieces = 1024;
// The bytes handed to the system between two requests to start writing them
// out: a large file goes to the disk while the rest of it is still being
// copied, rather than all of it waiting for the flush that follows.
constexpr std::size_t kWritebackBytes = std::size_t{4} << 20;

// Runs one system call of a write step unless the test seam fails the step
// first; returns 0 or the error number.
template <class Call>
int run_step(WriteStep step, const Path& path, Call&& call) {
  if (const int injected = injected_write_fault(step, path); injected != 0) return injected;
  return call() ? 0 : errno;
}

std::unexpected<StoreError> failure(const Path& path, int code) { return fail(io_error_at(path, IoError::from_errno(code))); }

void discard(const Path& path) {
  if (auto c_path = system_path(path)) ::unlink(*c_path);
}

bool is_directory(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory that holds entries named relative to `dir`: the current one
// for the empty path (the directory of a bare file name).
Path directory_to_open(const Path& dir) { return dir.empty() ? Path(".") : dir; }

IoResult<void> flush_directory(const Path& dir) {
  auto c_path = system_path(dir);
  if (!c_path) return fail(std::move(c_path.error()));
  FileDescriptor fd;
  const int code = run_step(WriteStep::SyncDirectory, dir, [&] {
    fd = FileDescriptor(::open(*c_path, O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
  });
  if (code != 0) return fail(IoError::from_errno(code));
  return {};
}

// A directory made here is flushed into its parent: otherwise a file made
// durable inside it could still vanish with the directory after a crash.
IoResult<void> made_durable(const Path& dir) {
  const auto parent = dir.parent();
  if (!parent) return {};
  return flush_directory(directory_to_open(*parent));
}

// Directory creation without a path for errors; the callers name the
// directory they were asked for.
IoResult<void> make_dirs(const Path& dir) {
  if (dir.empty()) return {};
  auto c_path = system_path(dir);
  if (!c_path) return fail(std::move(c_path.error()));
  if (::mkdir(*c_path, 0777) == 0) return made_durable(dir);
  int code = errno;
  if (code != ENOENT) {
    if (is_directory(*c_path)) return {};
    return fail(IoError::from_errno(code));
  }
  const auto parent = dir.parent();
  if (!parent) return fail(IoError::with_message(IoErrorKind::Other, "failed to create whole tree"));
  if (auto made = make_dirs(*parent); !made) return made;
  if (::mkdir(*c_path, 0777) == 0) return made_durable(dir);
  code = errno;
  if (is_directory(*c_path)) return {};
  return fail(IoError::from_errno(code));
}

// Asks the system to start writing `length` bytes at `offset` out to the
// disk, without waiting for them. Only a hint: the flush that follows still
// decides, so a failure here is ignored.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Writes `pieces` one after another in as few calls as the system takes
// them in, each of them starting the disk on what it wrote, then showing it
// to `written`; a call that writes less goes on from where it stopped.
bool write_all(int fd, std::span<const cord::ByteView> pieces, const WrittenBytes* written_bytes) {
  std::size_t next = 0;    // the first piece not yet written whole
  std::size_t offset = 0;  // what of it is written
  std::uint64_t written = 0;
  while (next < pieces.size()) {
    std::array<iovec, kGatheredPieces> gathered{};
    std::size_t count = 0;
    std::size_t room = kWritebackBytes;
    for (std::size_t i = next; i < pieces.size() && count < gathered.size() && room > 0; ++i) {
      const std::size_t skip = i == next ? offset : 0;
      const std::size_t length = std::min(pieces[i].size() - skip, room);
      if (length == 0) continue;
      gathered[count++] = iovec{const_cast<std::uint8_t*>(pieces[i].data() + skip), length};
      room -= length;
    }
    if (count == 0) return true;
    const ssize_t n = ::writev(fd, gathered.data(), static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A file that fits in one call is left whole to the flush.
    if (room == 0) start_writeback(fd, written, static_cast<std::uint64_t>(n));
    written += static_cast<std::uint64_t>(n);
    if (written_bytes != nullptr) {
      auto left = static_cast<std::size_t>(n);
      for (std::size_t i = 0; i < count && left > 0; ++i) {
        const std::size_t shown = std::min(gathered[i].iov_len, left);
        (*written_bytes)(cord::ByteView(static_cast<const std::uint8_t*>(gathered[i].iov_base), shown));
        left -= shown;
      }
    }
    for (auto left = static_cast<std::size_t>(n); next < pieces.size();) {
      const std::size_t rest = pieces[next].size() - offset;
      if (left < rest) {
        offset += left;
        break;
      }
      left -= rest;
      ++next;
      offset = 0;
    }
  }
  return true;
}

// Writes the pieces of a file in order. Each piece is a write step of its
// own, so that a write can fail part way, after the pieces before it; the
// system is still handed them together, as a file made of many small pieces
// (records added one at a time) would otherwise cost a call for each.
int write_pieces(int fd, const Path& path, std::span<const cord::ByteView> pieces, const WrittenBytes* written) {
  if (const WriteFaultHook* hook = installed_write_fault()) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (const int injected = (*hook)(WriteStep::WriteTemporary, path); injected != 0) {
        return write_all(fd, pieces.first(i), written) ? injected : errno;
      }
    }
  }
  return write_all(fd, pieces, written) ? 0 : errno;
}

}  // namespace

StoreResult<Path> temporary_path_for(const Path& path) {
  std::array<std::uint8_t, 16> random{};
  if (auto drawn = crypto::fill_random(random); !drawn) return failure(path, drawn.error().code);
  static_assert(kTemporaryDigits == 2 * std::tuple_size_v<decltype(random)>);
  return path.parent().value_or(Path()).join(temporary_name_prefix(path) + hex_hash(random));
}

std::string temporary_name_prefix(const Path& path) {
  const auto name = path.final_name();
  const bool usable = name && cord::is_valid_utf8(*name);
  return "." + std::string(usable ? *name : "morvik-write") + ".tmp.";
}

StoreResult<void> replace_file(const Path& temporary, const Path& target) {
  auto from = system_path(temporary);
  if (!from) return fail(io_error_at(target, std::move(from.error())));
  auto to = system_path(target);
  if (!to) {
    discard(temporary);
    return fail(io_error_at(target, std::move(to.error())));
  }
  const auto rename = [&] { return ::rename(*from, *to) == 0; };
  int code = run_step(WriteStep::Replace, target, rename);
  if (code == 0) return {};
  if (code == EEXIST) {
    code = ::unlink(*to) == 0 ? (rename() ? 0 : errno) : errno;
    if (code == 0) return {};
  }
  discard(temporary);
  return failure(target, code);
}

StoreResult<void> sync_parent_directory(const Path& path) {
  const auto parent = path.parent();
  if (!parent) return {};
  // A bare file name lives in the current directory, which must be flushed
  // like any other: the new content is already there.
  const Path flushed = directory_to_open(*parent);
  if (auto synced = flush_directory(flushed); !synced) return fail(io_error_at(flushed, std::move(synced.error())));
  return {};
}

StoreResult<void> create_dir_all(const Path& dir) {
  if (auto made = make_dirs(dir); !made) return fail(io_error_at(dir, std::move(made.error())));
  return {};
}

StoreResult<void> create_private_dir_all(const Path& dir) {
  if (auto made = create_dir_all(dir); !made) return made;
  // Through a descriptor of the directory itself: a symbolic link put in its
  // place is refused rather than followed to whatever it names.
  auto c_path = system_path(dir);
  if (!c_path) return fail(io_error_at(dir, std::move(c_path.error())));
  FileDescriptor fd;
  const int code = run_step(WriteStep::SetMode, dir, [&] {
    fd = FileDescriptor(::open(*c_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && ::fchmod(fd.get(), 0700) == 0;
  });
  if (code != 0) return failure(dir, code);
  return {};
}

StoreResult<void> remove_file_durable(const Path& path) {
  auto c_path = system_path(path);
  if (!c_path) return fail(io_error_at(path, std::move(c_path.error())));
  const int code = run_step(WriteStep::Remove, path, [&] { return ::unlink(*c_path) == 0; });
  if (code == ENOENT) return {};
  if (code != 0) return failure(path, code);
  return sync_parent_directory(path);
}

StoreResult<void> write_temporary_and_replace(const Path& target, Pieces bytes, mode_t mode, ModeRule rule,
                                              const WrittenBytes* written) {
  auto drawn = temporary_path_for(target);
  if (!drawn) return fail(std::move(drawn.error()));
  const Path& temporary = *drawn;
  auto c_path = system_path(temporary);
  if (!c_path) return fail(io_error_at(temporary, std::move(c_path.error())));

  FileDescriptor file;
  int code = run_step(WriteStep::CreateTemporary, temporary, [&] {
    file = FileDescriptor(::open(*c_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    return file.get() >= 0;
  });
  if (code != 0) return failure(temporary, code);
  // Held until the rename, and taken before a byte is written: a sweep of
  // stale temporaries tells this live write's file by it
  // (stale_temporaries.hpp).
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) code = errno;

  // The mode is set on the descriptor before the rename: by path afterwards
  // it would follow a symbolic link put at the target in between. The umask
  // may have narrowed the creation mode; the owner must keep read and write
  // access.
  if (code == 0 && rule == ModeRule::Exact) {
    code = run_step(WriteStep::SetMode, temporary, [&] { return ::fchmod(file.get(), mode) == 0; });
  }
  if (code == 0) code = write_pieces(file.get(), temporary, bytes.views(), written);
  if (code == 0) code = run_step(WriteStep::SyncTemporary, temporary, [&] { return ::fsync(file.get()) == 0; });
  if (code != 0) {
    file.reset();
    discard(temporary);
    return failure(temporary, code);
  }
  return replace_file(temporary, target);
}

StoreResult<void> write_private_atomic_inner(const Path& path, Pieces bytes, const WrittenBytes* written) {
  // Every private target the system names has a directory part.
  if (auto made = create_private_dir_all(path.parent().value_or(Path())); !made) return made;
  if (auto replaced = write_temporary_and_replace(path, bytes, 0600, ModeRule::Exact, written); !replaced) {
    return replaced;
  }
  return sync_parent_directory(path);
}

IoResult<bool> read_back(const Path& path, Pieces expected, std::uint64_t max, std::optional<FileStamp>* stamp) {
  if (const int injected = injected_write_fault(WriteStep::ReadBack, path); injected != 0) {
    return fail(IoError::from_errno(injected));
  }
  // Read before the file is opened, so that a change made while it is read
  // shows on its stamp.
  const std::optional<std::int64_t> clock = file_clock();
  FileStamp opened;
  auto holds = file_holds(path, expected, max, &opened);
  if (holds && stamp != nullptr) *stamp = clock ? settled_before(opened, *clock) : std::nullopt;
  return holds;
}

}  // namespace morvik::store
