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
//   bench_contention [secrets] [writes]
//
// `writes` is the number of writes all writers of a round share (240
// unless given), so that each round runs about as long.

#include <fcntl.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops/session.hpp"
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

// One operation of a child: how long it took and whether it succeeded.
struct Outcome {
  double seconds = 0;
  bool ok = false;
};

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
  return {std::chrono::duration<double>(Clock::now() - start).count(), ok};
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
  for (const Outcome& outcome : outcomes) out << outcome.seconds << ' ' << outcome.ok << '\n';
}

std::vector<Outcome> load(const std::string& file) {
  std::vector<Outcome> outcomes;
  std::ifstream in(file);
  Outcome outcome;
  while (in >> outcome.seconds >> outcome.ok) outcomes.push_back(outcome);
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

void run_round(const ops::testing::TestWorkspace& workspace, const morvik::testing::TestVault& vault, int writers,
               int writes, double turn) {
  const store::WorkspacePaths& paths = workspace.paths();
  int start[2];
  if (::pipe(start) != 0) std::exit(1);
  const std::string stop = (workspace.dir() / "stop").bytes();
  ::unlink(stop.c_str());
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
      for (int n = 0; n < writes / writers; ++n) {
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
      while (::access(stop.c_str(), F_OK) != 0) {
        outcomes.push_back(timed([&] { return open_vault(paths, vault.user(kOpenerSeed)); }));
      }
      return outcomes;
    }));
  }
  ::close(start[0]);
  ::close(start[1]);
  const auto began = Clock::now();
  for (pid_t pid : writer_pids) ::waitpid(pid, nullptr, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::ofstream(stop).put('\n');
  for (pid_t pid : opener_pids) ::waitpid(pid, nullptr, 0);

  std::vector<Outcome> writes_done;
  std::vector<Outcome> opens_done;
  for (const std::string& file : writer_files) {
    for (const Outcome& outcome : load(file)) writes_done.push_back(outcome);
  }
  for (const std::string& file : opener_files) {
    for (const Outcome& outcome : load(file)) opens_done.push_back(outcome);
  }
  std::printf("  %d writer%s back to back, %d openers: %.1f s, %.1f writes and %.1f opens a second\n", writers,
              writers == 1 ? "" : "s", kOpeners, seconds, static_cast<double>(writes_done.size()) / seconds,
              static_cast<double>(opens_done.size()) / seconds);
  report("opens", opens_done, turn);
  report("writes", writes_done, turn);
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
  std::vector<Outcome> writes_alone;
  std::vector<Outcome> writes_after_another;
  for (int i = 0; i < kAloneRuns; ++i) {
    writes_alone.push_back(timed([&] { return session && write_secret(*session, 0, i); }));
  }
  for (int i = 0; i < kAloneRuns; ++i) {
    if (!other || !write_secret(*other, 1, i)) std::fprintf(stderr, "a write failed\n");
    writes_after_another.push_back(timed([&] { return session && write_secret(*session, 0, i); }));
  }
  const double turn = median(writes_after_another);
  std::printf("%zu secrets; alone: an open %.1f ms, a write %.1f ms, a write after another's %.1f ms\n",
              secrets, median(opens), median(writes_alone), turn);
  for (int writers : {1, 4, 8}) run_round(workspace, vault, writers, writes, turn);
  return 0;
}
