#include "store/lock_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "store/lock.hpp"

namespace morvik::store {

namespace {

constexpr std::size_t kCounterCount = 3;
constexpr off_t kCountersSize = 8 * kCounterCount;
// Tickets in line at once, at most; ticket t holds the byte at
// kCountersSize + t % kSlots.
constexpr std::uint64_t kSlots = 1 << 16;

off_t slot_of(std::uint64_t ticket) { return kCountersSize + static_cast<off_t>(ticket % kSlots); }

// Sets (F_RDLCK, F_WRLCK) or clears (F_UNLCK) a byte-range lock of this
// open file description, without waiting; 0 or the error number.
int lock_range(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}

// The counters' own lock, held while they are read and changed.
class CountersLock {
 public:
  explicit CountersLock(int fd) : fd_(fd), code_(lock_range(fd, F_WRLCK, 0, kCountersSize)) {}
  ~CountersLock() {
    if (code_ == 0) lock_range(fd_, F_UNLCK, 0, kCountersSize);
  }
  CountersLock(const CountersLock&) = delete;
  CountersLock& operator=(const CountersLock&) = delete;
  bool held() const { return code_ == 0; }
  // Held by another process for the moment, rather than refused.
  bool busy() const { return code_ == EAGAIN || code_ == EACCES || code_ == EINTR; }

 private:
  int fd_;
  int code_;
};

Path queue_path(const Path& lock_path) {
  return lock_path.parent().value_or(Path()).join(std::string(lock_path.final_name().value_or("")) + ".queue");
}

}  // namespace

LockQueue::LockQueue(const Path& lock_path, bool exclusive) : path_(queue_path(lock_path)), exclusive_(exclusive) {
  open(false);
}

LockQueue::~LockQueue() { give_up(); }

void LockQueue::give_up() {
  if (state_ == State::InLine) lock_range(fd_.get(), F_UNLCK, slot_of(ticket_), 1);
  state_ = State::Unusable;
}

void LockQueue::open(bool create) {
  // Whatever keeps an existing queue file from being used counts as no line
  // until this process has to join one.
  auto opened = open_lock_file(path_, create ? LockFileCreation::Create : LockFileCreation::Existing);
  struct stat status {};
  if (!opened || ::fstat(opened->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    state_ = create ? State::Unusable : State::None;
    return;
  }
  fd_ = std::move(*opened);
  state_ = State::Drawing;
}

void LockQueue::join() {
  if (state_ == State::None) open(true);
}

bool LockQueue::take_turn() {
  switch (state_) {
    case State::None:
      return true;
    case State::Unusable:
      return false;
    case State::Drawing:
      if (!draw_ticket()) return false;
      break;
    case State::InLine:
      break;
  }
  if (!served_) {
    // Read without the counters' lock, which is only taken once the one
    // served has left: a torn read costs a look under the lock, or a turn
    // noticed a moment later.
    Counters counters;
    if (!read_counters(counters)) {
      give_up();
      return false;
    }
    if (!exclusive_ && ticket_ < counters.shared_until) return true;
    if (counters.serving < ticket_ && waiter_of(counters.serving)) return false;
    if (!claim_turn()) return false;
  }
  return !exclusive_ || !shared_waiters_let_in_remain();
}

bool LockQueue::draw_ticket() {
  const CountersLock guard(fd_.get());
  if (!guard.held()) {
    if (!guard.busy()) give_up();
    return false;
  }
  Counters counters;
  if (!read_counters(counters)) {
    give_up();
    return false;
  }
  // The byte of a ticket is taken before the ticket is handed out: a ticket
  // whose byte is free is one nobody waits with.
  if (counters.next - counters.serving == kSlots ||
      lock_range(fd_.get(), exclusive_ ? F_WRLCK : F_RDLCK, slot_of(counters.next), 1) != 0) {
    give_up();
    return false;
  }
  ticket_ = counters.next++;
  state_ = State::InLine;
  if (!write_counters(counters)) {
    give_up();
    return false;
  }
  return true;
}

bool LockQueue::claim_turn() {
  const CountersLock guard(fd_.get());
  if (!guard.held()) return false;
  Counters counters;
  if (!read_counters(counters)) return false;
  const Counters read = counters;
  // A line that no longer holds this ticket was reset: the turn is ours.
  if (ticket_ >= counters.serving && ticket_ < counters.next) {
    while (counters.serving < ticket_ && !waiter_of(counters.serving)) ++counters.serving;
  }
  const bool turn = counters.serving >= ticket_ || ticket_ >= counters.next;
  if (turn) counters.shared_until = counters.next;
  if ((counters.serving != read.serving || counters.shared_until != read.shared_until) && !write_counters(counters)) {
    return false;
  }
  if (!turn) return false;
  served_ = true;
  let_in_from_ = ticket_ + 1;
  let_in_until_ = counters.shared_until;
  return true;
}

bool LockQueue::shared_waiters_let_in_remain() {
  for (; let_in_from_ < let_in_until_; ++let_in_from_) {
    if (waiter_of(let_in_from_) == F_RDLCK) return true;
  }
  return false;
}

std::optional<short> LockQueue::waiter_of(std::uint64_t ticket) const {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = slot_of(ticket);
  range.l_len = 1;
  // A question the system cannot answer lets the line move on: whoever then
  // tries the lock too early only finds it taken.
  if (::fcntl(fd_.get(), F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK) return std::nullopt;
  return range.l_type;
}

bool LockQueue::read_counters(Counters& counters) const {
  std::array<unsigned char, kCountersSize> bytes{};
  ssize_t n = 0;
  do {
    n = ::pread(fd_.get(), bytes.data(), bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  // A new file is empty: every counter starts at 0.
  std::array<std::uint64_t, kCounterCount> values{};
  for (std::size_t i = 0; i < bytes.size(); ++i) values[i / 8] = values[i / 8] << 8 | bytes[i];
  counters = Counters{values[0], values[1], values[2]};
  // A file cut short, or written by something else.
  if (counters.serving > counters.next || counters.next - counters.serving > kSlots) {
    counters.serving = counters.next;
  }
  if (counters.shared_until > counters.next) counters.shared_until = counters.serving;
  return true;
}

bool LockQueue::write_counters(const Counters& counters) const {
  const std::array<std::uint64_t, kCounterCount> values{counters.next, counters.serving, counters.shared_until};
  std::array<unsigned char, kCountersSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<unsigned char>(values[i / 8] >> (8 * (7 - i % 8)));
  }
  ssize_t n = 0;
  do {
    n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  return n == kCountersSize;
}

}  // namespace morvik::store
