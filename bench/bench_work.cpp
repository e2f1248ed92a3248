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

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "core/validate/pipeline.hpp"
#include "in_turn.hpp"
#include "support/core/sample_vaults.hpp"
#include "support/core/work_measures.hpp"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

// The opens of each vault timed, warm, each in turn with the ordinary
// vault's.
constexpr int kWarmOpens = 5;

// A vault's records as validation reads them, and the hashes a warm open
// takes as verified.
struct Prepared {
  core::validate::RecordSet records;
  core::ratchet::Ratchet ratchet;
  std::set<core::HashValue> every_hash;
};

Prepared prepare(const testing::TestVault& vault) {
  Prepared prepared{core::validate::RecordSet::of(vault.store()).value(), core::ratchet::Ratchet(vault.trusted_root()),
                    {}};
  for (const auto& record : core::vault_records(vault.store())) {
    prepared.every_hash.insert(testing::kCrypto.hash(core::kRecordHashLabel, cord::serialize(record).value()));
  }
  return prepared;
}

// Validates the vault from its records, warm with every hash taken as
// verified, cold checking every signature; per record, in microseconds.
double open_us(const Prepared& vault, bool warm, std::size_t& issues) {
  const crypto::Crypto crypto;
  const std::set<core::HashValue> none;
  const auto start = Clock::now();
  const auto report =
      core::validate::validate_vault_with_verified(vault.records, vault.ratchet, crypto, warm ? vault.every_hash : none)
          .value();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  issues = report.issues.size();
  return seconds / static_cast<double>(vault.records.size()) * 1e6;
}

struct Measured {
  testing::WorkMeasures work;
  // Per record, in microseconds, beside the ordinary vault's; cold, one
  // open of each, none unless asked.
  bench::InTurn warm;
  bench::InTurn cold;
  std::size_t issues = 0;
};

// `vault`, prepared as `prepared`, measured beside `ordinary`: the
// ordinary vault's own measure, beside itself, shows how far the machine
// moves a factor.
Measured measure(const testing::TestVault& vault, const Prepared& prepared, bool cold, const Prepared& beside) {
  Measured result;
  result.work = testing::measure_work(vault);
  std::size_t ignored = 0;
  auto in_turn = [&](bool warm, int opens) {
    return bench::best_in_turn(
        opens, [&] { return open_us(prepared, warm, result.issues); }, [&] { return open_us(beside, warm, ignored); });
  };
  result.warm = in_turn(true, kWarmOpens);
  if (cold) result.cold = in_turn(false, 1);
  return result;
}

void print_header() {
  std::printf("%-28s %7s | %11s %11s %7s | %11s %11s %7s | %11s %7s | %8s %6s | %8s %6s | %6s\n", "shape", "records",
              "matching", "limit", "%", "deletions", "limit", "%", "1st rounds", "%", "warm us", "x", "cold us", "x",
              "issues");
}

void print(testing::VaultShape shape, const Measured& m, bool cold) {
  auto percent = [](const testing::WorkMeasure& w) {
    return 100.0 * static_cast<double>(w.spent) / static_cast<double>(w.limit);
  };
  auto units = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  const auto& w = m.work;
  std::printf("%-28s %7zu | %11llu %11llu %6.1f%s | %11llu %11llu %6.1f%s | %11llu %6.1f%s | %8.2f %6.2f | ",
              std::string(testing::shape_name(shape)).c_str(), w.records, units(w.matching.spent),
              units(w.matching.limit), percent(w.matching), w.matching.exceeded() ? "!" : " ", units(w.deletions.spent),
              units(w.deletions.limit), percent(w.deletions), w.deletions_stopped ? "+" : w.deletions.exceeded() ? "!" : " ",
              units(w.first_rounds.spent), percent(w.first_rounds), w.first_rounds.exceeded() ? "!" : " ", m.warm.best,
              m.warm.factor());
  if (cold) {
    std::printf("%8.2f %6.2f | ", m.cold.best, m.cold.factor());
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
// factors over the ordinary vault's timed in turn with them (on its own
// line, beside itself); the issues validation reports. A `!`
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
    const auto ordinary_vault = testing::sample_vault(testing::VaultShape::Ordinary, size);
    const Prepared ordinary = prepare(ordinary_vault);
    print_header();
    print(testing::VaultShape::Ordinary, measure(ordinary_vault, ordinary, cold, ordinary), cold);
    for (auto shape : run->shapes) {
      if (shape == testing::VaultShape::Ordinary) continue;
      const auto vault = testing::sample_vault(shape, size);
      print(shape, measure(vault, prepare(vault), cold, ordinary), cold);
    }
    std::printf("\n");
  }
  return 0;
}
