#pragma once

// The authority fixpoint as its definition reads: every round selects the
// principal records that stand under the previous round's authority, every
// key resolved again, until a round repeats the one before it. Nothing is
// kept between rounds, so nothing can be kept wrongly; the engine's rounds
// must give what these give.

#include <set>

#include "core/validate/effective_computation.hpp"

namespace morvik::core::validate::definition {

// One round: the principal records that stand under `previous`.
SelectedAuthorizedRecords select_authorized_records(const EffectiveInputs& inputs, const UserRecordV1& root_user,
                                                    const std::set<HashValue>& applied_deletions,
                                                    const AuthorityGraph& previous);

// The rounds to their fixpoint, or to the last one allowed. They count no
// work and take no trace: a trace is what the engine's rounds leave for
// those who follow them, and these are followed by nothing.
SettledSelection plain_rounds(const EffectiveInputs& inputs, const UserRecordV1& root_user,
                              const std::set<HashValue>& applied_deletions);

// The state the plain rounds settle on, completed as the engine completes
// its own.
EffectiveState compute_effective_state(UserRecordV1 root_user, HashValue trusted_root, const EffectiveInputs& inputs,
                                       const std::set<HashValue>& applied_deletions);

}  // namespace morvik::core::validate::definition
