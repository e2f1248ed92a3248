// Processes competing for one vault's locks: 1, 4 and 8 writers writing
// secrets back to back into a vault of 10,000 secrets while 4 other
// processes open it over and over, each process on its own. For the opens
// and for the writes it prints how long they took (50th, 90th and 99th
// percentile and the longest) and how many failed, and how long the round
// took. Beside them, an open and a write made with nothing else running,
// and a write made just after another session's, which first reads the
// vault again: what a write holds the locks for while writers take turns.
// The 99th percentile is also given in those writes: what an operation took
// beyond its own work is what it waited for the locks, and a writer waits
// for the writes of the others ahead of it.
//
// Then the lock lines in the states the others leave them in. A lone open
// and a lone write with each of the things that can stand at the queue
// files' names, against none: a line, a full line of tickets nobody holds, a
// full line behind a stopped waiter, a directory, a hard link; and a lone
// taking of a lock with a directory or a hard link at its queue's name, in a
// directory the process may write and in one it may not. Last, 8 writers
// and the openers starting with a directory at both queue names, and 8
// writers and the openers while the first in the root-state lock's line is
// stopped for 15 s (the line behind it as those waiting leave it, and full)
// and then killed, with the opens and writes started after the kill given
// apart.
//
//   bench_contention [secrets] [writes]
//
// `writes` is the number of writes all writers of a round share (240
// unless given), so that each round runs about as long.

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ops/session.hpp"
#include "store/lock.hpp"
#include "support/core/selectors.hpp"
#include "support/core/vault_factory.hpp"
#include "support/ops/secrets_vault.hpp"
#include "support/ops/workspace_factory.hpp"

namespace {

using namespace morvik;
using morvik::testing::kCrypto;
using Clock = std::chrono::steady_clock;

constexpr int kOpeners = 4;
constexpr int kAloneRuns = 15;

// One operation of a child: when it started (seconds on the monotonic
// clock, which every process shares), how long it took and whether it
// succeeded.
struct Outcome {
  double started = 0;
  double seconds = 0;
  bool ok = false;
};

double seconds_since_boot(Clock::time_point when) { return std::chrono::duration<double>(when.time_since_epoch()).count(); }

constexpr std::uint8_t kWriterSeed = 2;
constexpr std::uint8_t kOpenerSeed = 3;

// The writers' user may read and write under "app"; the openers' user only
// reads it.
morvik::testing::TestVault contention_vault() {
  using namespace morvik::testing;
  TestVault vault;
  const auto& writer = vault.add_user(kWriterSeed, 1);
  const auto& opener = vault.add_user(kOpenerSeed, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(writer), read_permission(prefix({"app"})), 1));
  vault.add(vault.root(), grant_body(id_seed(2), user_ref(writer), write_permission(prefix({"app"})), 1));
  vault.add(vault.root(), grant_body(id_seed(3), user_ref(opener), read_permission(prefix({"app"})), 1));
  return vault;
}

Outcome timed(const std::function<bool()>& operation) {
  const auto start = Clock::now();
  const bool ok = operation();
  return {seconds_since_boot(start), std::chrono::duration<double>(Clock::now() - start).count(), ok};
}

// An open as the Python module makes one: load, then unlock (which writes
// the user's verification cache).
std::optional<ops::UnlockedSession> opened(const store::WorkspacePaths& paths, const crypto::Identity& user) {
  auto session = ops::LockedSession::load(paths, kCrypto);
  auto identity = crypto::Identity::from_master_seed(kCrypto, user.master_seed);
  if (!session || !identity) return std::nullopt;
  auto unlocked = ops::UnlockedSession::with_identity(std::move(*session), kCrypto, std::move(*identity));
  if (!unlocked) return std::nullopt;
  return std::move(*unlocked);
}

bool open_vault(const store::WorkspacePaths& paths, const crypto::Identity& user) {
  return opened(paths, user).has_value();
}

bool write_secret(ops::UnlockedSession& session, int writer, int n) {
  const auto selector = morvik::testing::secret({"app", "writer-" + std::to_string(writer)});
  return session.set_secret(kCrypto, selector, morvik::testing::bytes_of("value " + std::to_string(n))).has_value();
}

void save(const std::string& file, const std::vector<Outcome>& outcomes) {
  std::ofstream out(file);
  out.precision(17);
  for (const Outcome& outcome : outcomes) out << outcome.started << ' ' << outcome.seconds << ' ' << outcome.ok << '\n';
}

std::vector<Outcome> load(const std::string& file) {
  std::vector<Outcome> outcomes;
  std::ifstream in(file);
  Outcome outcome;
  while (in >> outcome.started >> outcome.seconds >> outcome.ok) outcomes.push_back(outcome);
  return outcomes;
}

// Runs `body` in a child process, which writes what it measured to `file`
// and exits.
pid_t spawn(const std::string& file, const std::function<std::vector<Outcome>()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    save(file, body());
    ::_exit(0);
  }
  return child;
}

// Returns once the parent has closed both ends of the `start` pipe: every
// child then starts at once.
void wait_for_start(const int start[2]) {
  ::close(start[1]);
  char ignored = 0;
  while (::read(start[0], &ignored, 1) < 0 && errno == EINTR) {
  }
}

double percentile(const std::vector<double>& sorted, double q) {
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void report(const char* what, const std::vector<Outcome>& outcomes, double turn) {
  std::vector<double> times;
  std::size_t failed = 0;
  for (const Outcome& outcome : outcomes) {
    times.push_back(outcome.seconds * 1e3);
    if (!outcome.ok) ++failed;
  }
  std::sort(times.begin(), times.end());
  if (times.empty()) {
    std::printf("    %-7s none\n", what);
    return;
  }
  std::printf("    %-7s %5zu, %3zu failed   p50 %8.1f  p90 %8.1f  p99 %8.1f  max %8.1f ms   p99 %5.1f writes\n",
              what, times.size(), failed, percentile(times, 0.5), percentile(times, 0.9), percentile(times, 0.99),
              times.back(), percentile(times, 0.99) / turn);
}

double median(std::vector<Outcome> outcomes) {
  std::sort(outcomes.begin(), outcomes.end(), [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
  return outcomes[outcomes.size() / 2].seconds * 1e3;
}

struct Round {
  std::vector<Outcome> writes;
  std::vector<Outcome> opens;
  double seconds = 0;
};

// Runs `writers` writers beside the openers, all starting at once. With
// `writes` the writers share that many writes and the round ends with
// them; with none they write, as the openers open, until `conduct` returns.
Round run_round(const ops::testing::TestWorkspace& workspace, const morvik::testing::TestVault& vault, int writers,
                std::optional<int> writes, const std::function<void()>& conduct = {}) {
  const store::WorkspacePaths& paths = workspace.paths();
  int start[2];
  if (::pipe(start) != 0) std::exit(1);
  const std::string stop = (workspace.dir() / "stop").bytes();
  ::unlink(stop.c_str());
  const auto stopped = [&] { return ::access(stop.c_str(), F_OK) == 0; };
  std::vector<pid_t> writer_pids;
  std::vector<pid_t> opener_pids;
  std::vector<std::string> writer_files;
  std::vector<std::string> opener_files;
  for (int w = 0; w < writers; ++w) {
    writer_files.push_back((workspace.dir() / ("writer-" + std::to_string(w))).bytes());
    writer_pids.push_back(spawn(writer_files.back(), [&, w] {
      auto session = opened(paths, vault.user(kWriterSeed));
      wait_for_start(start);
      std::vector<Outcome> outcomes;
      for (int n = 0; writes ? n < *writes / writers : !stopped(); ++n) {
        outcomes.push_back(timed([&] { return session && write_secret(*session, w, n); }));
      }
      return outcomes;
    }));
  }
  for (int o = 0; o < kOpeners; ++o) {
    opener_files.push_back((workspace.dir() / ("opener-" + std::to_string(o))).bytes());
    opener_pids.push_back(spawn(opener_files.back(), [&] {
      wait_for_start(start);
      std::vector<Outcome> outcomes;
      while (!stopped()) outcomes.push_back(timed([&] { return open_vault(paths, vault.user(kOpenerSeed)); }));
      return outcomes;
    }));
  }
  ::close(start[0]);
  ::close(start[1]);
  const auto began = Clock::now();
  if (writes) {
    for (pid_t pid : writer_pids) ::waitpid(pid, nullptr, 0);
  } else {
    conduct();
  }
  Round round;
  round.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::ofstream(stop).put('\n');
  for (pid_t pid : writer_pids) ::waitpid(pid, nullptr, 0);
  for (pid_t pid : opener_pids) ::waitpid(pid, nullptr, 0);
  for (const std::string& file : writer_files) {
    for (const Outcome& outcome : load(file)) round.writes.push_back(outcome);
  }
  for (const std::string& file : opener_files) {
    for (const Outcome& outcome : load(file)) round.opens.push_back(outcome);
  }
  return round;
}

void report_round(const std::string& what, const Round& round, double turn) {
  std::printf("  %s: %.1f s, %.1f writes and %.1f opens a second\n", what.c_str(), round.seconds,
              static_cast<double>(round.writes.size()) / round.seconds,
              static_cast<double>(round.opens.size()) / round.seconds);
  report("opens", round.opens, turn);
  report("writes", round.writes, turn);
}

std::string round_name(int writers) {
  return std::to_string(writers) + " writer" + (writers == 1 ? "" : "s") + " back to back, " +
         std::to_string(kOpeners) + " openers";
}

// The queue files beside the two lock files a write takes.
std::vector<store::Path> queue_paths(const ops::testing::TestWorkspace& workspace) {
  const store::Path state_lock = store::root_state_lock_path(workspace.paths(), workspace.trusted_root());
  return {store::Path(workspace.paths().vault_lock_path.bytes() + ".queue"), store::Path(state_lock.bytes() + ".queue")};
}

void remove_all(const store::Path& path) { std::filesystem::remove_all(path.bytes()); }

void write_counters(const store::Path& queue, std::uint64_t next, std::uint64_t serving, std::uint64_t shared_until) {
  std::string bytes;
  for (std::uint64_t value : {next, serving, shared_until}) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  }
  const int fd = ::open(queue.bytes().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::exit(1);
  ::close(fd);
}

std::array<std::uint64_t, 3> read_counters(const store::Path& queue) {
  std::array<std::uint64_t, 3> values{};
  std::ifstream in(queue.bytes(), std::ios::binary);
  for (std::size_t i = 0; i < 24; ++i) {
    char byte = 0;
    if (!in.get(byte)) break;
    values[i / 8] = values[i / 8] << 8 | static_cast<unsigned char>(byte);
  }
  return values;
}

// A process standing first in the line of the lock file at `lock`, stopped:
// it took its place while this process held the lock, and was stopped
// before it could take it.
pid_t stopped_head(const store::Path& lock, bool private_parent, const store::Path& queue) {
  auto held = store::acquire_advisory_lock(lock, true, private_parent);
  if (!held) std::exit(1);
  const std::uint64_t drawn = read_counters(queue)[0];
  const pid_t child = ::fork();
  if (child == 0) ::_exit(store::acquire_advisory_lock(lock, true, private_parent) ? 0 : 1);
  while (read_counters(queue)[0] == drawn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGSTOP);
  return child;
}

void end(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The median lone open and lone write, in milliseconds.
std::pair<double, double> alone(const ops::testing::TestWorkspace& workspace, const morvik::testing::TestVault& vault,
                                ops::UnlockedSession& session) {
  std::vector<Outcome> opens;
  std::vector<Outcome> writes;
  for (int i = 0; i < kAloneRuns; ++i) {
    opens.push_back(timed([&] { return open_vault(workspace.paths(), vault.user(kOpenerSeed)); }));
    writes.push_back(timed([&] { return write_secret(session, 0, i); }));
  }
  return {median(opens), median(writes)};
}

// A lone open and a lone write with each thing that can stand at the queue
// files' names. None of them is replaced: nobody waits.
void report_alone_by_queue_state(const ops::testing::TestWorkspace& workspace, const morvik::testing::TestVault& vault,
                                 ops::UnlockedSession& session) {
  const std::vector<store::Path> queues = queue_paths(workspace);
  const store::Path elsewhere = workspace.dir() / "elsewhere";
  std::vector<pid_t> heads;
  const std::vector<std::pair<std::string, std::function<void(const store::Path&)>>> states = {
      {"none", [](const store::Path&) {}},
      {"a line", [](const store::Path& queue) { write_counters(queue, 7, 7, 7); }},
      {"a full line of tickets nobody holds", [](const store::Path& queue) { write_counters(queue, 65536, 0, 0); }},
      {"a full line behind a stopped waiter",
       [&](const store::Path& queue) {
         const bool state_lock = queue == queues[1];
         const store::Path lock = state_lock ? store::root_state_lock_path(workspace.paths(), workspace.trusted_root())
                                             : workspace.paths().vault_lock_path;
         heads.push_back(stopped_head(lock, state_lock, queue));
         const auto [next, serving, shared_until] = read_counters(queue);
         write_counters(queue, serving + 65536, serving, next);
       }},
      {"a directory", [](const store::Path& queue) { std::filesystem::create_directory(queue.bytes()); }},
      {"a hard link",
       [&](const store::Path& queue) {
         std::ofstream(elsewhere.bytes()) << std::string(24, '\0');
         ::link(elsewhere.bytes().c_str(), queue.bytes().c_str());
       }},
  };
  std::printf("a lone open and a lone write by what stands at both queue files' names:\n");
  for (const auto& [name, lay_out] : states) {
    for (const store::Path& queue : queues) {
      remove_all(queue);
      lay_out(queue);
    }
    const auto [open, write] = alone(workspace, vault, session);
    std::printf("  %-36s an open %6.1f ms, a write %6.1f ms\n", name.c_str(), open, write);
    for (pid_t head : heads) end(head);
    heads.clear();
    for (const store::Path& queue : queues) remove_all(queue);
    remove_all(elsewhere);
  }
}

// A lone taking of a lock, with a directory or a hard link at its queue's
// name, in a directory the process may write and in one it may not (when
// run as root, by a child that takes another user's identity), in
// microseconds.
void report_lone_lock_by_directory(const store::Path& base) {
  constexpr uid_t kNobody = 65534;
  constexpr int kTakings = 500;
  const bool root = ::geteuid() == 0;
  std::printf("a lone taking of a lock by what stands at its queue's name (median of %d):\n", kTakings);
  for (bool writable : {true, false}) {
    const store::Path dir = base / (writable ? "writable" : "read-only");
    const store::Path lock = dir / "x.lock";
    const store::Path queue = dir / "x.lock.queue";
    const store::Path elsewhere = dir / "elsewhere";
    const std::string file = (base / "taken").bytes();
    std::filesystem::create_directories(dir.bytes());
    for (const std::string& made : {lock.bytes(), elsewhere.bytes(), file}) {
      std::ofstream(made).flush();
      if (root && ::chown(made.c_str(), kNobody, kNobody) != 0) std::exit(1);
    }
    if (root && writable && ::chown(dir.bytes().c_str(), kNobody, kNobody) != 0) std::exit(1);
    ::chmod(dir.bytes().c_str(), writable ? 0755 : 0555);
    const std::vector<std::pair<std::string, std::function<void()>>> states = {
        {"none", [] {}},
        {"a directory", [&] { ::mkdir(queue.bytes().c_str(), 0700); }},
        {"a hard link", [&] { ::link(elsewhere.bytes().c_str(), queue.bytes().c_str()); }},
    };
    for (const auto& [name, lay_out] : states) {
      ::chmod(dir.bytes().c_str(), 0755);
      remove_all(queue);
      lay_out();
      ::chmod(dir.bytes().c_str(), writable ? 0755 : 0555);
      const pid_t child = spawn(file, [&] {
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(1);
        std::vector<Outcome> outcomes;
        for (int i = 0; i < kTakings; ++i) {
          outcomes.push_back(timed([&] { return store::acquire_advisory_lock(lock, true, false).has_value(); }));
        }
        return outcomes;
      });
      ::waitpid(child, nullptr, 0);
      const std::vector<Outcome> outcomes = load(file);
      const bool ok = std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.ok; });
      std::printf("  %-10s %-12s %6.1f us%s\n", writable ? "writable," : "read-only,", name.c_str(),
                  outcomes.empty() ? 0.0 : median(outcomes) * 1e3, ok && !outcomes.empty() ? "" : "  (failed)");
    }
    ::chmod(dir.bytes().c_str(), 0755);
  }
}

// The first in the root-state lock's line, which every open and write
// takes, stopped for 15 s and then killed while 8 writers and the openers
// go on; what was started after the kill is given apart. With `full`, the
// line behind it is full from the start, as a stop long enough leaves it.
void report_stopped_head(const ops::testing::TestWorkspace& workspace, const morvik::testing::TestVault& vault,
                         double turn, bool full) {
  const store::Path state_lock = store::root_state_lock_path(workspace.paths(), workspace.trusted_root());
  const store::Path queue = queue_paths(workspace)[1];
  const pid_t head = stopped_head(state_lock, true, queue);
  if (full) {
    const auto [next, serving, shared_until] = read_counters(queue);
    write_counters(queue, serving + 65536, serving, next);
  }
  double killed = 0;
  const Round round = run_round(workspace, vault, 8, std::nullopt, [&] {
    std::this_thread::sleep_for(std::chrono::seconds(15));
    killed = seconds_since_boot(Clock::now());
    end(head);
    std::this_thread::sleep_for(std::chrono::seconds(10));
  });
  Round before;
  Round after;
  for (const Outcome& outcome : round.writes) (outcome.started < killed ? before : after).writes.push_back(outcome);
  for (const Outcome& outcome : round.opens) (outcome.started < killed ? before : after).opens.push_back(outcome);
  before.seconds = 15;
  after.seconds = round.seconds - 15;
  std::printf("  8 writers back to back, %d openers, the first in the root-state lock's line stopped%s, then killed:\n",
              kOpeners, full ? " with the line full behind it" : "");
  report_round("  started while it was stopped", before, turn);
  std::size_t ended_after = 0;
  std::size_t failed_after = 0;
  for (const std::vector<Outcome>* outcomes : {&before.writes, &before.opens}) {
    for (const Outcome& outcome : *outcomes) {
      if (outcome.started + outcome.seconds < killed) continue;
      ++ended_after;
      if (!outcome.ok) ++failed_after;
    }
  }
  std::printf("    of those, %zu ended after the kill, %zu of them failed\n", ended_after, failed_after);
  report_round("  started after it was killed", after, turn);
  std::vector<Outcome> first_writes = after.writes;
  std::sort(first_writes.begin(), first_writes.end(),
            [](const Outcome& a, const Outcome& b) { return a.started < b.started; });
  std::printf("    the first writes after the kill:");
  for (std::size_t i = 0; i < first_writes.size() && i < 8; ++i) {
    std::printf(" %.1f%s", first_writes[i].seconds * 1e3, first_writes[i].ok ? "" : " (failed)");
  }
  std::printf(" ms\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::size_t secrets = argc > 1 ? std::stoul(argv[1]) : 10'000;
  const int writes = argc > 2 ? std::stoi(argv[2]) : 240;
  const morvik::testing::TestVault vault = contention_vault();
  const ops::testing::TestWorkspace workspace(vault);
  std::vector<std::pair<core::SecretSelectorV1, core::SecretValueV1>> values;
  for (std::size_t i = 0; i < secrets; ++i) {
    values.emplace_back(morvik::testing::secret({"app", "s" + std::to_string(i)}),
                        core::SecretValueV1::from_primary(morvik::testing::bytes_of(std::string(64, 'v'))));
  }
  workspace.set_secrets(vault.user(kWriterSeed), values);
  workspace.set_current_user(vault.user(kOpenerSeed).user_id);

  std::vector<Outcome> opens;
  for (int i = 0; i < kAloneRuns; ++i) opens.push_back(timed([&] { return open_vault(workspace.paths(), vault.user(kOpenerSeed)); }));
  auto session = opened(workspace.paths(), vault.user(kWriterSeed));
  auto other = opened(workspace.paths(), vault.user(kWriterSeed));
  if (!session || !other) return 1;
  std::vector<Outcome> writes_alone;
  std::vector<Outcome> writes_after_another;
  for (int i = 0; i < kAloneRuns; ++i) writes_alone.push_back(timed([&] { return write_secret(*session, 0, i); }));
  for (int i = 0; i < kAloneRuns; ++i) {
    if (!write_secret(*other, 1, i)) std::fprintf(stderr, "a write failed\n");
    writes_after_another.push_back(timed([&] { return write_secret(*session, 0, i); }));
  }
  const double turn = median(writes_after_another);
  std::printf("%zu secrets; alone: an open %.1f ms, a write %.1f ms, a write after another's %.1f ms\n",
              secrets, median(opens), median(writes_alone), turn);
  for (int writers : {1, 4, 8}) report_round(round_name(writers), run_round(workspace, vault, writers, writes), turn);

  // The session's next write reads the vault again, as the others wrote.
  write_secret(*session, 0, 0);
  report_alone_by_queue_state(workspace, vault, *session);
  const store::testing::TempDir locks;
  ::chmod(locks.path().bytes().c_str(), 0755);
  report_lone_lock_by_directory(locks.path());
  std::printf("lines in trouble:\n");
  for (const store::Path& queue : queue_paths(workspace)) {
    remove_all(queue);
    std::filesystem::create_directory(queue.bytes());
  }
  report_round(round_name(8) + ", a directory at both queue files' names", run_round(workspace, vault, 8, writes), turn);
  for (bool full : {false, true}) report_stopped_head(workspace, vault, turn, full);
  return 0;
}
