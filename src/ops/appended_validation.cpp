#include "ops/appended_validation.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/authz/matching_work.hpp"
#include "core/merge/conflicts.hpp"
#include "core/record_key.hpp"
#include "core/validate/watermarks.hpp"
#include "ops/validation.hpp"

namespace morvik::ops {
namespace {

using core::validate::EffectiveState;
using core::validate::RecordSet;
using core::validate::SecretWinner;
using core::validate::ValidationReport;
using core::VerifiedRecord;

// Where `after` holds the one record `before` lacks, every other record
// being the same object in the same order; none otherwise.
std::optional<std::size_t> added_position(const RecordSet& before, const RecordSet& after) {
  if (after.size() != before.size() + 1) return std::nullopt;
  const auto old = before.records();
  const auto now = after.records();
  std::size_t at = 0;
  while (at < old.size() && now[at].record == old[at].record) ++at;
  for (std::size_t i = at; i < old.size(); ++i) {
    if (now[i + 1].record != old[i].record) return std::nullopt;
  }
  return at;
}

// Whether the report stands for every record of `before`, each verified in
// place: then the set holds no repeat, nothing unknown and nothing left out.
bool verifies_every_record(const ValidationReport& prior, const RecordSet& before) {
  const auto& records = prior.state.records;
  if (records.size() != before.size()) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].record.get() != before.records()[i].record) return false;
  }
  return true;
}

// The user a whole validation would assign `signing_key` to, read off a
// record it verified under that key: the assignment depends on the root,
// user and entry-point records only, which the write leaves as they were.
// None when no such record is found, or the new record's hash is among
// theirs (a repeat, which validation drops).
std::optional<core::UserId> signer_of(const EffectiveState& state, const cord::CompactBytes& signing_key,
                                      const core::HashValue& hash) {
  std::optional<core::UserId> signer;
  for (const auto& record : state.records) {
    if (record.hash == hash) return std::nullopt;
    if (!signer && record.record->signing_public_key == signing_key) signer = record.signer;
  }
  return signer;
}

// The secret, selector and counter of a secret value or deletion; none for
// another body.
struct SecretWrite {
  const core::SecretId* id;
  const core::SecretSelectorV1* selector;
  std::uint64_t counter;
};
std::optional<SecretWrite> secret_write(const core::RecordBodyV1& body) {
  if (const auto* value = std::get_if<core::SecretRecordV1>(&body)) {
    return SecretWrite{&value->secret_id, &value->selector, value->counter};
  }
  if (const auto* deletion = std::get_if<core::SecretDeletedRecordV1>(&body)) {
    return SecretWrite{&deletion->secret_id, &deletion->selector, deletion->counter};
  }
  return std::nullopt;
}

// Whether the signer may write the selector, where asking it here shows that
// the whole validation, asking it among its other questions, spends on it at
// most the matching work one more record adds to the limit, and changes
// nothing that the answers or the work of its other questions depend on: an
// administrator is answered before any matching, and a user in no group by
// its own grants alone, never reaching what the graph keeps of its groups.
bool may_write_alone(const EffectiveState& state, const core::UserId& signer, const core::SecretSelectorV1& selector) {
  const auto authority = state.authority_of(signer);
  if (authority.admin()) return true;
  const core::PrincipalRefV1 member = core::principal_ref::User{signer};
  for (const auto& [id, membership] : state.members) {
    if (membership->member == member) return false;
  }
  core::authz::MatchingWork work(core::authz::matching_work_growing(1));
  return authority.can_write(selector) && !work.exceeded();
}

// What the whole validation's ratchet update holds once the key `key`
// admits `counter`, its first admitted record being `first`. Every other key
// admits what it did: `raised` remembers at least that, and lacks only the
// origins that raising it with the prior update left out, which the update
// therefore asks for again.
core::ratchet::RatchetUpdate ratchet_update(const ValidationReport& prior, const core::ratchet::Ratchet& raised,
                                            const core::RecordKey& key, std::uint64_t counter,
                                            const core::RecordBodyV1& first) {
  core::ratchet::RatchetUpdate update;
  if (raised.format_version == 0) update.format_version = core::validate::kFormatVersion;
  const auto remembered = raised.watermarks.find(key);
  if (counter > (remembered == raised.watermarks.end() ? 0 : remembered->second)) {
    update.watermarks.emplace(key, counter);
  }
  for (const auto& [other, origin] : prior.ratchet_update.origins) {
    if (other != key && !raised.origins.contains(other)) update.origins.emplace(other, origin);
  }
  if (!raised.origins.contains(key)) {
    if (auto origin = core::validate::admitted_origin(first)) {
      update.origins.emplace(key, std::move(*origin));
    }
  }
  return update;
}

// The prior state with `added` verified at `position`: every position from
// there on moves up by one, and the secret's winner takes the new record
// when it wins, its first record when it comes first.
EffectiveState with_record(const EffectiveState& prior, VerifiedRecord added, std::size_t position,
                           const core::SecretId& id) {
  EffectiveState state = prior;
  state.max_counter = std::max(prior.max_counter.value_or(0), added.counter());
  state.records.insert(state.records.begin() + static_cast<std::ptrdiff_t>(position), std::move(added));

  const auto at = static_cast<std::uint32_t>(position);
  for (auto& [secret, winner] : state.secret_winners) {
    if (winner.current >= at) ++winner.current;
    if (winner.first >= at) ++winner.first;
  }
  auto slot = std::lower_bound(state.secret_winners.begin(), state.secret_winners.end(), id,
                               [](const auto& entry, const core::SecretId& wanted) { return entry.first < wanted; });
  if (slot == state.secret_winners.end() || slot->first != id) {
    state.secret_winners.insert(slot, {id, SecretWinner{at, at}});
    return state;
  }
  if (core::merge::compare_lww(state.records[at], state.records[slot->second.current]) > 0) slot->second.current = at;
  slot->second.first = std::min(slot->second.first, at);
  return state;
}

OpsResult<std::optional<ValidationReport>> appended_report(const RecordSet& before, const RecordSet& after,
                                                           const ValidationReport& prior,
                                                           const core::ratchet::Ratchet& raised,
                                                           const crypto::Crypto& crypto) {
  using Outcome = std::optional<ValidationReport>;
  const EffectiveState& state = prior.state;
  // A prior finding of any kind, a conflict (rollback ones included, which
  // floors bring) or a newer format: the whole validation decides.
  if (!prior.issues.empty() || !prior.warnings.empty() || state.did_not_converge || !state.conflicts.empty() ||
      !state.root_user_id || raised.format_version > core::validate::kFormatVersion) {
    return Outcome();
  }
  const auto position = added_position(before, after);
  if (!position || !verifies_every_record(prior, before)) return Outcome();

  const core::validate::HeldRecord& held = after.records()[*position];
  const core::VaultRecordV1& record = *held.record;
  const core::RecordBodyV1* body = record.body.known();
  if (!body) return Outcome();
  const auto write = secret_write(*body);
  if (!write) return Outcome();
  if (!core::validate::structurally_validate_record(record, *body, *state.root_user_id, crypto)) return Outcome();

  const core::HashValue* known = after.hash(*position);
  const core::HashValue hash = known ? *known : crypto.hash(core::kRecordHashLabel, held.encoding);
  auto signer = signer_of(state, record.signing_public_key, hash);
  if (!signer) return Outcome();
  if (!may_write_alone(state, *signer, *write->selector)) return Outcome();
  const core::validate::detail::ListedRecord listed{&held, hash};
  if (!crypto.verify_signature(core::kSignedRecordLabel, record.signing_public_key, listed.signed_message(),
                               record.signature)) {
    return Outcome();
  }

  core::RecordKey key = core::record_key_for(*body, *signer);
  // Above every admitted counter of its key, the record ties with none.
  if (const SecretWinner* winner = state.winner_of(*write->id);
      winner && write->counter <= state.records[winner->current].counter()) {
    return Outcome();
  }

  ValidationReport report;
  report.state = with_record(state, VerifiedRecord::shared(after.share(held), key, hash, *signer), *position,
                             *write->id);
  const SecretWinner* winner = report.state.winner_of(*write->id);
  report.ratchet_update =
      ratchet_update(prior, raised, key, write->counter, *report.state.records[winner->first].body());
  return Outcome(std::move(report));
}

#ifndef NDEBUG
bool same_records(const std::vector<VerifiedRecord>& a, const std::vector<VerifiedRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const VerifiedRecord& x, const VerifiedRecord& y) {
    return x.record == y.record && x.key == y.key && x.hash == y.hash && x.signer == y.signer;
  });
}

bool same_report(const ValidationReport& a, const ValidationReport& b) {
  const EffectiveState& x = a.state;
  const EffectiveState& y = b.state;
  return a.issues == b.issues && a.warnings == b.warnings && a.ratchet_update == b.ratchet_update &&
         x.max_counter == y.max_counter && same_records(x.records, y.records) && x.root_user_id == y.root_user_id &&
         x.trusted_root == y.trusted_root && x.users == y.users && x.user_handles == y.user_handles &&
         x.vault_handles == y.vault_handles && x.groups == y.groups && x.members == y.members &&
         x.grants == y.grants && x.entry_points == y.entry_points && x.deleted_users == y.deleted_users &&
         x.deleted_groups == y.deleted_groups && x.deleted_grants == y.deleted_grants &&
         x.authorities == y.authorities && x.conflicts == y.conflicts && x.secret_winners == y.secret_winners &&
         x.did_not_converge == y.did_not_converge;
}
#endif

}  // namespace

OpsResult<std::optional<ValidationReport>> validate_appended_record(const RecordSet& before, const RecordSet& after,
                                                                    const ValidationReport& prior,
                                                                    const core::ratchet::Ratchet& raised,
                                                                    const crypto::Crypto& crypto) {
  try {
    return appended_report(before, after, prior, raised, crypto);
  } catch (const std::bad_alloc&) {
    return fail(core::CoreError::out_of_memory());
  }
}

OpsResult<ValidationReport> validate_after_append(const RecordSet& before, const RecordSet& after,
                                                  const ValidationReport& prior, const core::ratchet::Ratchet& raised,
                                                  const crypto::Crypto& crypto) {
  auto appended = validate_appended_record(before, after, prior, raised, crypto);
  if (!appended) return fail(std::move(appended.error()));
  if (*appended) {
#ifndef NDEBUG
    // Checked builds validate the whole set too: a difference is a fault of
    // this road, never of the vault.
    auto whole = validate_records(after, raised, crypto, {});
    if (whole && !same_report(**appended, *whole)) {
      std::fputs("a write validated alone reports other than the whole validation\n", stderr);
      std::abort();
    }
#endif
    return std::move(**appended);
  }
  // Only the new record's signature is not known to be good.
  return validate_records(after, raised, crypto, core::validate::VerifiedDigests::of_records(prior.state));
}

}  // namespace morvik::ops
