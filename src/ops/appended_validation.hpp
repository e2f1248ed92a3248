#pragma once

// Validation after a write that adds one secret record: the new record is
// checked against the report the session holds, where that gives exactly
// what a validation of the whole record set gives, and the whole set is
// validated everywhere else.
//
// A secret value or deletion takes no part in root selection, signer
// assignment, authority or the deletions of principals: with a prior report
// free of issues, warnings and conflicts, the whole validation would compute
// that same authority again, then only add the new record to what it
// admits, to its secret's winner and to the ratchet update. That holds when
// the record passes its own checks, when its signer's permission to write
// is answered without touching what the rest of the run asks (an
// administrator, or a user in no group, whose own grants answer) and within
// the matching work one record adds to the run's limit, and when its
// counter is above every admitted counter of its key (so that it ties with
// nobody).

#include <cstddef>
#include <optional>

#include "core/ratchet/ratchet.hpp"
#include "core/validate/pipeline.hpp"
#include "core/vault_file/record_set.hpp"
#include "crypto/provider.hpp"
#include "ops/error.hpp"

namespace morvik::ops {

// The report a whole validation of `after` against `raised` gives, or none
// where it is not shown to be the same. Expects `prior` to be the report of
// `before` against a ratchet that `store::raise_as_stored` with
// `prior.ratchet_update` made into `raised`; `after` must be `before` with
// one record added (a set copied from `before` and appended to), which is
// checked.
OpsResult<std::optional<core::validate::ValidationReport>> validate_appended_record(
    const core::validate::RecordSet& before, const core::validate::RecordSet& after,
    const core::validate::ValidationReport& prior, const core::ratchet::Ratchet& raised,
    const crypto::Crypto& crypto);

// The same report, from the whole record set where the appended record
// cannot be validated alone.
OpsResult<core::validate::ValidationReport> validate_after_append(const core::validate::RecordSet& before,
                                                                  const core::validate::RecordSet& after,
                                                                  const core::validate::ValidationReport& prior,
                                                                  const core::ratchet::Ratchet& raised,
                                                                  const crypto::Crypto& crypto);

}  // namespace morvik::ops
