// The deletions pass alone on vaults shaped to make it costly, beside an
// ordinary vault of the same record count: the time it takes, the peak heap
// it needs against the vault file's size, the work it measures and the
// limit that work is held to. Honest histories should stay an order of
// magnitude below the limit, and a history the limit refuses should be
// refused in a time of the order of an ordinary vault's.
//
// Arguments: shape names measure only those shapes beside the ordinary
// vault; numbers are the sizes to measure instead of 1,000 and 10,000
// records; `--unlimited` follows every history to its end, to show what a
// refused one would cost.

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/validate/deletions.hpp"
#include "core/validate/pipeline.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/core/allocation_probe.hpp"
#include "support/core/sample_vaults.hpp"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

struct Measured {
  std::size_t records = 0;
  std::size_t keys = 0;
  std::size_t applied = 0;
  double seconds = 0;
  double heap_per_file = 0;
  std::uint64_t work = 0;
  std::uint64_t limit = 0;
  bool refused = false;
};

Measured measure(testing::VaultShape shape, std::size_t size, bool unlimited) {
  const auto vault = testing::sample_vault(shape, size);
  const auto records = core::validate::RecordSet::of(vault.store()).value();
  std::set<core::HashValue> every_hash;
  for (const auto& record : core::vault_records(vault.store())) {
    every_hash.insert(testing::kCrypto.hash(core::kRecordHashLabel, cord::serialize(record).value()));
  }
  const auto checked = core::validate::detail::check_record_set(records, vault.trusted_root(), testing::kCrypto,
                                                                core::validate::VerifiedDigests(every_hash))
                           .value()
                           .value();
  const core::validate::EffectiveInputs inputs(checked.verified, {});
  Measured result;
  result.records = records.size();
  result.keys = inputs.records_of_key_kinds();
  result.limit = core::validate::deletion_work_limit(inputs.records_of_key_kinds());
  const auto file_bytes = core::validate::encode_vault(vault.store()).value().size();
  const testing::AllocationProbe probe;
  const auto start = Clock::now();
  const auto resolved = core::validate::resolve_effective_with_deletions(
      checked.root, checked.verified, {},
      unlimited ? std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()) : std::nullopt);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.heap_per_file = static_cast<double>(probe.peak_bytes()) / static_cast<double>(file_bytes);
  result.work = resolved.work;
  result.applied = resolved.order.size();
  result.refused = resolved.work_limit_exceeded;
  return result;
}

void print(testing::VaultShape shape, const Measured& m, const Measured& ordinary) {
  const double per_record = m.seconds / static_cast<double>(m.records) * 1e6;
  const double ordinary_per_record = ordinary.seconds / static_cast<double>(ordinary.records) * 1e6;
  std::printf("%-28s %8zu %8zu %8zu | %9.3f %9.2f %6.2f %6.2f | %11llu %11llu %7.4f %s\n",
              std::string(testing::shape_name(shape)).c_str(), m.records, m.keys, m.applied, m.seconds, per_record,
              per_record / ordinary_per_record, m.heap_per_file, static_cast<unsigned long long>(m.work),
              static_cast<unsigned long long>(m.limit), static_cast<double>(m.work) / static_cast<double>(m.limit),
              m.refused ? "refused" : "");
  std::fflush(stdout);
}

}  // namespace

// Columns: records, those of users, groups, memberships and grants,
// deletions applied; the pass's time, per record and its factor over the
// ordinary vault's, and its peak heap over the file's size; the work
// measured, the limit, and their ratio.
int main(int argc, char** argv) {
  bool unlimited = false;
  const auto run = testing::shape_run(argc, argv, [&](std::string_view flag) {
    unlimited = unlimited || flag == "--unlimited";
    return flag == "--unlimited";
  });
  if (!run) return 2;
  for (std::size_t size : run->sizes) {
    const Measured ordinary = measure(testing::VaultShape::Ordinary, size, unlimited);
    std::printf("%-28s %8s %8s %8s | %9s %9s %6s %6s | %11s %11s %7s\n", "shape", "records", "in keys", "applied",
                "seconds", "us/record", "x", "heap/f", "work", "limit", "ratio");
    print(testing::VaultShape::Ordinary, ordinary, ordinary);
    for (auto shape : run->shapes) {
      if (shape != testing::VaultShape::Ordinary) print(shape, measure(shape, size, unlimited), ordinary);
    }
    std::printf("\n");
  }
  return 0;
}
