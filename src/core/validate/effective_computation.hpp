#pragma once

// The effective state computed from the verified records: which principal
// records stand, what authority each principal holds, and the ties between
// writers. Authority and selection depend on each other, so they are
// iterated to a fixpoint; the handles and entry points are chosen under the
// authority it settles on.

#include "core/validate/effective.hpp"
#include "core/validate/selection_rounds.hpp"
#include "core/validate/state.hpp"

namespace morvik::core::validate {

// The state without its verified records, secret winners and maximum
// counter, which the pipeline attaches afterwards. The rounds resolve only
// what changes, and with `trace` say there what they did. Their work past
// the first round and each key's first resolution after it is held to the
// deletion work limit of the vault's size, and the state says when it ran
// out: the rounds alone may take no more than following deletions may.
// `principals` are numbered for these inputs and this root, once for every
// computation a resolution makes.
EffectiveState compute_effective_state(UserRecordV1 root_user, HashValue trusted_root, const EffectiveInputs& inputs,
                                       const RoundPrincipals& principals,
                                       const AppliedDeletions& applied_deletions, RoundsTrace* trace = nullptr);

// The state once the rounds have settled (or run out): the handles and entry
// points chosen under the final authority, and the ties turned into
// conflict reports. However the rounds were reached, this part is the same.
EffectiveState complete_effective_state(UserRecordV1 root_user, HashValue trusted_root, const EffectiveInputs& inputs,
                                        SettledSelection settled);

}  // namespace morvik::core::validate
