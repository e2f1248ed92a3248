#include "store/lock_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "store/atomic_write.hpp"

namespace morvik::store {

namespace {

constexpr std::size_t kCounterCount = 3;
constexpr off_t kCountersSize = 8 * kCounterCount;
// Tickets in line at once, at most; ticket t holds the byte at
// kCountersSize + t % kSlots.
constexpr std::uint64_t kSlots = 1 << 16;
// Far beyond what any line draws (a million tickets a second for a hundred
// thousand years), and far from where the counters would wrap.
constexpr std::uint64_t kTicketLimit = std::uint64_t{1} << 62;

// Whether the counters are ones this system could have left: tickets handed
// out in order, no more in line than there are slots.
bool in_order(std::uint64_t next, std::uint64_t serving, std::uint64_t shared_until) {
  return next <= kTicketLimit && serving <= next && next - serving <= kSlots && shared_until <= next;
}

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

// Whether a byte-range lock was refused because another holds the range for
// the moment, rather than because the system refuses such locks.
bool busy(int code) { return code == EAGAIN || code == EACCES || code == EINTR; }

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
  bool busy() const { return store::busy(code_); }

 private:
  int fd_;
  int code_;
};

Path queue_path(const Path& lock_path) {
  return lock_path.parent().value_or(Path()).join(std::string(lock_path.final_name().value_or("")) + ".queue");
}

std::optional<uid_t> owner_of(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return status.st_uid;
}

}  // namespace

LockQueue::LockQueue(const Path& lock_path, int lock_fd, bool exclusive)
    : path_(queue_path(lock_path)), exclusive_(exclusive), owner_(owner_of(lock_fd)) {
  // Until this process has to join a line, whatever keeps an existing queue
  // file from being used counts as no line.
  open(false);
}

LockQueue::~LockQueue() { give_up(); }

void LockQueue::give_up() {
  if (state_ == State::InLine) lock_range(fd_.get(), F_UNLCK, slot_of(ticket_), 1);
  state_ = State::Unusable;
}

bool LockQueue::open(bool create) {
  auto c_path = system_path(path_);
  if (!owner_ || !c_path) return false;
  // O_NONBLOCK: a FIFO or a device at the name must not hold the process up
  // before fstat refuses it.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
  int raw = -1;
  do {
    raw = ::open(*c_path, flags, 0600);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return false;
  FileDescriptor fd(raw);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      status.st_uid != *owner_) {
    return false;
  }
  fd_ = std::move(fd);
  state_ = State::Drawing;
  return true;
}

void LockQueue::join() {
  if (state_ != State::None) return;
  // Only the lock file's owner makes a queue file another would stand in.
  const bool owns = owner_ && ::geteuid() == *owner_;
  if (open(owns)) return;
  if (owns) {
    // rename puts no file over a directory: an empty one is taken away
    // first, while one that holds anything is someone's and stays.
    if (auto c_path = system_path(path_)) ::rmdir(*c_path);
    if (write_temporary_and_replace(path_, Pieces(), 0600, ModeRule::Exact) && open(false)) return;
  }
  state_ = State::Unusable;
}

bool LockQueue::take_turn() {
  if ((state_ == State::Drawing || state_ == State::Outside) && !draw_ticket()) return state_ != State::Drawing;
  if (state_ != State::InLine) return true;
  if (!served_) {
    // Read without the counters' lock, which is only taken once the one
    // served has left: a torn read costs a look under the lock, or a turn
    // noticed a moment later. Counters out of order are put right there.
    Counters counters;
    if (!read_counters(counters)) {
      give_up();
      return true;
    }
    const bool placed = in_order(counters.next, counters.serving, counters.shared_until) &&
                        counters.serving <= ticket_ && ticket_ < counters.next;
    if (placed && !exclusive_ && ticket_ < counters.shared_until) return true;
    if (placed && counters.serving < ticket_ && waiter_of(counters.serving)) return false;
    if (!claim_turn()) return state_ != State::InLine;
  }
  return !exclusive_ || !shared_waiters_let_in_remain();
}

template <class Change>
bool LockQueue::change_counters(Change change) {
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
  const Counters read = counters;
  put_right(counters);
  change(counters);
  if (counters != read && !write_counters(counters)) {
    give_up();
    return false;
  }
  return true;
}

bool LockQueue::draw_ticket() {
  int code = EAGAIN;
  const bool updated = change_counters([&](Counters& counters) {
    // The byte of a ticket is taken before the ticket is handed out: a
    // ticket whose byte is free is one nobody waits with. A byte held
    // already is a waiter's that the counters no longer account for (they
    // were started afresh under it): its ticket is left in line before this
    // one.
    while (busy(code) && counters.next - counters.serving < kSlots) {
      code = lock_range(fd_.get(), exclusive_ ? F_WRLCK : F_RDLCK, slot_of(counters.next), 1);
      if (busy(code)) ++counters.next;
    }
    if (code == 0) {
      ticket_ = counters.next++;
      state_ = State::InLine;
    }
  });
  if (!updated) return false;
  if (code == 0) return true;
  // A line full behind a live waiter has room again once that one leaves;
  // byte-range locks refused stay refused.
  if (busy(code)) {
    state_ = State::Outside;
  } else {
    give_up();
  }
  return false;
}

bool LockQueue::claim_turn() {
  bool turn = false;
  std::uint64_t shared_until = 0;
  const bool updated = change_counters([&](Counters& counters) {
    // A line that no longer holds this ticket was started afresh: the turn
    // is ours.
    turn = counters.serving >= ticket_ || ticket_ >= counters.next;
    if (turn) counters.shared_until = counters.next;
    shared_until = counters.shared_until;
  });
  if (!updated || !turn) return false;
  served_ = true;
  let_in_from_ = ticket_ + 1;
  let_in_until_ = shared_until;
  return true;
}

void LockQueue::put_right(Counters& counters) const {
  // A file cut short, or written by something else.
  if (!in_order(counters.next, counters.serving, counters.shared_until)) {
    const std::uint64_t start = counters.next <= kTicketLimit ? counters.next : 0;
    counters = Counters{start, start, start};
  }
  const bool mine = state_ == State::InLine && ticket_ >= counters.serving && ticket_ < counters.next;
  counters.serving = first_waiter(counters.serving, mine ? ticket_ : counters.next);
}

std::uint64_t LockQueue::first_waiter(std::uint64_t from, std::uint64_t to) const {
  // Halves a range that holds the first waiter, as long as it holds more
  // than one ticket: a line full of tickets left behind takes a few looks,
  // not one a ticket.
  if (!any_waiter(from, to)) return to;
  while (to - from > 1) {
    const std::uint64_t middle = from + (to - from) / 2;
    if (any_waiter(from, middle)) {
      to = middle;
    } else {
      from = middle;
    }
  }
  return from;
}

bool LockQueue::any_waiter(std::uint64_t from, std::uint64_t to) const {
  // The bytes of the tickets from `from` on, wrapping around the slots at
  // most once.
  const std::uint64_t count = to - from;
  const std::uint64_t before_wrap = std::min(count, kSlots - from % kSlots);
  const auto held = [this](off_t start, std::uint64_t length) {
    if (length == 0) return false;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = static_cast<off_t>(length);
    // A question the system cannot answer lets the line move on: whoever
    // then tries the lock too early only finds it taken.
    return ::fcntl(fd_.get(), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  };
  return from < to && (held(slot_of(from), before_wrap) || held(kCountersSize, count - before_wrap));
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
