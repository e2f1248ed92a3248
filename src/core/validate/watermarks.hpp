#pragma once

// What the ratchet is asked to remember of a validated vault, and the
// warnings about records this version cannot read.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/key_origin.hpp"
#include "core/validate/applied_deletions.hpp"
#include "core/validate/issues.hpp"
#include "core/validate/state.hpp"

namespace morvik::core::validate {

// What the state admits of one key: its first admitted record, which names
// the key and gives a content-addressed key its origin, and the highest
// counter among its admitted records. The record lives as long as the
// records validated.
struct AdmittedKey {
  const VerifiedRecord* first = nullptr;
  std::uint64_t counter = 0;

  const RecordKey& key() const { return first->key; }
};

struct AdmittedWatermarks {
  // One entry per key, in key order: a vault admits as many keys as it
  // holds secrets, so they are one sorted list, not a tree, and each entry
  // points at the record that holds its key rather than holding a copy.
  std::vector<AdmittedKey> keys;

  // What is admitted of `key`; none when nothing is.
  const AdmittedKey* find(const RecordKey& key) const;
};

// The pre-image of the key's identifier, from the body of its first
// admitted record; none for keys that are not content-addressed.
std::optional<KeyOrigin> admitted_origin(const RecordBodyV1& first);

// Admission is not winning: every record of a key that its signer was
// allowed to write counts, deletions under the key of what they delete.
AdmittedWatermarks admitted_watermarks(const std::vector<VerifiedRecord>& records, const EffectiveState& state,
                                       const AppliedDeletions& applied);
// The same, with `writes` answered for `records` by `state`.
AdmittedWatermarks admitted_watermarks(const std::vector<VerifiedRecord>& records, const EffectiveState& state,
                                       const AppliedDeletions& applied, const SecretWrites& writes);

// Nothing for 0, else one UnknownRecordsIgnored carrying the count.
std::vector<ValidationWarning> warnings_for(std::uint64_t unknown_count);

}  // namespace morvik::core::validate
