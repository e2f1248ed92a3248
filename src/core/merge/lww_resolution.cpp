/*
 * Builds one conflict slot per key whose top-counter records resolve_tie cannot settle; only
 * records with writes[i] set and outside the floors are offered, grouped by key with their ties.
 */
#include "core/merge/lww_resolution.hpp"

#include "core/floored_keys.hpp"

namespace morvik::core::merge {

std::map<RecordKey, ConflictSlot> lww_resolution(const std::vector<VerifiedRecord>& records,
                                                 const RollbackFloors& floors,
                                                 const SecretWrites& writes) {
  TopCounterGroups top;
  const FlooredKeys floored(floors);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // `writes` is indexed as `records` is, so the two must have the same length.
    if (writes[i] && !floored.contains(records[i])) top.offer(records[i]);
  }
  std::map<RecordKey, ConflictSlot> slots;
  top.for_each([&](const RecordKey& key, const std::vector<const VerifiedRecord*>& tied) {
    if (auto outcome = resolve_tie(tied); outcome.slot) slots.emplace_hint(slots.end(), key, std::move(*outcome.slot));
  });
  return slots;
}

}  // namespace morvik::core::merge
