// A session load of an ordinary vault, warm (the current user's verification
// cache accepted, so no signature is checked) and cold, each beside the cost
// no load can avoid, measured interleaved in the same run: when warm, one
// read() of the vault file into a buffer kept from run to run, one SHA-256
// pass over it and one copy of it; when cold, one Ed25519 verification per
// record on top of that. The warm load's main steps are then timed alone on
// the same file: decoding, hashing the records, validating, dropping it all.
//
// Arguments: the record counts to measure (100,000 and 262,144 without any);
// `--runs N` the runs of each measure (5 without); `--no-cold` leaves the
// cold load out.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "core/vault_file/vault_file.hpp"
#include "ops/validation.hpp"
#include "ops/session.hpp"
#include "support/core/sample_vaults.hpp"
#include "support/core/vault_factory.hpp"
#include "support/ops/workspace_factory.hpp"
#include "support/store/fixtures.hpp"
#include "floors.hpp"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void run(std::size_t total, int runs, bool measure_cold) {
  const testing::TestVault vault = testing::sample_vault(testing::VaultShape::Ordinary, total);
  const ops::testing::TestWorkspace workspace(vault);
  const std::string path = workspace.paths().vault_path.bytes();
  const std::size_t records = core::vault_records(vault.store()).size();
  cord::Bytes buffer(store::testing::read_file(workspace.paths().vault_path).size());
  cord::Bytes copy(buffer.size());

  auto load = [&](bool expect_cache) {
    const auto start = Clock::now();
    auto session = ops::LockedSession::load(workspace.paths(), testing::kCrypto);
    const double seconds = seconds_since(start);
    if (!session) {
      std::fprintf(stderr, "load: %s\n", session.error().message().c_str());
      std::exit(1);
    }
    if (session->verified_by.has_value() != expect_cache) std::fprintf(stderr, "unexpected cache use\n");
    return seconds;
  };
  auto floor = [&] {
    const auto start = Clock::now();
    bench::physical_floor(path, buffer, copy);
    return seconds_since(start);
  };

  // The signature floor is sampled beside each cold load too: one sample
  // taken before them all moved with the machine's load by up to 2x.
  std::vector<double> cold, warm, floors, signature_floors;
  for (int i = 0; measure_cold && i < runs; ++i) {
    cold.push_back(load(false));
    floors.push_back(floor());
    signature_floors.push_back(static_cast<double>(records) * bench::seconds_per_verify(buffer.size() / records));
  }
  workspace.set_current_user(vault.root_user_id());
  (void)workspace.open_as(vault.root());  // leaves the root's cache behind
  for (int i = 0; i < runs; ++i) {
    warm.push_back(load(true));
    floors.push_back(floor());
  }
  // The steps of a warm load, each alone.
  const auto session = ops::LockedSession::load(workspace.paths(), testing::kCrypto).value();
  std::vector<double> decode, hash, validate, drop;
  for (int i = 0; i < runs; ++i) {
    cord::Bytes bytes = store::testing::read_file(workspace.paths().vault_path);
    auto start = Clock::now();
    auto records = core::validate::decode_vault_records(std::move(bytes)).value();
    decode.push_back(seconds_since(start));
    start = Clock::now();
    (void)records.hash_records(testing::kCrypto).value();
    hash.push_back(seconds_since(start));
    start = Clock::now();
    auto verified = core::validate::VerifiedDigests::of_records(session.report.state);
    std::optional report{ops::validate_records(records, session.ratchet, testing::kCrypto, std::move(verified)).value()};
    validate.push_back(seconds_since(start));
    start = Clock::now();
    report.reset();
    { const auto dropped = std::move(records); }
    drop.push_back(seconds_since(start));
  }
  const double physical = median(floors);
  std::printf("%7zu records, vault %.1f MB\n", records, static_cast<double>(buffer.size()) / 1e6);
  std::printf("  warm load %9.3f ms   read + sha-256 + copy       %9.3f ms   ratio %5.2f\n", median(warm) * 1e3,
              physical * 1e3, median(warm) / physical);
  std::printf("    (decoding %.3f ms, record hashes %.3f ms, validation %.3f ms, dropping %.3f ms)\n",
              median(decode) * 1e3, median(hash) * 1e3, median(validate) * 1e3, median(drop) * 1e3);
  if (measure_cold) {
    const double signatures = median(signature_floors);
    std::printf("  cold load %9.3f ms   signatures x verify         %9.3f ms   ratio %5.2f\n", median(cold) * 1e3,
              signatures * 1e3, median(cold) / signatures);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  std::vector<std::size_t> sizes;
  int runs = 5;
  bool measure_cold = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-cold") {
      measure_cold = false;
    } else if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::stoi(argv[++i]);
    } else {
      sizes.push_back(std::stoul(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {100'000, 262'144};
  for (std::size_t total : sizes) run(total, runs, measure_cold);
  return 0;
}
