// Writers killed between creating a temporary file and moving it over its
// target leave the temporary behind; the next write, under the locks that
// exclude every other writer, removes those of the files it writes, and
// nothing else. The verification cache is written without a lock: the next
// open removes its temporaries that no live writer holds.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ops/session.hpp"
#include "store/stale_temporaries.hpp"
#include "store/transaction.hpp"
#include "store/verification_cache.hpp"
#include "store/write_fault.hpp"
#include "support/ops/team_workspace.hpp"

namespace morvik::ops {
namespace {

using namespace morvik::ops::testing;
using namespace morvik::testing;
using store::testing::list_dir;
using store::testing::write_file;

const std::string kDigits = "0123456789abcdef0123456789abcdef";
// Exit codes of an opening child.
constexpr int kKilledWritingCache = 77;
constexpr int kNeverWroteCache = 78;

bool is_cache_temporary(const store::Path& path) {
  return path.final_name().value_or("").starts_with(".cache.cord.tmp.");
}

class StaleTemporariesTest : public TeamWorkspaceTest {
 protected:
  store::Path state_dir() const { return store::root_state_dir(paths(), trusted_root()); }
  // Alice's verification cache lies there.
  store::Path cache_dir() const {
    return *store::verification_cache_path(paths(), trusted_root(), alice().user_id).parent();
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const store::Path& dir : {paths().morvik_dir, state_dir(), cache_dir()}) {
      for (const std::string& name : list_dir(dir)) {
        if (name.find(".tmp.") != std::string::npos) found.push_back(name);
      }
    }
    std::ranges::sort(found);
    return found;
  }
};

TEST_F(StaleTemporariesTest, AKilledCommitLeavesNoneAfterTheNextWrite) {
  const store::Path journal = store::transaction::transaction_path(paths(), trusted_root());
  int trial = 0;
  for (const store::Path& target : {journal, store::ratchet_path(paths(), trusted_root()), paths().vault_path}) {
    SCOPED_TRACE(target.display());
    crash_commit(paths(), alice(), kApi, "killed", target);
    const std::string left = "." + std::string(*target.final_name()) + ".tmp.";
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_TRUE(temporaries().front().starts_with(left)) << temporaries().front();

    const std::string value = "after " + std::to_string(++trial);
    ASSERT_TRUE(open(alice()).set_secret(kCrypto, kApi, bytes_of(value)));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(text_of(open(bob()).get_secret(kCrypto, kApi).value().primary), value);
  }
}

// Only regular files named exactly as this system names the temporaries of
// the file written: every lookalike stays, whatever it is.
TEST_F(StaleTemporariesTest, LookalikesStay) {
  const store::Path dir = paths().morvik_dir;
  const std::string stale = ".vault.cord.tmp." + kDigits;
  const std::vector<std::string> lookalikes = {
      ".vault.cord.tmp." + kDigits.substr(1),
      ".vault.cord.tmp." + kDigits + "0",
      ".vault.cord.tmp.0123456789ABCDEF0123456789abcdef",
      ".vault.cord.tmp." + kDigits + ".bak",
      "vault.cord.tmp." + kDigits,
      ".vault.cord.tmp-" + kDigits,
      ".ault.cord.tmp." + kDigits,
      ".other.cord.tmp." + kDigits,
      ".vault.cord.tmp.",
      "notes.txt",
  };
  for (const std::string& name : lookalikes) write_file(dir / name, "keep");
  const std::string directory = ".vault.cord.tmp." + std::string(32, 'd');
  const std::string link = ".vault.cord.tmp." + std::string(32, 'e');
  store::testing::make_dir(dir / directory);
  store::testing::make_symlink("notes.txt", dir / link);
  std::vector<std::string> expected = lookalikes;
  expected.insert(expected.end(), {directory, link, "vault.cord", "vault.cord.lock"});
  std::ranges::sort(expected);

  for (const store::WriterLock lock : {store::WriterLock::Held, store::WriterLock::NotHeld}) {
    write_file(dir / stale, "stale");
    store::remove_stale_temporaries(paths().vault_path, lock);
    std::vector<std::string> left = list_dir(dir);
    std::ranges::sort(left);
    EXPECT_EQ(left, expected);
  }
}

// An open killed while writing its verification cache leaves the cache's
// temporary behind; the next open removes it.
TEST_F(StaleTemporariesTest, AKilledCacheWritersTemporaryGoesAtTheNextOpen) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    store::ScopedWriteFault killed([](store::WriteStep step, const store::Path& path) {
      if (step == store::WriteStep::SyncTemporary && is_cache_temporary(path)) ::_exit(kKilledWritingCache);
      return 0;
    });
    (void)open(alice());
    ::_exit(kNeverWroteCache);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kKilledWritingCache);
  ASSERT_EQ(temporaries().size(), 1u);
  EXPECT_TRUE(temporaries().front().starts_with(".cache.cord.tmp.")) << temporaries().front();

  (void)open(alice());
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// The temporary of a cache write still under way stays, and that write
// completes; so does an empty one, which a writer may just have created.
TEST_F(StaleTemporariesTest, ALiveCacheWritersTemporaryStays) {
  int paused[2];
  int resume[2];
  ASSERT_EQ(::pipe(paused), 0);
  ASSERT_EQ(::pipe(resume), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool written = false;
    store::ScopedWriteFault watched([&](store::WriteStep step, const store::Path& path) {
      if (step == store::WriteStep::SyncTemporary && is_cache_temporary(path)) {
        char byte = 0;
        (void)!::write(paused[1], &byte, 1);
        (void)!::read(resume[0], &byte, 1);
      }
      if (step == store::WriteStep::ReadBack && path.final_name() == "cache.cord") written = true;
      return 0;
    });
    (void)open(alice());
    ::_exit(written ? 0 : kNeverWroteCache);
  }
  char byte = 0;
  ASSERT_EQ(::read(paused[0], &byte, 1), 1);
  const std::string just_created = ".cache.cord.tmp." + kDigits;
  write_file(cache_dir() / just_created, "");
  ASSERT_EQ(temporaries().size(), 2u);
  const std::vector<std::string> during = temporaries();

  (void)open(alice());
  EXPECT_EQ(temporaries(), during);
  ASSERT_EQ(::write(resume[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(temporaries(), std::vector<std::string>{just_created});
  for (const int fd : {paused[0], paused[1], resume[0], resume[1]}) ::close(fd);
}

}  // namespace
}  // namespace morvik::ops
