// Vaults shaped to be costly, beside an ordinary vault of the same record
// count, per record: opening one warm (decoding the file and validating it
// with every record hash taken as verified, so no signature is checked) and
// cold (every signature checked), the peak heap of the warm open against the
// file's size and per record (decoding alone takes a few hundred bytes a
// record, so a vault of small records has a high heap over its file while
// costing no more per record), and one write by the root into it through the write road.
// Each shape should stay within a small factor of the ordinary vault at
// every size; a factor that grows with the size is a cost that grows faster
// than the vault.
//
// Arguments: shape names measure only those shapes beside the ordinary
// vault; numbers are the sizes to measure instead of 1,000 and 10,000
// records; `--no-cold` and `--no-write` leave those measures out.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/validate/pipeline.hpp"
#include "core/vault_file/vault_file.hpp"
#include "in_turn.hpp"
#include "ops/session.hpp"
#include "support/core/allocation_probe.hpp"
#include "support/core/sample_vaults.hpp"
#include "support/ops/secrets_vault.hpp"
#include "support/ops/workspace_factory.hpp"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

struct Measures {
  bool cold = true;
  bool write = true;
};

struct Open {
  double seconds = 0;
  std::size_t peak_bytes = 0;
  // The peak while the file alone was decoded.
  std::size_t decoded_bytes = 0;
  std::size_t issues = 0;
};

// The opens of each vault timed, warm, each in turn with the ordinary
// vault's; their peak heap is that of one more.
constexpr int kWarmOpens = 3;

// A vault as an open reads it, with the hashes a warm open takes as
// verified.
struct Stored {
  cord::Bytes file;
  core::ratchet::Ratchet ratchet;
  std::set<core::HashValue> every_hash;
  std::size_t records = 0;
};

Stored stored(const testing::TestVault& vault) {
  Stored result{core::validate::encode_vault(vault.store()).value(), core::ratchet::Ratchet(vault.trusted_root()), {},
                core::vault_records(vault.store()).size()};
  for (const auto& record : core::vault_records(vault.store())) {
    result.every_hash.insert(testing::kCrypto.hash(core::kRecordHashLabel, cord::serialize(record).value()));
  }
  return result;
}

struct Measured {
  std::size_t records = 0;
  std::size_t file_bytes = 0;
  // One warm open, for its heap and issues.
  Open warm;
  // Per record, in microseconds, beside the ordinary vault's; cold, one
  // open of each, when asked.
  bench::InTurn warm_us;
  std::optional<bench::InTurn> cold_us;
  // The median of three writes; none when the vault cannot be written.
  std::optional<double> write_seconds;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Decodes the file and validates it, `verified` taken as checked already.
Open open(const cord::Bytes& file, const core::ratchet::Ratchet& ratchet, const std::set<core::HashValue>& verified) {
  const crypto::Crypto crypto;
  // The decoded set takes the file over; reading it is not measured.
  cord::Bytes taken = file;
  testing::AllocationProbe probe;
  const auto start = Clock::now();
  const auto decoded = core::validate::decode_vault_records(std::move(taken)).value();
  const std::size_t decoded_bytes = probe.peak_bytes();
  auto report = core::validate::validate_vault_with_verified(decoded, ratchet, crypto, verified);
  Open result;
  result.seconds = seconds_since(start);
  result.peak_bytes = probe.peak_bytes();
  result.decoded_bytes = decoded_bytes;
  result.issues = report.value().issues.size();
  return result;
}

// A warm or cold open of `vault`, per record, in microseconds.
double open_us(const Stored& vault, bool warm) {
  static const std::set<core::HashValue> kNone;
  return open(vault.file, vault.ratchet, warm ? vault.every_hash : kNone).seconds /
         static_cast<double>(vault.records) * 1e6;
}

// Writes `target` three times as the root, through a session opened once.
std::optional<double> write(const testing::TestVault& vault, const core::SecretSelectorV1& target) {
  std::optional<ops::testing::TestWorkspace> workspace;
  std::optional<ops::UnlockedSession> session;
  try {
    workspace.emplace(vault);
    session.emplace(workspace->open_as(vault.root()));
  } catch (const std::logic_error&) {
    return std::nullopt;  // refused when opened
  }
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    const auto value = testing::bytes_of("value " + std::to_string(i));
    const auto start = Clock::now();
    if (!session->set_secret(testing::kCrypto, target, value)) return std::nullopt;
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

// `vault`, stored as `vault_stored`, measured beside `ordinary`: the
// ordinary vault's own measure, beside itself, shows how far the machine
// moves a factor.
Measured measure(testing::VaultShape shape, const testing::TestVault& vault, const Stored& vault_stored,
                 const Measures& measures, const Stored& beside) {
  auto in_turn = [&](bool warm, int opens) {
    return bench::best_in_turn(
        opens, [&] { return open_us(vault_stored, warm); }, [&] { return open_us(beside, warm); });
  };
  Measured result;
  result.records = vault_stored.records;
  result.file_bytes = vault_stored.file.size();
  result.warm = open(vault_stored.file, vault_stored.ratchet, vault_stored.every_hash);
  result.warm_us = in_turn(true, kWarmOpens);
  if (measures.cold) result.cold_us = in_turn(false, 1);
  if (measures.write) result.write_seconds = write(vault, testing::write_target(shape));
  return result;
}

void print_header() {
  std::printf("%-28s %7s %7s | %9s %6s | %9s %6s | %6s %6s | %6s %6s | %7s %7s %6s | %9s %6s | %6s\n", "shape", "records", "MB", "warm us",
              "x", "cold us", "x", "heap/f", "over", "B/rec", "x", "dec/rec", "val/rec", "x", "write ms", "x", "issues");
}

void print(testing::VaultShape shape, const Measured& m, const Measured& ordinary) {
  auto heap_per_file = [](const Measured& x) {
    return static_cast<double>(x.warm.peak_bytes) / static_cast<double>(std::max<std::size_t>(x.file_bytes, 1));
  };
  auto heap_per_record = [](const Measured& x) {
    return static_cast<double>(x.warm.peak_bytes) / static_cast<double>(std::max<std::size_t>(x.records, 1));
  };
  // What validating takes beyond the decoded records, per record.
  auto decoded_per_record = [](const Measured& x) {
    return static_cast<double>(x.warm.decoded_bytes) / static_cast<double>(std::max<std::size_t>(x.records, 1));
  };
  auto validating_per_record = [&](const Measured& x) { return heap_per_record(x) - decoded_per_record(x); };
  std::printf("%-28s %7zu %7.1f | %9.2f %6.2f | ", std::string(testing::shape_name(shape)).c_str(), m.records,
              static_cast<double>(m.file_bytes) / 1e6, m.warm_us.best, m.warm_us.factor());
  if (m.cold_us) {
    std::printf("%9.2f %6.2f | ", m.cold_us->best, m.cold_us->factor());
  } else {
    std::printf("%9s %6s | ", "-", "");
  }
  std::printf("%6.2f %6.2f | %6.0f %6.2f | %7.0f %7.0f %6.2f | ", heap_per_file(m),
              heap_per_file(m) - heap_per_file(ordinary), heap_per_record(m), heap_per_record(m) / heap_per_record(ordinary),
              decoded_per_record(m), validating_per_record(m), validating_per_record(m) / validating_per_record(ordinary));
  if (m.write_seconds && ordinary.write_seconds) {
    // Per record as well: a write costs about what validating its vault does.
    const double ratio = (*m.write_seconds / static_cast<double>(m.records)) /
                         (*ordinary.write_seconds / static_cast<double>(ordinary.records));
    std::printf("%9.2f %6.2f | ", *m.write_seconds * 1e3, ratio);
  } else {
    // The ordinary vault is never refused: without its write, none was measured.
    std::printf("%9s %6s | ", !ordinary.write_seconds ? "-" : m.write_seconds ? "" : "refused", "");
  }
  std::printf("%6zu\n", m.warm.issues);
  std::fflush(stdout);
}

}  // namespace

// Columns: per record, the time of a warm and of a cold open and their
// factor over the ordinary vault's timed in turn with them (on its own line,
// beside itself: how far the machine moves a factor); the warm open's peak
// heap over the file's size and that less the ordinary vault's, and per
// record with its factor; of that, per record, what decoding took and what
// validating added, with the latter's factor; one write's time, and its
// factor per record; the issues validation reports.
int main(int argc, char** argv) {
  Measures measures;
  const auto run = testing::shape_run(argc, argv, [&](std::string_view flag) {
    if (flag == "--no-cold") {
      measures.cold = false;
    } else if (flag == "--no-write") {
      measures.write = false;
    } else {
      return false;
    }
    return true;
  });
  if (!run) return 2;
  const auto& [shapes, sizes] = *run;
  for (std::size_t size : sizes) {
    const auto ordinary_vault = testing::sample_vault(testing::VaultShape::Ordinary, size);
    const Stored ordinary_stored = stored(ordinary_vault);
    const Measured ordinary =
        measure(testing::VaultShape::Ordinary, ordinary_vault, ordinary_stored, measures, ordinary_stored);
    print_header();
    print(testing::VaultShape::Ordinary, ordinary, ordinary);
    for (auto shape : shapes) {
      if (shape == testing::VaultShape::Ordinary) continue;
      const auto vault = testing::sample_vault(shape, size);
      print(shape, measure(shape, vault, stored(vault), measures, ordinary_stored), ordinary);
    }
    std::printf("\n");
  }
  return 0;
}
