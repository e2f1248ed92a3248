#include "core/merge/conflicts.hpp"

#include <algorithm>
#include <set>

#include "cord/cord.hpp"
#include "core/key_order.hpp"

namespace morvik::core::merge {

std::strong_ordering compare_lww(const VerifiedRecord& a, const VerifiedRecord& b) {
  if (auto c = a.counter() <=> b.counter(); c != 0) return c;
  if (auto c = a.signer <=> b.signer; c != 0) return c;
  return a.hash <=> b.hash;
}

bool ConflictReport::operator==(const ConflictReport& other) const {
  return remembered == other.remembered && origin == other.origin && key == other.key && counter == other.counter &&
         std::equal(candidates.begin(), candidates.end(), other.candidates.begin(), other.candidates.end(),
                    [](const auto& a, const auto& b) { return *a == *b; });
}

std::vector<std::shared_ptr<const VaultRecordV1>> canonical_candidates(
    std::vector<std::shared_ptr<const VaultRecordV1>> candidates) {
  // One envelope is in order as it stands: encoding it would only cost.
  if (candidates.size() < 2) return candidates;
  std::vector<std::pair<cord::Bytes, std::shared_ptr<const VaultRecordV1>>> keyed;
  keyed.reserve(candidates.size());
  for (auto& record : candidates) {
    keyed.emplace_back(cord::serialize(*record).value_or(cord::Bytes{}), std::move(record));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::shared_ptr<const VaultRecordV1>> out;
  out.reserve(keyed.size());
  for (auto& [encoding, record] : keyed) {
    if (!out.empty() && *out.back() == *record) continue;
    out.push_back(std::move(record));
  }
  return out;
}

namespace {

// Where the record of each candidate lies among the records, the
// candidates taken slot after slot; past the records for a hash that names
// none. Each record looks its hash up among the candidates by their first
// eight bytes, kept apart in one sorted array, and reads the bytes behind
// pointers only where those match: a tree of the hashes compared bytes
// behind pointers at every level, and a writer can make every record of a
// vault a candidate, while most vaults have a few.
std::vector<std::size_t> candidate_positions(const std::map<RecordKey, ConflictSlot>& slots,
                                             const std::vector<VerifiedRecord>& records) {
  struct Candidate {
    std::uint64_t prefix;
    const HashValue* hash;
    std::size_t place;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, slot] : slots) {
    for (const auto& hash : slot.candidates) candidates.push_back({hash_prefix(hash), &hash, candidates.size()});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.prefix < b.prefix; });
  std::vector<std::uint64_t> prefixes;
  prefixes.reserve(candidates.size());
  for (const Candidate& candidate : candidates) prefixes.push_back(candidate.prefix);
  // Of records sharing a hash, the first is the one found.
  std::vector<std::size_t> positions(candidates.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint64_t prefix = hash_prefix(records[i].hash);
    for (auto at = std::lower_bound(prefixes.begin(), prefixes.end(), prefix);
         at != prefixes.end() && *at == prefix; ++at) {
      const Candidate& candidate = candidates[static_cast<std::size_t>(at - prefixes.begin())];
      if (positions[candidate.place] == records.size() && *candidate.hash == records[i].hash) {
        positions[candidate.place] = i;
      }
    }
  }
  return positions;
}

}  // namespace

std::map<RecordKey, ConflictReport> materialize_conflicts(const std::vector<VerifiedRecord>& records,
                                                          std::map<RecordKey, ConflictSlot> slots) {
  std::map<RecordKey, ConflictReport> reports;
  if (slots.empty()) return reports;

  const std::vector<std::size_t> positions = candidate_positions(slots, records);
  auto position = positions.begin();
  // Each slot goes as its report is made, in key order, which the reports
  // take at their end: a writer can make every record a conflict, and the
  // slots and the reports would otherwise stand together at the peak.
  while (!slots.empty()) {
    auto slot = slots.extract(slots.begin());
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < slot.mapped().candidates.size(); ++i, ++position) {
      if (*position < records.size()) found.push_back(*position);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::shared_ptr<const VaultRecordV1>> envelopes;
    envelopes.reserve(found.size());
    for (auto at : found) envelopes.push_back(records[at].record);
    const std::uint64_t counter = slot.mapped().counter;
    ConflictReport report{std::nullopt, std::nullopt, slot.key(), canonical_candidates(std::move(envelopes)), counter};
    reports.emplace_hint(reports.end(), std::move(slot.key()), std::move(report));
  }
  return reports;
}

void TopCounterGroups::sort_by_key() {
  stable_sort_by_key(
      offered_, [](const auto* record) -> const RecordKey& { return record->key; },
      [](const auto* record) { return record->key_prefix; });
}

TieOutcome resolve_tie(const std::vector<const VerifiedRecord*>& tied) {
  const auto& first = *tied.front();
  if (tied.size() == 1) return TieOutcome{&first, std::nullopt};
  const bool agree =
      std::all_of(tied.begin() + 1, tied.end(), [&](const auto* r) { return *r->body() == *first.body(); });
  if (agree) {
    const VerifiedRecord* winner = &first;
    for (const auto* r : tied) {
      if (r->hash < winner->hash) winner = r;
    }
    return TieOutcome{winner, std::nullopt};
  }
  std::set<HashValue> hashes;
  for (const auto* r : tied) hashes.insert(r->hash);
  return TieOutcome{nullptr, ConflictSlot{{hashes.begin(), hashes.end()}, first.counter()}};
}

}  // namespace morvik::core::merge
