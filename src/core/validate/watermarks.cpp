/*
 * Decides which verified records their signers were allowed to write and reduces them to one entry
 * per key, carrying that key's first admitted record and highest counter. admitted_watermarks
 * first gathers entry-point signers, then asks admitted() about each record with its signer's
 * authority, stable-sorts the survivors by key and folds equal keys together. find then
 * binary-searches that sorted list.
 */
#include "core/validate/watermarks.hpp"

#include <algorithm>

#include "core/key_order.hpp"
#include "core/overloaded.hpp"

namespace morvik::core::validate {
namespace {

// `writes`: whether the record's signer may write it, for a secret.
bool admitted(const VerifiedRecord& record, const AuthorityView& authority,
              const std::set<UserId>& entry_point_signers, const AppliedDeletions& applied, bool writes) {
  const bool admin = authority.admin();
  // Each of the three deletion kinds counts only when its own hash is among the applied deletions.
  auto was_applied = [&] { return applied.contains(record.hash); };
  return std::visit(
      Overloaded{
          [](const VaultRootRecordV1&) { return false; },
          [](const EntryPointRecordV1&) { return true; },
          [&](const UserRecordV1& user) { return admin && entry_point_signers.contains(user.user_id); },
          [&](const GroupDeletedRecordV1&) { return was_applied(); },
          [&](const GrantRecordV1& grant) { return authority.can_create_permission(*grant.permission); },
          [&](const GrantDeletedRecordV1&) { return was_applied(); },
          [&](const UserDeletedRecordV1&) { return was_applied(); },
          [&](const SecretRecordV1&) { return writes; },
          [&](const SecretDeletedRecordV1&) { return writes; },
          // UserHandle, Group, GroupMember, GroupMemberDeleted, VaultHandle.
          [&](const auto&) { return admin; },
      },
      *record.body());
}

}  // namespace

std::optional<KeyOrigin> admitted_origin(const RecordBodyV1& first) {
  return std::visit(
      Overloaded{
          [](const UserHandleRecordV1& r) -> std::optional<KeyOrigin> { return key_origin::UserHandle{r.handle}; },
          [](const VaultHandleRecordV1& r) -> std::optional<KeyOrigin> { return key_origin::VaultHandle{r.handle}; },
          [](const GroupMemberRecordV1& r) -> std::optional<KeyOrigin> {
            // A membership and its deletion give the same pre-image, so both resolve to one
            // origin.
            return GroupMemberIdInputV1{r.group_id, r.member};
          },
          [](const GroupMemberDeletedRecordV1& r) -> std::optional<KeyOrigin> {
            return GroupMemberIdInputV1{r.group_id, r.member};
          },
          [](const SecretRecordV1& r) -> std::optional<KeyOrigin> { return r.selector; },
          [](const SecretDeletedRecordV1& r) -> std::optional<KeyOrigin> { return r.selector; },
          [](const auto&) -> std::optional<KeyOrigin> { return std::nullopt; },
      },
      first);
}

AdmittedWatermarks admitted_watermarks(const std::vector<VerifiedRecord>& records, const EffectiveState& state,
                                       const AppliedDeletions& applied) {
  // `writes` is computed over the same records, one answer per position, as the other overload
  // indexes it.
  return admitted_watermarks(records, state, applied, state.secret_writes(records));
}

AdmittedWatermarks admitted_watermarks(const std::vector<VerifiedRecord>& records, const EffectiveState& state,
                                       const AppliedDeletions& applied, const SecretWrites& writes) {
  // Collected in a full pass before any admission check, so a user record admitted on its entry
  // point does not depend on which of the two comes first.
  std::set<UserId> entry_point_signers;
  for (const auto& record : records) {
    if (std::holds_alternative<EntryPointRecordV1>(*record.body())) entry_point_signers.insert(record.signer);
  }
  AdmittedWatermarks result;
  auto& keys = result.keys;
  keys.reserve(records.size());
  SignerAuthorities signers(state, records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    // `writes[i]` answers for `records[i]`, so `writes` must follow the records' order and length.
    if (!admitted(record, signers.of(record.signer), entry_point_signers, applied, writes[i])) continue;
    keys.push_back(AdmittedKey{&record, record.counter()});
  }
  // Stable, so that each key's first admitted record leads its run; the run
  // then folds into that entry.
  stable_sort_by_key(
      keys, [](const AdmittedKey& entry) -> const RecordKey& { return entry.key(); },
      [](const AdmittedKey& entry) { return entry.first->key_prefix; });
  // Keys of different prefixes differ: only equal ones are compared whole.
  const auto same_key = [](const AdmittedKey& a, const AdmittedKey& b) {
    return a.first->key_prefix == b.first->key_prefix && a.key() == b.key();
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // For example, sorted entries K(3), K(7), L(2) fold to K(7), keeping K's first record,
    // followed by L(2).
    if (kept > 0 && same_key(keys[kept - 1], keys[i])) {
      keys[kept - 1].counter = std::max(keys[kept - 1].counter, keys[i].counter);
    } else {
      // Compaction in place: `kept` trails `i`, and an entry already in its slot is not moved onto
      // itself.
      if (kept != i) keys[kept] = std::move(keys[i]);
      ++kept;
    }
  }
  // Drops the tail left behind by folding, so `keys` holds exactly `kept` entries.
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end());
  return result;
}

const AdmittedKey* AdmittedWatermarks::find(const RecordKey& key) const {
  auto at = std::lower_bound(keys.begin(), keys.end(), key,
                             [](const AdmittedKey& entry, const RecordKey& wanted) { return entry.key() < wanted; });
  // The lower bound only gives the first entry not below `key`, so equality is checked before an
  // entry is returned.
  return at != keys.end() && at->key() == key ? &*at : nullptr;
}

std::vector<ValidationWarning> warnings_for(std::uint64_t unknown_count) {
  if (unknown_count == 0) return {};
  return {ValidationWarning::UnknownRecordsIgnored{unknown_count}};
}

}  // namespace morvik::core::validate
