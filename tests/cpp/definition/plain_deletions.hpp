#pragma once

// Which deletions take effect, as their definition reads: the lowest
// deletion in last-writer-wins order that qualifies in the current state is
// applied, the state is computed again from nothing by the plain rounds,
// and so on until none qualifies. The engine, which batches deletions and
// follows them through kept rounds, must apply the same ones in the same
// order and leave the same state.

#include <vector>

#include "core/validate/deletions.hpp"

namespace morvik::core::validate::definition {

// Counts no work and knows no work limit: `work` stays 0 and
// `work_limit_exceeded` false.
ResolvedState resolve_effective_with_deletions(const SelectedRoot& root, const std::vector<VerifiedRecord>& records,
                                               const RollbackFloors& floors);

}  // namespace morvik::core::validate::definition
