#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "store/file_descriptor.hpp"
#include "store/path.hpp"

namespace morvik::store {

// The line in which processes wait for one lock file, so that a process that
// releases the lock and takes it again at once goes behind those already
// waiting rather than ahead of them. Exclusive waiters are served first come
// first served; whenever a turn comes, every shared waiter then in line is
// let in before it (or with it, when the turn is a shared waiter's). A
// shared waiter thus waits for the exclusive holder and the exclusive waiter
// being served at most, and an exclusive waiter for those ahead of it, each
// with one batch of shared holders; shared waiters that come later cannot
// keep it out.
//
// The line lives in a file beside the lock file, named as the lock file
// with ".queue" appended, made by the first process of the lock file's owner
// that ever finds the lock taken and never removed. It holds three counters, 8 bytes each, big
// endian: the next ticket to hand out, the ticket being served, and the end
// of the shared waiters let in (those whose tickets are below it). A
// process draws a ticket and, as long as it stands in line, holds a
// byte-range lock of its open file description on the byte of its ticket,
// shared or exclusive as it waits to take the lock; the system drops it with
// the process. A ticket whose byte nobody holds is nobody's: the turn passes
// over it, whether its holder got the lock, gave up or died. The counters
// change only under a byte-range lock of their own, held for a few system
// calls, and whoever takes that lock puts them right first: counters no
// process of this system could have left start the line afresh, and the
// turn moves past every ticket nobody holds, so that a line full of the
// tickets of processes gone empties again. No state of the file outlasts
// the processes that made it; a line stays full only while the one served
// lives (stopped, say), and those who find it full go by the fixed schedule,
// asking for a ticket again at each attempt: they are back in line as soon
// as that one is gone, and not left to poll beside those in line.
//
// Only a regular file with one link, owned by the lock file's owner and
// opened without following a link, is stood in line in: a line must not
// write through a hard link, nor follow one made by someone else. A process
// that must wait and finds anything else at the queue's name (a directory
// with nothing in it, a FIFO, a link, a file of another owner or one it
// cannot open) replaces it with a fresh file, made under a temporary name
// beside it and renamed over it; one that may not write the directory, or
// does not own the lock file, goes by the fixed schedule and leaves the name
// as it is.
//
// Only the lock file decides who holds the lock; the line only orders
// attempts. A process that only polls the lock file takes the lock
// whenever it finds it free, and where there is no line to stand in (none
// yet, none usable, byte-range locks refused, the line full) a process is
// left to the fixed schedule of attempts alone, the first made at once.
class LockQueue {
 public:
  // The line of the lock file at `lock_path`, open as `lock_fd`, for a
  // process that waits to take the lock exclusive or shared; none when
  // nobody ever waited for that lock, or what stands at the queue's name
  // cannot be used.
  LockQueue(const Path& lock_path, int lock_fd, bool exclusive);
  LockQueue(const LockQueue&) = delete;
  LockQueue& operator=(const LockQueue&) = delete;
  // Leaves the line; the turn passes on if it was this process's.
  ~LockQueue();

  // Whether this process may try the lock now: its turn has come (it draws
  // a ticket first when it has none), or there is no line to stand in.
  bool take_turn();
  // Lines this process up, making the queue file, or replacing what cannot
  // be used at its name, when it may.
  void join();
  // Whether this process stands in line, or is about to draw its ticket.
  bool in_line() const { return state_ == State::Drawing || state_ == State::InLine; }

 private:
  // None: no usable queue file, or not yet joined. Drawing: the file is
  // open, the ticket not yet drawn (the counters were busy). Outside: the
  // line was full; a ticket is asked for again at every attempt, so that
  // the process stands in line again as soon as there is room. Unusable: no
  // line to stand in.
  enum class State : std::uint8_t { None, Drawing, InLine, Outside, Unusable };
  struct Counters {
    std::uint64_t next = 0;
    std::uint64_t serving = 0;
    std::uint64_t shared_until = 0;
    bool operator==(const Counters&) const = default;
  };

  // Opens the queue file if it is one to stand in line in, making it when
  // `create` and there is none.
  bool open(bool create);
  // Leaves the line for good: attempts go by the fixed schedule alone.
  void give_up();
  bool draw_ticket();
  // Under the counters' lock, read and put right: lets `change` change
  // them and writes back what it changed. False when the lock is busy (and
  // gives up when the file fails).
  template <class Change>
  bool change_counters(Change change);
  // Under the counters' lock: passes the turn on past those who left the
  // line and, when it has come to this ticket, lets in every shared waiter
  // then in line.
  bool claim_turn();
  // Under the counters' lock: starts afresh a line that no process of this
  // system could have left, and moves the turn past the tickets nobody
  // holds, up to this process's own.
  void put_right(Counters& counters) const;
  // The first ticket from `from` on, before `to`, whose byte another open
  // file description holds; `to` when there is none.
  std::uint64_t first_waiter(std::uint64_t from, std::uint64_t to) const;
  // Whether another open file description holds the byte of a ticket from
  // `from` on, before `to`.
  bool any_waiter(std::uint64_t from, std::uint64_t to) const;
  // Whether a shared waiter let in before this exclusive one still stands
  // in line, on its way to the lock.
  bool shared_waiters_let_in_remain();
  // How the waiter of `ticket` waits: F_RDLCK, F_WRLCK, or none when it no
  // longer stands in line.
  std::optional<short> waiter_of(std::uint64_t ticket) const;
  bool read_counters(Counters& counters) const;
  bool write_counters(const Counters& counters) const;

  Path path_;
  bool exclusive_;
  // The lock file's owner, who alone makes or replaces the queue file.
  std::optional<uid_t> owner_;
  FileDescriptor fd_;
  State state_ = State::None;
  std::uint64_t ticket_ = 0;
  // Once served: the shared waiters let in before this process, the
  // tickets from `let_in_from_` to `let_in_until_`, of which those before
  // `let_in_from_` have left the line.
  bool served_ = false;
  std::uint64_t let_in_from_ = 0;
  std::uint64_t let_in_until_ = 0;
};

}  // namespace morvik::store
