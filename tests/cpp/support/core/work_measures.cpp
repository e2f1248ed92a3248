/*
 * Runs the validation stages on a test vault's store and records, in each stage's own units, the
 * work spent next to its limit. Each record's hash goes into the verified digests before the
 * structural check. One resolution with watermark admission then measures matching and deletion
 * work. A separate first computation of the effective state measures the rounds.
 */
#include "support/core/work_measures.hpp"

#include <limits>
#include <set>
#include <stdexcept>

#include "core/authz/matching_work.hpp"
#include "core/domain_hash.hpp"
#include "core/validate/deletions.hpp"
#include "core/validate/effective_computation.hpp"
#include "core/validate/pipeline.hpp"
#include "core/validate/watermarks.hpp"

namespace morvik::testing {
namespace {

// Each counted pass may run to four times its limit: a matching limit of 1000 lets it run to 4000
// before it stops.
constexpr std::uint64_t kFollowedLimits = 4;

}  // namespace

WorkMeasures measure_work(const TestVault& vault) {
  namespace validate = core::validate;
  const auto records = validate::RecordSet::of(vault.store()).value();
  std::set<core::HashValue> every_hash;
  for (const auto& record : core::vault_records(vault.store())) {
    every_hash.insert(kCrypto.hash(core::kRecordHashLabel, cord::serialize(record).value()));
  }
  auto checked = validate::detail::check_record_set(records, vault.trusted_root(), kCrypto,
                                                    validate::VerifiedDigests(every_hash))
                     .value();
  // The outer value() and this check both stop the fixture, so a vault that the structural check
  // refuses raises an error instead of producing measures.
  if (!checked) throw std::logic_error("test vault: " + validate::debug_string(checked.error()));
  const auto& verified = checked->verified;
  const auto& root = checked->root;

  WorkMeasures measures;
  measures.records = verified.size();
  const validate::EffectiveInputs inputs(verified, {});
  measures.records_of_key_kinds = inputs.records_of_key_kinds();
  measures.matching.limit = core::authz::matching_work_limit(measures.records);
  measures.matching.growing_limit = core::authz::matching_work_growing(measures.records);
  measures.deletions.limit = validate::deletion_work_limit(measures.records_of_key_kinds);
  measures.deletions.growing_limit = validate::deletion_work_growing(measures.records_of_key_kinds);
  measures.first_rounds.limit = measures.deletions.limit;
  measures.first_rounds.growing_limit = measures.deletions.growing_limit;

  {
    // What the pipeline asks when the ratchet sets no floors: one resolution
    // and what it admits. Followed to a few times each limit, so that a
    // vault past one shows by how much while a hostile one still stops.
    core::authz::MatchingWork work(kFollowedLimits * measures.matching.limit);
    auto resolved =
        validate::resolve_effective_with_deletions(root, verified, {}, kFollowedLimits * measures.deletions.limit);
    const auto writes = resolved.state.secret_writes(verified);
    validate::admitted_watermarks(verified, resolved.state, std::move(resolved.applied), writes);
    // work is handed to none of the calls above, and its spent() is read while it is still in
    // scope, right after them.
    measures.matching.spent = work.spent();
    measures.deletions.spent = resolved.work;
    measures.deletions_stopped = resolved.work_limit_exceeded;
  }
  {
    // Its questions were counted above.
    core::authz::MatchingWork uncounted(std::numeric_limits<std::uint64_t>::max());
    // Matching is unbounded above, so only the trace is read: the root enters as a UserRecordV1 at
    // counter 0, and the baseline is subtracted to keep only the work past it.
    validate::RoundsTrace trace;
    const validate::RoundPrincipals principals(inputs, root.user_id);
    validate::compute_effective_state(
        core::UserRecordV1{root.user_id, root.signing_public_key, root.encryption_public_key, 0}, root.key_hash,
        inputs, principals, {}, &trace);
    measures.first_rounds.spent = trace.work - trace.baseline_work;
  }
  return measures;
}

}  // namespace morvik::testing
