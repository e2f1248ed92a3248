#include "core/validate/pipeline.hpp"

#include <algorithm>
#include <bit>

#include "core/authz/matching_work.hpp"
#include "core/flat_lists.hpp"
#include "core/floored_keys.hpp"
#include "core/merge/lww_resolution.hpp"
#include "core/validate/deletions.hpp"
#include "core/validate/effective.hpp"
#include "core/validate/watermarks.hpp"

namespace morvik::core::validate {
namespace {

const RecordKey& entry_key(const auto& entry) { return entry.first; }
const RecordKey& entry_key(const AdmittedKey& entry) { return entry.key(); }

// The entry of `key` among the entries from `at` to `end`, in key order, and
// `at` moved past it; null when there is none. Walked beside ascending keys:
// those of a clean vault are mostly the ratchet's, one for one, so the next
// entry is tried before any search.
template <class It>
auto walk_to(It& at, It end, const RecordKey& key) -> decltype(&*at) {
  if (at != end && entry_key(*at) == key) return &*(at++);
  while (at != end && entry_key(*at) < key) ++at;
  if (at != end && entry_key(*at) == key) return &*(at++);
  return nullptr;
}

// Keys the ratchet remembers above what the vault now admits. Both are in
// key order: one pass over the two rather than a search per key.
RollbackFloors rollback_floors(const ratchet::Ratchet& ratchet, const AdmittedWatermarks& admitted) {
  RollbackFloors floors;
  auto now = admitted.keys.begin();
  for (const auto& [key, remembered] : ratchet.watermarks) {
    const AdmittedKey* found = walk_to(now, admitted.keys.end(), key);
    const std::uint64_t counter = found ? found->counter : 0;
    if (counter < remembered) floors.emplace_hint(floors.end(), key, remembered);
  }
  return floors;
}

// One report per floored key: what the vault still admits for it, beside
// what the ratchet remembers. The floors, the admitted keys and the
// ratchet's origins are each walked once in key order, and the records are
// found by their key's place among the floors. Each floor goes as its
// report is made: a file rolled back past every key floors every key.
std::map<RecordKey, merge::ConflictReport> rollback_conflicts(const std::vector<VerifiedRecord>& records,
                                                              RollbackFloors floors,
                                                              const AdmittedWatermarks& admitted,
                                                              const ratchet::Ratchet& ratchet) {
  std::map<RecordKey, merge::ConflictReport> reports;
  if (floors.empty()) return reports;
  std::vector<const AdmittedKey*> now;
  now.reserve(floors.size());
  auto next_admitted = admitted.keys.begin();
  for (const auto& [key, remembered] : floors) now.push_back(walk_to(next_admitted, admitted.keys.end(), key));
  auto counter_of = [](const AdmittedKey* found) { return found ? found->counter : 0; };
  // The records at the counter still admitted, each key's in list order.
  const FlatLists<std::uint32_t> candidates = [&] {
    const FlooredKeys floored(floors);
    FlatLists<std::uint32_t>::Entries entries(floors.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto place = floored.place(records[i]);
      if (place && records[i].counter() == counter_of(now[*place])) {
        entries.add(static_cast<std::uint32_t>(*place), static_cast<std::uint32_t>(i));
      }
    }
    return std::move(entries).lists();
  }();
  auto next_origin = ratchet.origins.begin();
  for (std::size_t place = 0; !floors.empty(); ++place) {
    auto floor = floors.extract(floors.begin());
    const AdmittedKey* found = now[place];
    std::optional<KeyOrigin> origin;
    if (found) origin = admitted_origin(*found->first->body());
    const auto* stored = walk_to(next_origin, ratchet.origins.end(), floor.key());
    if (!origin && stored) origin = stored->second;
    std::vector<std::shared_ptr<const VaultRecordV1>> envelopes;
    envelopes.reserve(candidates[place].size());
    for (const std::uint32_t at : candidates[place]) envelopes.push_back(records[at].record);
    merge::ConflictReport report{floor.mapped(), std::move(origin), floor.key(),
                                 merge::canonical_candidates(std::move(envelopes)), counter_of(found)};
    reports.emplace_hint(reports.end(), std::move(floor.key()), std::move(report));
  }
  return reports;
}

// Whether floors set aside a record of a kind the resolution gathers.
bool sets_aside_inputs(const std::vector<VerifiedRecord>& records, const RollbackFloors& floors) {
  if (floors.empty()) return false;
  const FlooredKeys floored(floors);
  return std::ranges::any_of(records, [&](const VerifiedRecord& record) {
    return EffectiveInputs::gathers(*record.body()) && floored.contains(record);
  });
}

// Adds reports, replacing those of the same keys. They come in key order,
// so each is placed beside the one before: a file rolled back past every
// key has a report for every key.
void add_reports(std::map<RecordKey, merge::ConflictReport>& into, std::map<RecordKey, merge::ConflictReport> from) {
  auto hint = into.begin();
  while (!from.empty()) {
    auto node = from.extract(from.begin());
    hint = std::next(into.insert_or_assign(hint, std::move(node.key()), std::move(node.mapped())));
  }
}

// Whether a record of the slot names what its identifier is derived from:
// a handle, a membership's group and member, or a secret's selector.
bool has_origin(const RecordKey& key) {
  return std::holds_alternative<record_key::UserHandle>(key) || std::holds_alternative<record_key::VaultHandle>(key) ||
         std::holds_alternative<record_key::GroupMember>(key) || std::holds_alternative<record_key::Secret>(key);
}

// The admitted counters above the remembered ones, and the origins of keys
// that have none yet, walking the ratchet's tables beside the admitted keys.
ratchet::RatchetUpdate ratchet_update(const AdmittedWatermarks& admitted, const ratchet::Ratchet& ratchet) {
  ratchet::RatchetUpdate update;
  if (ratchet.watermarks.empty() && ratchet.origins.empty()) {
    // A first open's update takes every key: counted, so that it holds no
    // room left over from growing.
    const auto& keys = admitted.keys;
    update.watermarks.reserve(std::ranges::count_if(keys, [](const AdmittedKey& k) { return k.counter > 0; }));
    update.origins.reserve(std::ranges::count_if(keys, [](const AdmittedKey& k) { return has_origin(k.key()); }));
  }
  auto watermark = ratchet.watermarks.begin();
  auto origin = ratchet.origins.begin();
  for (const AdmittedKey& now : admitted.keys) {
    const RecordKey& key = now.key();
    const auto* stored = walk_to(watermark, ratchet.watermarks.end(), key);
    const bool remembers_origin = walk_to(origin, ratchet.origins.end(), key) != nullptr;
    if (auto first_origin = remembers_origin ? std::nullopt : admitted_origin(*now.first->body())) {
      update.origins.try_emplace(key, std::move(*first_origin));
    }
    if (now.counter > (stored ? stored->second : 0)) update.watermarks.try_emplace(key, now.counter);
  }
  return update;
}

}  // namespace

namespace {

// Buckets of one or two digests each, and never fewer than 4,096: record
// hashes spread evenly, so a lookup reads the bucket's start and one or two
// digests beside it, not the several lines a binary search of a larger
// bucket would miss.
unsigned bucket_bits(std::size_t digests) {
  return std::clamp(static_cast<unsigned>(std::bit_width(digests)), 13u, 25u) - 1;
}

std::size_t bucket_of(std::span<const std::uint8_t, 32> digest, unsigned bits) {
  return static_cast<std::size_t>(bytes_prefix(digest) >> (64 - bits));
}

void add(std::vector<VerifiedDigests::Digest>& digests, const HashValue& hash) {
  if (hash.bytes.size() != 32) return;
  std::copy(hash.bytes.begin(), hash.bytes.end(), digests.emplace_back().begin());
}

}  // namespace

void VerifiedDigests::bucket(std::vector<Digest> sorted) {
  bits_ = bucket_bits(sorted.size());
  digests_ = {std::move(sorted), std::size_t{1} << bits_,
              [bits = bits_](const Digest& digest) { return bucket_of(digest, bits); }};
}

// The set is in bytewise order, so digests of one length stay sorted.
VerifiedDigests::VerifiedDigests(const std::set<HashValue>& hashes) {
  std::vector<Digest> digests;
  digests.reserve(hashes.size());
  for (const HashValue& hash : hashes) add(digests, hash);
  bucket(std::move(digests));
}

VerifiedDigests VerifiedDigests::of_records(const EffectiveState& state) {
  std::vector<Digest> digests;
  digests.reserve(state.records.size());
  for (const auto& record : state.records) add(digests, record.hash);
  std::sort(digests.begin(), digests.end());
  VerifiedDigests verified;
  verified.bucket(std::move(digests));
  return verified;
}

VerifiedDigests::VerifiedDigests(std::vector<Digest> digests) {
  // Lookups need the order; a list out of it is sorted rather than trusted.
  if (!std::is_sorted(digests.begin(), digests.end())) std::sort(digests.begin(), digests.end());
  bucket(std::move(digests));
}

bool VerifiedDigests::contains(const HashValue& hash) const {
  if (hash.bytes.size() != 32 || digests_.values().empty()) return false;
  Digest digest;
  std::copy(hash.bytes.begin(), hash.bytes.end(), digest.begin());
  return std::ranges::binary_search(digests_[bucket_of(digest, bits_)], digest);
}

bool VerifiedDigests::lists_exactly(const RecordSet& records) const {
  // The records' hashes are distinct, as their encodings are: as many
  // digests, each record's among them, leaves no digest over.
  if (digests_.values().size() != records.size()) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const HashValue* hash = records.hash(i);
    if (hash == nullptr || !contains(*hash)) return false;
  }
  return true;
}

namespace detail {

void drop_repeated_hashes(std::vector<ListedRecord>& records) {
  // Sorted by a prefix kept beside each index, then by the whole hash: the
  // whole hashes, each behind a pointer, are compared only on equal prefixes.
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) keyed[i] = {hash_prefix(records[i].hash), i};
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const auto c = records[a.second].hash <=> records[b.second].hash;
    return c != 0 ? c < 0 : a.second < b.second;
  });
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
  std::vector<bool> repeated(records.size(), false);
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (records[order[i]].hash == records[order[i - 1]].hash) repeated[order[i]] = true;
  }
  // The test reads each element where it stood: earlier ones only move down.
  const ListedRecord* first = records.data();
  std::erase_if(records, [&](const ListedRecord& record) { return repeated[&record - first]; });
}

}  // namespace detail

ValidationReport fatal_report(ValidationIssue issue) {
  ValidationReport report;
  report.issues.push_back(std::move(issue));
  return report;
}

ValidationReport resolve_checked_records(CheckedRecords checked, const ratchet::Ratchet& ratchet,
                                         std::optional<std::uint64_t> matching_work_limit) {
  const auto& records = checked.verified;
  // Once spent, questions answer no without looking: the answers after
  // that are not followed further.
  const std::uint64_t limit = matching_work_limit.value_or(authz::matching_work_limit(records.size()));
  authz::MatchingWork work(limit);
  auto refused = [] { return fatal_report(ValidationIssue::MatchingWorkLimitExceeded{}); };
  ValidationReport report;
  report.issues = std::move(checked.issues);

  // What the vault admits, against which the ratchet's watermarks are
  // measured, comes from a first resolution without floors.
  auto first = resolve_effective_with_deletions(checked.root, records, {});
  if (work.exceeded()) return refused();
  // Past the work limit, in following deletions or in the authority rounds
  // of the state they end with, even where none is followed.
  if (first.work_limit_exceeded || first.state.work_limit_exceeded) {
    return fatal_report(ValidationIssue::DeletionWorkLimitExceeded{});
  }
  auto writes = first.state.secret_writes(records);
  AdmittedWatermarks admitted = admitted_watermarks(records, first.state, std::move(first.applied), writes);
  if (work.exceeded()) return refused();
  auto floors = rollback_floors(ratchet, admitted);

  // Floors that set aside none of the records the resolution reads (those
  // on secrets alone) would have the second resolution repeat the first,
  // and its answers with it.
  if (!sets_aside_inputs(records, floors)) {
    report.state = std::move(first.state);
  } else {
    // Held to the limit on its own, as the first is: what the vault may
    // cost must not depend on what a reader remembers of it.
    authz::MatchingWork again(limit);
    auto second = resolve_effective_with_deletions(checked.root, records, floors);
    if (again.exceeded()) return refused();
    if (second.work_limit_exceeded || second.state.work_limit_exceeded) {
      return fatal_report(ValidationIssue::DeletionWorkLimitExceeded{});
    }
    report.state = std::move(second.state);
    writes = report.state.secret_writes(records);
    if (again.exceeded()) return refused();
  }
  if (report.state.did_not_converge) report.issues.push_back(ValidationIssue::AuthorityDidNotConverge{});

  auto ties = merge::materialize_conflicts(records, merge::lww_resolution(records, floors, writes));
  add_reports(report.state.conflicts, std::move(ties));
  add_reports(report.state.conflicts, rollback_conflicts(records, std::move(floors), admitted, ratchet));

  std::optional<std::uint64_t> highest;
  for (const AdmittedKey& now : admitted.keys) highest = std::max(highest.value_or(0), now.counter);
  // What the vault admits goes with the update it makes, before the state
  // grows its index of the records.
  report.ratchet_update = ratchet_update(admitted, ratchet);
  report.state.attach_verified_records(std::move(checked.verified), highest, writes);
  report.warnings = warnings_for(checked.unknown_count);
  for (auto& hash : checked.ambiguous_key_hashes) {
    report.warnings.push_back(ValidationWarning::AmbiguousSignerKey{std::move(hash)});
  }
  return report;
}

}  // namespace morvik::core::validate
