#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "store/lock.hpp"
#include "store/state_locks.hpp"
#include "support/store/fixtures.hpp"
#include "support/store/state_workspace.hpp"
#include "support/store/lock_holder.hpp"

namespace morvik::store {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr LockRetry kShortRetry{10ms, 300ms};

std::function<bool()> take(const Path& path, bool exclusive) {
  return [path, exclusive] {
    // The child keeps its lock alive until it exits.
    static std::optional<AdvisoryLock> held;
    auto lock = acquire_advisory_lock(path, exclusive, false, LockRetry{10ms, 0ms});
    if (!lock) return false;
    held.emplace(std::move(*lock));
    return true;
  };
}

TEST(AdvisoryLockTest, HeldLockMakesTheOtherSideWaitAndFail) {
  TempDir dir;
  const Path path = dir / "x.lock";
  LockHolder holder(take(path, true));
  ASSERT_TRUE(holder.holding());
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    const auto start = Clock::now();
    auto lock = acquire_advisory_lock(path, exclusive, false, kShortRetry);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "workspace lock is already held at " + path.display());
    EXPECT_GE(waited, kShortRetry.limit);
    EXPECT_LT(waited, kShortRetry.limit + 2s);
  }
}

TEST(AdvisoryLockTest, SharedLocksCoexistAndKeepExclusiveOut) {
  TempDir dir;
  const Path path = dir / "x.lock";
  LockHolder first(take(path, false));
  LockHolder second(take(path, false));
  ASSERT_TRUE(first.holding());
  ASSERT_TRUE(second.holding());
  EXPECT_TRUE(acquire_advisory_lock(path, false, false, LockRetry{10ms, 0ms}));
  EXPECT_FALSE(acquire_advisory_lock(path, true, false, kShortRetry));
  first.release();
  EXPECT_FALSE(acquire_advisory_lock(path, true, false, kShortRetry));
  second.release();
  EXPECT_TRUE(acquire_advisory_lock(path, true, false, kShortRetry));
}

TEST(AdvisoryLockTest, LockReleasedDuringTheWaitIsTaken) {
  TempDir dir;
  const Path path = dir / "x.lock";
  LockHolder holder(take(path, true), 300);
  ASSERT_TRUE(holder.holding());
  const auto start = Clock::now();
  auto lock = acquire_advisory_lock(path, true, false, LockRetry{100ms, 10s});
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 5s);
}

// The store's locks make their last attempt at the limit; the keychain's lock
// sleeps whole intervals and gives up at the first attempt past the limit.
TEST(AdvisoryLockTest, LastSleepEndsAtTheLimitOrLastsTheWholeInterval) {
  TempDir dir;
  const Path path = dir / "x.lock";
  auto held = acquire_advisory_lock(path, true, false);
  ASSERT_TRUE(held);
  constexpr auto interval = 400ms;
  for (LastSleep last_sleep : {LastSleep::UntilLimit, LastSleep::WholeInterval}) {
    SCOPED_TRACE(static_cast<int>(last_sleep));
    const auto start = Clock::now();
    EXPECT_FALSE(acquire_advisory_lock(path, true, false, LockRetry{interval, 1ms, last_sleep}));
    const auto waited = Clock::now() - start;
    if (last_sleep == LastSleep::WholeInterval) {
      EXPECT_GE(waited, interval);
    } else {
      EXPECT_LT(waited, interval);
    }
  }
}

TEST(AdvisoryLockTest, SecondAcquisitionInOneProcessCompetesAndDropReleases) {
  TempDir dir;
  const Path path = dir / "x.lock";
  {
    auto held = acquire_advisory_lock(path, true, false);
    ASSERT_TRUE(held);
    EXPECT_FALSE(acquire_advisory_lock(path, false, false, LockRetry{10ms, 50ms}));
  }
  EXPECT_TRUE(acquire_advisory_lock(path, true, false, LockRetry{10ms, 0ms}));
}

TEST(AdvisoryLockTest, LockFileIsCreatedEmptyPrivateAndStays) {
  TempDir dir;
  ScopedUmask umask(0);
  const Path path = dir / "sub" / "x.lock";
  { ASSERT_TRUE(acquire_advisory_lock(path, true, true)); }
  EXPECT_EQ(mode_of(dir / "sub"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(read_file(path).empty());
}

TEST(AdvisoryLockTest, LinkAtTheLockFileIsNotFollowed) {
  TempDir dir;
  make_symlink((dir / "planted").bytes(), dir / "x.lock");
  auto lock = acquire_advisory_lock(dir / "x.lock", true, false);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(),
            "I/O error at " + (dir / "x.lock").display() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(exists(dir / "planted"));
}

TEST(AdvisoryLockTest, DirectoryOrFifoAtTheLockFile) {
  TempDir dir;
  make_dir(dir / "d.lock");
  auto directory = acquire_advisory_lock(dir / "d.lock", true, false);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "I/O error at " + (dir / "d.lock").display() + ": Is a directory (os error 21)");
  // Opened for reading and writing, a FIFO does not wait for a peer.
  make_fifo(dir / "f.lock");
  auto fifo = acquire_advisory_lock(dir / "f.lock", true, false, kShortRetry);
  EXPECT_TRUE(fifo) << fifo.error().message();
}

// Processes waiting for one lock stand in line in a file beside the lock
// file; these tests watch the order in which they get the lock.
class LockLineTest : public ::testing::Test {
 protected:
  ~LockLineTest() override {
    for (pid_t child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }

  // Appends `name` to the order the lock was taken in.
  void took(const std::string& name) const {
    const int fd = ::open(order_.bytes().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string line = name + " ";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  std::string order() const {
    if (!exists(order_)) return "";
    const cord::Bytes bytes = read_file(order_);
    return std::string(bytes.begin(), bytes.end());
  }

  // A child that waits for the lock, notes that it took it, holds it for
  // `hold` and exits: 0 when it took it. Returns once it stands in line.
  pid_t waiter(const std::string& name, bool exclusive, std::chrono::milliseconds hold = 0ms,
               LockRetry retry = {}) {
    const std::uint64_t drawn = tickets_drawn();
    const pid_t child = ::fork();
    if (child == 0) {
      auto lock = acquire_advisory_lock(path_, exclusive, false, retry);
      if (lock) took(name);
      std::this_thread::sleep_for(hold);
      ::_exit(lock ? 0 : 1);
    }
    children_.push_back(child);
    const auto deadline = Clock::now() + 10s;
    while (tickets_drawn() == drawn && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_NE(tickets_drawn(), drawn) << name << " never stood in line";
    return child;
  }

  // The exit code of a child.
  int exit_code(pid_t child) {
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    std::erase(children_, child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // How many tickets the line has handed out: the queue file begins with
  // that count, 8 bytes big endian. None while no queue file stands in line.
  std::uint64_t tickets_drawn() const { return counters()[0]; }

  // The line's counters: the next ticket, the one served and the end of the
  // shared waiters let in; zeros for anything but a regular file with one
  // link (which nobody stands in line in).
  std::array<std::uint64_t, 3> counters() const {
    struct stat status {};
    if (::lstat(queue_.bytes().c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) return {};
    const cord::Bytes bytes = read_file(queue_);
    std::array<std::uint64_t, 3> values{};
    for (std::size_t i = 0; i < 24 && i < bytes.size(); ++i) values[i / 8] = values[i / 8] << 8 | bytes[i];
    return values;
  }
  void write_counters(std::uint64_t next, std::uint64_t serving, std::uint64_t shared_until) const {
    cord::Bytes bytes;
    for (std::uint64_t value : {next, serving, shared_until}) {
      for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    const int fd = ::open(queue_.bytes().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // Whether the line orders the lock: one who releases it and takes it
  // again at once goes behind a process waiting, and the counters are left
  // as a line with nobody in it. Where there is no line, the one taking it
  // again wins.
  void expect_the_line_to_order_the_lock() {
    std::filesystem::remove(order_.bytes());
    std::optional<AdvisoryLock> held(acquire_advisory_lock(path_, true, false).value());
    const pid_t other = waiter("other", true);
    held.reset();
    ASSERT_TRUE(acquire_advisory_lock(path_, true, false));
    took("again");
    EXPECT_EQ(order(), "other again ");
    EXPECT_EQ(exit_code(other), 0);
    const auto [next, serving, shared_until] = counters();
    EXPECT_LE(serving, next);
    EXPECT_LE(next - serving, 2u);
  }

  // Whether a process finds the lock, free, at its first attempt: between
  // attempts it would wait an hour (a watchdog ends it well before).
  bool taken_at_once(bool exclusive) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(60);
      _exit(acquire_advisory_lock(path_, exclusive, false, LockRetry{1h, 1h}) ? 0 : 1);
    }
    children_.push_back(child);
    return exit_code(child) == 0;
  }

  TempDir dir_;
  const Path path_ = dir_ / "x.lock";
  const Path queue_ = dir_ / "x.lock.queue";
  const Path order_ = dir_ / "order";
  std::vector<pid_t> children_;
};

// The starvation a busy writer caused: releasing the lock and taking it
// again at once no longer wins over a process already waiting.
TEST_F(LockLineTest, TakingTheLockAgainGoesBehindTheOneWaiting) {
  ScopedUmask umask(0);
  expect_the_line_to_order_the_lock();
  EXPECT_EQ(mode_of(queue_), 0600u);
  EXPECT_TRUE(read_file(path_).empty());
}

// Exclusive waiters are served in turn; the shared waiters in line when a
// turn comes go first, beside each other, even those that came after the
// exclusive one.
TEST_F(LockLineTest, SharedWaitersGoBeforeTheNextExclusiveTurn) {
  std::optional<AdvisoryLock> held(acquire_advisory_lock(path_, true, false).value());
  const std::vector<pid_t> children = {
      waiter("first", true, 300ms), waiter("second", true), waiter("reader", false, 300ms),
      waiter("reader-too", false, 300ms)};
  held.reset();
  for (pid_t child : children) EXPECT_EQ(exit_code(child), 0);
  const std::string taken = order();
  EXPECT_TRUE(taken == "first reader reader-too second " || taken == "first reader-too reader second ") << taken;
}

// A shared request waits behind an exclusive waiter even while the lock is
// only held shared: otherwise readers taking turns would keep it out.
TEST_F(LockLineTest, SharedRequestWaitsBehindAnExclusiveWaiter) {
  std::optional<AdvisoryLock> shared(acquire_advisory_lock(path_, false, false).value());
  const pid_t writer = waiter("writer", true);
  // Until the writer's turn has come, which lets in the shared waiters then
  // in line: a request that drew its ticket before would rightly go first.
  const auto deadline = Clock::now() + 10s;
  while (counters()[2] != tickets_drawn() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  auto late = acquire_advisory_lock(path_, false, false, kShortRetry);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "workspace lock is already held at " + path_.display());
  shared.reset();
  EXPECT_EQ(exit_code(writer), 0);
  EXPECT_EQ(order(), "writer ");
}

// One who leaves the line without the lock does not hold up those behind:
// a waiter killed is passed over at once; one stopped while its turn has
// come keeps its turn, but the others still take the lock, free, on their
// fixed schedule.
TEST_F(LockLineTest, AWaiterKilledOrStoppedInLineHoldsNobodyUp) {
  for (int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(signal);
    std::optional<AdvisoryLock> held(acquire_advisory_lock(path_, true, false).value());
    const pid_t gone = waiter("gone", true);
    const pid_t next = waiter("next", true, 0ms, LockRetry{100ms, 5s});
    ASSERT_EQ(::kill(gone, signal), 0);
    held.reset();
    EXPECT_EQ(exit_code(next), 0);
    ::kill(gone, SIGKILL);
    exit_code(gone);
  }
  EXPECT_EQ(order(), "next next ");
}

// Whatever state the line was left in, by processes gone or by anyone who
// wrote the file, the next process that looks puts it right.
TEST_F(LockLineTest, ALineLeftInAnyStateIsPutRight) {
  constexpr std::uint64_t kSlots = 1 << 16;
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a full line of tickets nobody holds", [&] { write_counters(kSlots, 0, 1); }},
      {"a full line further on", [&] { write_counters(5 * kSlots + 7, 4 * kSlots + 7, 4 * kSlots + 9); }},
      {"far-apart counters", [&] { write_counters(1'000'000, 1'000'000 - 60'000, 999'999); }},
      {"counters out of order", [&] { write_file(queue_, std::string(24, '\xff')); }},
      {"counters about to wrap", [&] { write_counters(kMax, kMax - 3, kMax - 1); }},
      {"the turn ahead of the tickets", [&] { write_counters(10, 20, 5); }},
      {"a file cut short", [&] { write_file(queue_, "abc"); }},
      {"garbage", [&] { write_file(queue_, "not a line of waiters but some text of forty bytes or more"); }},
  };
  for (const auto& [name, lay_out] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(queue_.bytes());
    write_file(queue_, "");
    ::chmod(queue_.bytes().c_str(), 0600);
    lay_out();
    expect_the_line_to_order_the_lock();
  }
}

// The state a stopped process left: everyone else drew tickets behind it
// until the line was full. While it lives the line stays full, a free lock
// is still taken at once, and one who must wait goes by the fixed schedule;
// once it is killed that one is back in line at its next attempt.
TEST_F(LockLineTest, AStoppedHeadKeepsAFullLineOnlyUntilItIsKilled) {
  std::optional<AdvisoryLock> held(acquire_advisory_lock(path_, true, false).value());
  const pid_t head = waiter("head", true);
  ASSERT_EQ(::kill(head, SIGSTOP), 0);
  const auto [next, serving, shared_until] = counters();
  write_counters(serving + (1 << 16), serving, next);
  held.reset();
  EXPECT_TRUE(taken_at_once(true));
  EXPECT_TRUE(taken_at_once(false));
  EXPECT_EQ(counters()[1], serving);

  held.emplace(acquire_advisory_lock(path_, true, false).value());
  const pid_t outside = ::fork();
  if (outside == 0) {
    auto lock = acquire_advisory_lock(path_, true, false);
    if (lock) took("outside");
    ::_exit(lock ? 0 : 1);
  }
  children_.push_back(outside);
  // Long enough for it to find the lock taken and the line full.
  std::this_thread::sleep_for(300ms);
  const std::uint64_t drawn = tickets_drawn();
  ASSERT_EQ(::kill(head, SIGKILL), 0);
  exit_code(head);
  const auto deadline = Clock::now() + 10s;
  while (tickets_drawn() == drawn && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_NE(tickets_drawn(), drawn) << "nobody stood in line again";
  held.reset();
  ASSERT_TRUE(acquire_advisory_lock(path_, true, false));
  took("again");
  EXPECT_EQ(order(), "outside again ");
  EXPECT_EQ(exit_code(outside), 0);
}

// A process that must wait and finds at the queue's name anything it may
// not stand in line in puts a fresh queue file there, without touching what
// stood there, and the line orders the lock from then on.
TEST_F(LockLineTest, WhatCannotBeStoodInLineInIsReplacedOnceAProcessWaits) {
  const Path kept = dir_ / "kept";
  const Path planted = dir_ / "planted";
  const std::string kept_bytes = "bytes that are not the line's";
  struct Case {
    std::string name;
    std::function<void()> lay_out;
  };
  const std::vector<Case> cases = {
      {"a hard link", [&] { ASSERT_EQ(::link(kept.bytes().c_str(), queue_.bytes().c_str()), 0); }},
      {"a symbolic link", [&] { make_symlink(planted.bytes(), queue_); }},
      {"a symbolic link to a line", [&] { make_symlink(kept.bytes(), queue_); }},
      {"a directory", [&] { make_dir(queue_); }},
      {"a FIFO", [&] { make_fifo(queue_); }},
      {"a file of another owner, or one that cannot be opened",
       [&] {
         write_file(queue_, std::string(24, '\0'));
         // Root opens any file: its case is the other owner.
         ASSERT_EQ(::geteuid() == 0 ? ::chown(queue_.bytes().c_str(), 65534, 65534)
                                    : ::chmod(queue_.bytes().c_str(), 0),
                   0);
       }},
  };
  ScopedUmask umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(queue_.bytes());
    write_file(kept, kept_bytes);
    c.lay_out();
    expect_the_line_to_order_the_lock();
    EXPECT_EQ(mode_of(queue_), 0600u);
    const cord::Bytes still = read_file(kept);
    EXPECT_EQ(std::string(still.begin(), still.end()), kept_bytes);
    EXPECT_FALSE(exists(planted));
    struct stat status {};
    ASSERT_EQ(::stat(kept.bytes().c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
  }
  std::vector<std::string> names = list_dir(dir_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "order", "x.lock", "x.lock.queue"}));
}

// What a process may not replace (a directory holding something, a name in
// a directory it may not write) leaves it to the fixed schedule, without an
// error and without a trace.
TEST_F(LockLineTest, WhatCannotBeReplacedLeavesTheLockToTheFixedSchedule) {
  make_dir(queue_);
  write_file(queue_ / "inside", "someone's");
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    EXPECT_TRUE(taken_at_once(exclusive));
    LockHolder holder(take(path_, true), 300);
    ASSERT_TRUE(holder.holding());
    EXPECT_TRUE(acquire_advisory_lock(path_, exclusive, false, LockRetry{100ms, 5s}));
  }
  EXPECT_EQ(list_dir(queue_), std::vector<std::string>{"inside"});
}

TEST_F(LockLineTest, AQueueInADirectoryTheProcessMayNotWriteStaysAsItIs) {
  // The process owns the lock file but may not write its directory: as
  // root, a child that takes another user's identity.
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  const Path sub = dir_ / "sub";
  const Path lock = sub / "x.lock";
  const Path queue = sub / "x.lock.queue";
  make_dir(sub);
  write_file(sub / "kept", "bytes that are not the line's");
  write_file(lock, "");
  ASSERT_EQ(::link((sub / "kept").bytes().c_str(), queue.bytes().c_str()), 0);
  if (root) {
    ASSERT_EQ(::chmod(dir_.path().bytes().c_str(), 0755), 0);
    ASSERT_EQ(::chown(lock.bytes().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(queue.bytes().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(sub.bytes().c_str(), 0555), 0);
  std::optional<AdvisoryLock> held(acquire_advisory_lock(lock, true, false).value());
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) _exit(2);
    _exit(acquire_advisory_lock(lock, true, false, LockRetry{20ms, 20s}) ? 0 : 1);
  }
  children_.push_back(child);
  // Long enough for the child to find the lock taken and try its queue.
  std::this_thread::sleep_for(200ms);
  held.reset();
  EXPECT_EQ(exit_code(child), 0);
  ASSERT_EQ(::chmod(sub.bytes().c_str(), 0755), 0);
  std::vector<std::string> names = list_dir(sub);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "x.lock", "x.lock.queue"}));
  struct stat status {};
  ASSERT_EQ(::lstat(queue.bytes().c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 2u);
}

TEST(WorkspaceLockTest, CreatesTheDotDirectoryWithThePlainModeAndAnEmptyLockFile) {
  TempDir dir;
  ScopedUmask umask(022);
  const auto paths = WorkspacePaths::from_vault_path(dir / "w" / ".morvik" / "vault.cord");
  {
    auto lock = acquire_workspace_lock(paths);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path, dir / "w" / ".morvik" / "vault.cord.lock");
    EXPECT_FALSE(acquire_workspace_lock(paths, kShortRetry));
  }
  EXPECT_EQ(mode_of(dir / "w" / ".morvik"), 0755u);
  EXPECT_EQ(mode_of(paths.vault_lock_path), 0600u);
  EXPECT_TRUE(read_file(paths.vault_lock_path).empty());
  EXPECT_TRUE(acquire_workspace_lock(paths, kShortRetry));
}

class RootStateLockTest : public StateWorkspaceTest {
 protected:
  std::function<bool()> take_root_state(bool exclusive) {
    return [this, exclusive] {
      static std::optional<RootStateLock> held;
      auto lock = acquire_root_state_lock_with_mode(paths_, root_, exclusive, LockRetry{10ms, 0ms});
      if (!lock) return false;
      held.emplace(std::move(*lock));
      return true;
    };
  }
};

// The one test that waits the real ten seconds.
TEST_F(RootStateLockTest, HeldLockFailsAfterTenSecondsWithTheWorkspaceText) {
  LockHolder holder(take_root_state(true));
  ASSERT_TRUE(holder.holding());
  const auto start = Clock::now();
  auto lock = acquire_root_state_lock(paths_, root_);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(lock);
  const Path file = dir_ / "state" / hex_hash(root_) / "state.lock";
  EXPECT_EQ(lock.error().message(), "workspace lock is already held at " + file.display());
  EXPECT_GE(waited, 10s);
  EXPECT_LT(waited, 12s);
}

TEST_F(RootStateLockTest, SharedLocksCoexistAndExclusiveWaitsForBoth) {
  LockHolder other(take_root_state(false));
  ASSERT_TRUE(other.holding());
  {
    auto shared = acquire_root_state_shared_lock(paths_, root_, LockRetry{10ms, 0ms});
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->path, root_state_lock_path(paths_, root_));
    EXPECT_FALSE(acquire_root_state_lock(paths_, root_, kShortRetry));
    other.release();
    EXPECT_FALSE(acquire_root_state_lock(paths_, root_, kShortRetry));
  }
  EXPECT_TRUE(acquire_root_state_lock(paths_, root_, kShortRetry));
}

TEST_F(RootStateLockTest, StateDirectoryOfTheRootIsMadePrivate) {
  ScopedUmask umask(0);
  { ASSERT_TRUE(acquire_root_state_lock(paths_, root_)); }
  const Path root_dir = dir_ / "state" / hex_hash(root_);
  EXPECT_EQ(mode_of(root_dir), 0700u);
  ASSERT_EQ(::chmod(root_dir.bytes().c_str(), 0755), 0);
  { ASSERT_TRUE(acquire_root_state_shared_lock(paths_, root_)); }
  EXPECT_EQ(mode_of(root_dir), 0700u);
  EXPECT_EQ(list_dir(root_dir), std::vector<std::string>{"state.lock"});
}

}  // namespace
}  // namespace morvik::store
