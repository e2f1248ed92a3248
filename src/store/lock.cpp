#include "store/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "store/atomic_write.hpp"
#include "store/lock_queue.hpp"

namespace morvik::store {

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

AdvisoryLock::~AdvisoryLock() { release(); }

void AdvisoryLock::release() {
  if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a process standing in a lock's line looks whether its turn has
// come, and then tries the lock: short beside the time a write holds it, so
// that a lock released is taken again almost at once.
constexpr std::chrono::milliseconds kQueuedInterval{2};

void sleep_until(Clock::time_point when) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count();
  if (nanos <= 0) return;
  timespec remaining{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// One attempt without blocking; errno tells why it failed. `only_if_free`
// takes a shared lock only when nobody holds the lock at all, not beside
// other shared holders: the flock is taken exclusive, then made shared.
bool take_lock(int fd, bool exclusive, bool only_if_free) {
  if (exclusive || !only_if_free) return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

// Opens a lock file for reading and writing, creating it empty, mode 0600
// before the umask, when it is absent.
IoResult<FileDescriptor> open_lock_file(const Path& path) {
  auto c_path = system_path(path);
  if (!c_path) return fail(std::move(c_path.error()));
  // O_NOFOLLOW: a symbolic link planted at the lock file's name must not make
  // us create a file wherever it points.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_CREAT;
  int raw = -1;
  do {
    raw = ::open(*c_path, flags, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(IoError::from_errno(errno));
  return FileDescriptor(raw);
}

}  // namespace

StoreResult<AdvisoryLock> acquire_advisory_lock(const Path& path, bool exclusive, bool private_parent,
                                                LockRetry retry) {
  const Path parent = path.parent().value_or(Path());
  auto made = private_parent ? create_private_dir_all(parent) : create_dir_all(parent);
  if (!made) return fail(std::move(made.error()));
  auto opened = open_lock_file(path);
  if (!opened) return fail(io_error_at(path, std::move(opened.error())));
  FileDescriptor fd = std::move(*opened);

  const auto start = Clock::now();
  const auto deadline = start + retry.limit;
  std::optional<LockQueue> queue;
  if (retry.queueing == Queueing::Queued) queue.emplace(path, fd.get(), exclusive);
  // The attempts of the fixed schedule are made whether or not it is this
  // process's turn, so that the lock is never missed for longer than an
  // interval even when the one served stops; but out of turn (only one who
  // stands in line can be) a process takes the lock only when nobody holds
  // it, and its first attempt is left to those already in line, to whom a
  // lock just released goes.
  auto scheduled = start;
  for (bool first = true;; first = false) {
    const auto now = Clock::now();
    const bool due = now >= scheduled;
    const bool turn = !queue || queue->take_turn();
    if (turn || (due && (!first || now >= deadline))) {
      if (take_lock(fd.get(), exclusive, !turn)) return AdvisoryLock(std::move(fd));
      if (errno != EWOULDBLOCK && errno != EINTR) return fail(io_error_at(path, IoError::from_errno(errno)));
    }
    if (due) {
      if (now >= deadline) return fail(StoreError{StoreError::WorkspaceLocked{path}});
      scheduled = now + retry.interval;
      if (retry.last_sleep == LastSleep::UntilLimit) scheduled = std::min(scheduled, deadline);
    }
    if (queue) queue->join();
    sleep_until(queue && queue->in_line() ? std::min(scheduled, now + kQueuedInterval) : scheduled);
  }
}

}  // namespace morvik::store
