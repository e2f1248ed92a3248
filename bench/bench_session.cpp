// Vault sessions on workspaces of 100, 10,000 and 100,000 secret records,
// each sealed to 10 readers: a cold load (every signature checked), a load
// that trusts the current user's verification cache, a secret read and a
// secret write. Each is printed beside the cost nobody can avoid, measured in
// the same run: one Ed25519 verification per record when cold, one SHA-256
// pass over the vault file with a cache, one HPKE open for a read, and for a
// write its own validation of the vault (the session's records, every hash
// verified) plus the seven flushes of its commit, the write timed both as the
// first of a session and as one of many; and, within the write, its
// validation of the records with the new one (whole, and that record alone),
// the encoding of the two files it commits (the vault as the pieces its bytes
// lie in, the ratchet both whole and raised from the file the last write
// left, as a write makes it).

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "core/vault_file/vault_file.hpp"
#include "crypto/content.hpp"
#include "crypto/key_wrap.hpp"
#include "frontend/invite.hpp"
#include "ops/appended_validation.hpp"
#include "ops/invite_bootstrap.hpp"
#include "ops/seal_secret.hpp"
#include "ops/session.hpp"
#include "ops/transaction.hpp"
#include "ops/validation.hpp"
#include "store/ratchet_file.hpp"
#include "store/state_locks.hpp"
#include "support/core/selectors.hpp"
#include "floors.hpp"
#include "support/core/vault_factory.hpp"
#include "support/ops/process_reads.hpp"
#include "support/ops/secrets_vault.hpp"
#include "support/ops/workspace_factory.hpp"
#include "support/store/fixtures.hpp"

namespace {

using namespace morvik;
using morvik::testing::kCrypto;
using morvik::testing::TestVault;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kWriterSeed = 2;
constexpr std::uint8_t kFirstReaderSeed = 3;
constexpr int kReaders = 10;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The median of `runs` timings of `body`.
double median_seconds(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <class T>
T must(T result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().message().c_str());
    std::exit(1);
  }
  return result;
}

// A writer and `readers_count` readers (one at least) of everything under
// "app", and `secrets` records of secrets sealed to all of them (placeholder ciphertexts, as validation
// never opens them).
TestVault build_vault(std::size_t secrets, int readers_count) {
  TestVault vault;
  const auto& writer = vault.add_user(kWriterSeed, 1);
  vault.add(vault.root(), morvik::testing::grant_body(morvik::testing::id_seed(1), morvik::testing::user_ref(writer),
                                                      morvik::testing::write_permission(morvik::testing::prefix({"app"})), 1));
  std::vector<core::UserId> readers;
  for (int i = 0; i < readers_count; ++i) {
    const auto& reader = vault.add_user(static_cast<std::uint8_t>(kFirstReaderSeed + i), 1);
    readers.push_back(reader.user_id);
    vault.add(vault.root(),
              morvik::testing::grant_body(morvik::testing::id_seed(static_cast<std::uint8_t>(10 + i)),
                                          morvik::testing::user_ref(reader),
                                          morvik::testing::read_permission(morvik::testing::prefix({"app"})), 1));
  }
  std::sort(readers.begin(), readers.end());
  const auto payload = morvik::testing::payload_for(readers);
  for (std::size_t i = 0; i < secrets; ++i) {
    vault.add(writer, morvik::testing::secret_body(morvik::testing::secret({"app", "s" + std::to_string(i)}), payload,
                                                   2 + i % 7));
  }
  return vault;
}

// The bytes `body` reads, its first run only.
std::uint64_t bytes_read_by(const std::function<void()>& body) {
  const std::uint64_t before = morvik::testing::bytes_read();
  body();
  return morvik::testing::bytes_read() - before;
}

// An invitation as Auth.from_invite(bytes) holds it.
struct Invitation {
  cord::Bytes bytes;
  // As the first open checked it.
  frontend::CheckedInvitation checked;
};

// A vault opened as Vault(path, auth=auth) opens it, `auth` an
// Auth.from_invite(bytes) that an open before checked the invitation of.
ops::UnlockedSession open_invited(const store::WorkspacePaths& paths, const Invitation& invitation) {
  const frontend::CheckedInvitation& checked = invitation.checked;
  const cord::ByteView invite = invitation.bytes;
  ops::InvitationTrust::Baseline baseline = [invite]() -> cord::Result<std::vector<core::RatchetRecordV1>> {
    return std::move(must(frontend::decode_invite_bytes(invite), "invitation")->baseline).value();
  };
  auto session =
      must(ops::load_with_invite(paths, kCrypto, {checked.master_seed, checked.trusted_root, baseline}), "load");
  auto identity = must(crypto::Identity::from_master_seed(kCrypto, checked.master_seed), "identity");
  return std::move(must(ops::UnlockedSession::with_identity(std::move(*session), kCrypto, std::move(*identity)),
                        "identity"))
      .value();
}

struct WarmOpen {
  double open = 0;
  double floor = 0;
};

// Medians of `runs` warm opens and as many floors, taken in turns.
WarmOpen warm_open_beside_floor(int runs, const store::WorkspacePaths& paths, const Invitation& invite) {
  const std::string path = paths.vault_path.bytes();
  cord::Bytes file(store::testing::read_file(paths.vault_path).size());
  cord::Bytes copy(file.size());
  // Both buffers faulted in before anything is timed.
  std::memset(file.data(), 1, file.size());
  std::memset(copy.data(), 1, copy.size());
  std::vector<double> opens, floors;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    bench::physical_floor(path, file, copy);
    floors.push_back(seconds_since(start));
    start = Clock::now();
    (void)open_invited(paths, invite);
    opens.push_back(seconds_since(start));
  }
  std::ranges::sort(opens);
  std::ranges::sort(floors);
  return {opens[opens.size() / 2], floors[floors.size() / 2]};
}

double sha256_of(const cord::Bytes& bytes) {
  const cord::ByteView whole[] = {bytes};
  return median_seconds(5, [&] { (void)core::sha256(whole); });
}

double one_hpke_open(const crypto::Identity& reader) {
  const auto key = crypto::ContentKey::generate().value();
  const cord::Bytes context(200, 0x33);
  const auto wrapped = crypto::wrap_content_key(reader.encryption_public_key, context, context, key).value();
  constexpr int kOpens = 200;
  const auto start = Clock::now();
  for (int i = 0; i < kOpens; ++i) {
    (void)crypto::unwrap_content_key(reader.encryption_keypair, wrapped.encapsulated_key, context, context,
                                     wrapped.wrapped_key)
        .value();
  }
  return seconds_since(start) / kOpens;
}

// The seven flushes of a commit: the journal (both after-images), the
// ratchet and the vault, each written and flushed with its directory, then
// the journal removed and the directory flushed once more.
double protocol_flushes(const store::Path& dir, std::size_t vault, std::size_t ratchet) {
  const cord::Bytes bytes(vault + ratchet, 0x5A);
  const std::string path = (dir / "flush.tmp").bytes();
  auto flush_dir = [&] {
    const int dir_fd = ::open(dir.bytes().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir_fd);
    ::close(dir_fd);
  };
  return median_seconds(5, [&] {
    for (const std::size_t size : {vault + ratchet, ratchet, vault}) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::write(fd, bytes.data(), size) != static_cast<ssize_t>(size)) std::fprintf(stderr, "short write\n");
      ::fsync(fd);
      ::close(fd);
      flush_dir();
    }
    ::unlink(path.c_str());
    flush_dir();
  });
}

void run(std::size_t secrets, int readers) {
  const TestVault vault = build_vault(secrets, readers);
  const ops::testing::TestWorkspace workspace(vault);
  const auto reader = morvik::testing::identity(kFirstReaderSeed);
  const auto writer = morvik::testing::identity(kWriterSeed);
  const auto read_selector = morvik::testing::secret({"app", "read"});
  workspace.set_secret(writer, read_selector, "a value to read");
  const cord::Bytes vault_bytes = store::testing::read_file(workspace.paths().vault_path);
  const std::size_t ratchet_size = store::testing::read_file(workspace.ratchet_path()).size();
  const std::size_t records = core::vault_records(vault.store()).size() + 1;
  const int runs = secrets > 10'000 ? 3 : 7;

  const double cold = median_seconds(runs, [&] { must(ops::LockedSession::load(workspace.paths(), kCrypto), "load"); });
  workspace.set_current_user(reader.user_id);
  (void)workspace.open_as(reader);  // leaves the reader's cache behind
  const double cached = median_seconds(runs, [&] {
    const auto session = must(ops::LockedSession::load(workspace.paths(), kCrypto), "load");
    if (!session->verified_by) std::fprintf(stderr, "the cache was not used\n");
  });

  Invitation invite{
      ops::testing::invite_file(workspace.invite(reader, ops::testing::InviteVersion::V2, workspace.baseline())), {}};
  invite.checked = must(frontend::check_invite_bytes(invite.bytes), "invitation").value();
  (void)open_invited(workspace.paths(), invite);
  const WarmOpen warm = warm_open_beside_floor(std::max(runs, 5), workspace.paths(), invite);
  const std::uint64_t open_reads = bytes_read_by([&] { (void)open_invited(workspace.paths(), invite); });

  const ops::UnlockedSession reading = workspace.open_as(reader);
  const double read = median_seconds(201, [&] { must(reading.get_secret(kCrypto, read_selector), "read"); });

  int n = 0;
  // The write of a process that opens the vault to write once: the first of
  // its session, timed apart from the session's load.
  std::vector<double> first_writes;
  for (int i = 0; i < runs; ++i) {
    ops::UnlockedSession once = workspace.open_as(writer);
    const auto start = Clock::now();
    must(once.set_secret(kCrypto, morvik::testing::secret({"app", "written"}),
                         morvik::testing::bytes_of("value " + std::to_string(n++))),
         "write");
    first_writes.push_back(seconds_since(start));
  }
  std::sort(first_writes.begin(), first_writes.end());
  const double first_write = first_writes[first_writes.size() / 2];

  ops::UnlockedSession writing = workspace.open_as(writer);
  const double write = median_seconds(runs, [&] {
    must(writing.set_secret(kCrypto, morvik::testing::secret({"app", "written"}),
                            morvik::testing::bytes_of("value " + std::to_string(n++))),
         "write");
  });
  const std::uint64_t write_reads = bytes_read_by([&] {
    must(writing.set_secret(kCrypto, morvik::testing::secret({"app", "written"}), morvik::testing::bytes_of("read")),
         "write");
  });
  const std::size_t cache_size =
      store::testing::read_file(store::verification_cache_path(workspace.paths(), workspace.trusted_root(),
                                                               reader.user_id))
          .size();
  const auto verified = writing.state().verified_record_hashes();
  const double validation = median_seconds(runs, [&] {
    must(ops::validate_records(writing.session().records, writing.session().ratchet, kCrypto, verified), "validate");
  });
  // A write's validation of the records with its one new record: the whole
  // set, and that record alone against the session's report.
  const ops::LockedSession& held = writing.session();
  core::validate::RecordSet appended = held.records;
  must(ops::append_secret_value(appended, held.report.state, kCrypto, writer, morvik::testing::secret({"app", "written"}),
                                core::SecretValueV1::from_primary(morvik::testing::bytes_of("one more"))),
       "append");
  core::ratchet::Ratchet write_ratchet = held.ratchet;
  store::raise_as_stored(write_ratchet, held.report.ratchet_update);
  const double whole_after_write = median_seconds(runs, [&] {
    must(ops::validate_records(appended, write_ratchet, kCrypto, core::validate::VerifiedDigests::of_records(held.report.state)),
         "validate");
  });
  const bool alone = must(ops::validate_appended_record(held.records, appended, held.report, write_ratchet, kCrypto),
                          "validate")->has_value();
  const double appended_validation = median_seconds(runs, [&] {
    must(ops::validate_after_append(held.records, appended, held.report, write_ratchet, kCrypto), "validate");
  });
  // The two after-images a write encodes, from the session's records and
  // ratchet as they stand.
  const double vault_encoding = median_seconds(runs, [&] {
    must(core::validate::vault_file_pieces(writing.session().records), "encode vault");
  });
  const double ratchet_encoding =
      median_seconds(runs, [&] { must(store::encode_ratchet(writing.session().ratchet), "encode ratchet"); });
  // As a write makes it: one counter raised, spliced into the file the
  // session's last commit wrote.
  const core::ratchet::Ratchet& ratchet = writing.session().ratchet;
  core::ratchet::RatchetUpdate raise;
  raise.watermarks.emplace(ratchet.watermarks.begin()->first, ratchet.watermarks.begin()->second + 1);
  core::ratchet::Ratchet raised = ratchet;
  raised.apply_update(raise);
  const core::ratchet::RatchetUpdate* const raises[] = {&raise};
  const double ratchet_raising = median_seconds(runs, [&] {
    must(store::encode_raised_ratchet(*writing.session().ratchet_file, ratchet, raised, raises), "raise ratchet");
  });
  // The commit journal alone, moving both files between the images before
  // and after one more write, back and forth.
  const cord::Bytes vault_before = writing.session().vault_bytes.joined();
  const cord::Bytes ratchet_before = store::testing::read_file(workspace.ratchet_path());
  must(writing.set_secret(kCrypto, morvik::testing::secret({"app", "written"}), morvik::testing::bytes_of("last")),
       "write");
  const cord::Bytes vault_after = writing.session().vault_bytes.joined();
  const cord::Bytes ratchet_after = store::testing::read_file(workspace.ratchet_path());
  bool forth = false;
  const double journal = median_seconds(runs, [&] {
    forth = !forth;
    auto state_lock = must(store::acquire_root_state_lock(workspace.paths(), workspace.trusted_root()), "lock");
    auto workspace_lock = must(store::acquire_workspace_lock(workspace.paths()), "lock");
    must(ops::commit_after_images_locked(workspace.paths(), workspace.trusted_root(), kCrypto, ops::kVaultMutation,
                                         forth ? vault_after : vault_before, forth ? ratchet_after : ratchet_before,
                                         forth ? vault_before : vault_after, forth ? ratchet_before : ratchet_after),
         "commit");
  });

  const double verify_bound = static_cast<double>(records) * bench::seconds_per_verify(vault_bytes.size() / records);
  const double hash_bound = sha256_of(vault_bytes);
  const double open_bound = one_hpke_open(reader);
  const double flush_bound = protocol_flushes(workspace.dir(), vault_bytes.size(), ratchet_size);
  std::printf("%7zu records, vault %.1f MB, ratchet %.1f MB\n", records, vault_bytes.size() / 1e6, ratchet_size / 1e6);
  std::printf("  cold load     %9.3f ms   signatures x verify       %9.3f ms   ratio %5.2f\n", cold * 1e3,
              verify_bound * 1e3, cold / verify_bound);
  std::printf("  cached load   %9.3f ms   vault bytes x sha-256     %9.3f ms   ratio %5.2f\n", cached * 1e3,
              hash_bound * 1e3, cached / hash_bound);
  std::printf("  warm open     %9.3f ms   read + sha-256 + memcpy   %9.3f ms   ratio %5.2f\n", warm.open * 1e3,
              warm.floor * 1e3, warm.open / warm.floor);
  const double files = static_cast<double>(vault_bytes.size() + ratchet_size);
  std::printf("    (an open reads %.1f MB, %.2fx vault + ratchet + cache; a write reads %.1f MB, %.2fx vault + "
              "ratchet)\n",
              open_reads / 1e6, open_reads / (files + static_cast<double>(cache_size)), write_reads / 1e6,
              write_reads / files);
  std::printf("  get_secret    %9.3f ms   one hpke open             %9.3f ms   ratio %5.2f\n", read * 1e3,
              open_bound * 1e3, read / open_bound);
  std::printf("  set_secret    %9.3f ms   validation + 7 flushes    %9.3f ms   ratio %5.2f\n", write * 1e3,
              (validation + flush_bound) * 1e3, write / (validation + flush_bound));
  std::printf("    (the first write of a session %.3f ms)\n", first_write * 1e3);
  std::printf("    (a validation with every hash verified %.3f ms; the commit journal alone %.3f ms)\n",
              validation * 1e3, journal * 1e3);
  std::printf("    (a write's validation: the whole set %.3f ms, the new record %s %.3f ms)\n", whole_after_write * 1e3,
              alone ? "alone" : "(whole, not alone)", appended_validation * 1e3);
  std::printf("    (encoding the vault file %.3f ms, the ratchet file %.3f ms, raising the ratchet file %.3f ms)\n",
              vault_encoding * 1e3, ratchet_encoding * 1e3, ratchet_raising * 1e3);
  std::printf("  cached load / warm validation                                        ratio %5.2f\n",
              cached / validation);
  // A cached load hashes every record to match the cache and then validates:
  // these two alone are its floor, before the file is read or decoded.
  std::printf("  cached load / (sha-256 pass + warm validation)                       ratio %5.2f\n",
              cached / (hash_bound + validation));
}

}  // namespace

// The numbers of secrets to run, from the command line, each with ten
// readers or as many as follow it after a colon ("262100:1"); 100, 10,000
// and 100,000 with ten readers without any.
int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  std::vector<std::pair<std::size_t, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string size = argv[i];
    const std::size_t colon = size.find(':');
    sizes.emplace_back(std::stoul(size.substr(0, colon)),
                       colon == std::string::npos ? kReaders : std::stoi(size.substr(colon + 1)));
  }
  if (sizes.empty()) sizes = {{100, kReaders}, {10'000, kReaders}, {100'000, kReaders}};
  for (const auto& [secrets, readers] : sizes) {
    run(secrets, readers);
    std::fflush(stdout);
  }
  return 0;
}
