// The work validation counts against its limits, in the limits' own units,
// on sample vaults beside an ordinary vault of the same record count, with
// the time of a warm open per record and its factor over the ordinary
// vault's. Honest organisations should stay at most a tenth of every limit
// at every size; a share that grows with the size is a cost that grows
// faster than the vault, and refuses the same organisation once it grows.
//
// Arguments: shape names measure only those shapes (the honest ones when
// none is named); numbers are the sizes to measure instead of 1,000 and
// 10,000 records; `--cold` also times an open that checks every signature.
// Work past a limit is followed to a few times that limit, no further.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "core/validate/pipeline.hpp"
#include "support/core/sample_vaults.hpp"
#include "support/core/work_measures.hpp"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

// A shared machine slows single opens by half again and more: the factors
// over the ordinary vault read the best of several.
constexpr int kWarmOpens = 5;

struct Measured {
  testing::WorkMeasures work;
  // Per record, the best of `kWarmOpens` opens; cold none unless asked.
  double warm_us = 0;
  double cold_us = 0;
  std::size_t issues = 0;
};

// Validates the vault from its records, `verified` taken as checked.
double open_seconds(const core::validate::RecordSet& records, const core::ratchet::Ratchet& ratchet,
                    const std::set<core::HashValue>& verified, std::size_t& issues) {
  const crypto::Crypto crypto;
  const auto start = Clock::now();
  const auto report = core::validate::validate_vault_with_verified(records, ratchet, crypto, verified).value();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  issues = report.issues.size();
  return seconds;
}

Measured measure(testing::VaultShape shape, std::size_t size, bool cold) {
  const auto vault = testing::sample_vault(shape, size);
  Measured result;
  result.work = testing::measure_work(vault);
  const auto records = core::validate::RecordSet::of(vault.store()).value();
  const core::ratchet::Ratchet ratchet(vault.trusted_root());
  std::set<core::HashValue> every_hash;
  for (const auto& record : core::vault_records(vault.store())) {
    every_hash.insert(testing::kCrypto.hash(core::kRecordHashLabel, cord::serialize(record).value()));
  }
  const double count = static_cast<double>(records.size());
  double warm = open_seconds(records, ratchet, every_hash, result.issues);
  for (int open = 1; open < kWarmOpens; ++open) {
    warm = std::min(warm, open_seconds(records, ratchet, every_hash, result.issues));
  }
  result.warm_us = warm / count * 1e6;
  if (cold) result.cold_us = open_seconds(records, ratchet, {}, result.issues) / count * 1e6;
  return result;
}

void print_header() {
  std::printf("%-28s %7s | %11s %11s %7s | %11s %11s %7s | %11s %7s | %8s %6s | %8s %6s | %6s\n", "shape", "records",
              "matching", "limit", "%", "deletions", "limit", "%", "1st rounds", "%", "warm us", "x", "cold us", "x",
              "issues");
}

void print(testing::VaultShape shape, const Measured& m, const Measured& ordinary, bool cold) {
  auto percent = [](const testing::WorkMeasure& w) {
    return 100.0 * static_cast<double>(w.spent) / static_cast<double>(w.limit);
  };
  auto units = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  const auto& w = m.work;
  std::printf("%-28s %7zu | %11llu %11llu %6.1f%s | %11llu %11llu %6.1f%s | %11llu %6.1f%s | %8.2f %6.2f | ",
              std::string(testing::shape_name(shape)).c_str(), w.records, units(w.matching.spent),
              units(w.matching.limit), percent(w.matching), w.matching.exceeded() ? "!" : " ", units(w.deletions.spent),
              units(w.deletions.limit), percent(w.deletions), w.deletions_stopped ? "+" : w.deletions.exceeded() ? "!" : " ",
              units(w.first_rounds.spent), percent(w.first_rounds), w.first_rounds.exceeded() ? "!" : " ", m.warm_us,
              m.warm_us / ordinary.warm_us);
  if (cold) {
    std::printf("%8.2f %6.2f | ", m.cold_us, m.cold_us / ordinary.cold_us);
  } else {
    std::printf("%8s %6s | ", "-", "");
  }
  std::printf("%6zu\n", m.issues);
  std::fflush(stdout);
}

}  // namespace

// Columns: the verified records; the matching work, its limit and the share
// of it spent; the same for the deletion work, and for the rounds of the
// state's first computation, which the deletion work leaves out, against
// the deletion limit; per record, a warm and a cold open's time and their
// factors over the ordinary vault's; the issues validation reports. A `!`
// marks a measure past its limit (validation refuses the vault for the
// first two), a `+` a deletion pass stopped at a few times its limit.
int main(int argc, char** argv) {
  bool cold = false;
  const auto run = testing::shape_run(
      argc, argv,
      [&](std::string_view flag) {
        cold = cold || flag == "--cold";
        return flag == "--cold";
      },
      testing::kHonestShapes);
  if (!run) return 2;
  for (std::size_t size : run->sizes) {
    const Measured ordinary = measure(testing::VaultShape::Ordinary, size, cold);
    print_header();
    print(testing::VaultShape::Ordinary, ordinary, ordinary, cold);
    for (auto shape : run->shapes) {
      if (shape != testing::VaultShape::Ordinary) print(shape, measure(shape, size, cold), ordinary, cold);
    }
    std::printf("\n");
  }
  return 0;
}
