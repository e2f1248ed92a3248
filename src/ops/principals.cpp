/*
 * Resolves a user reference, given either as handle text or as raw id bytes, to a user present in
 * the validated state, paired with a normalized handle, and picks the primary handle of a user or
 * of the vault. Handle text is normalized, checked, turned into a handle id by derivation and
 * looked up, and the record it finds must name a live user. An id is looked up directly and gets
 * its user's primary handle, if any. Both primaries come from one template that keeps the record
 * whose normalized handle sorts first.
 */
#include "ops/principals.hpp"

#include <map>

#include "core/derivations.hpp"
#include "core/handles.hpp"
#include "core/overloaded.hpp"

namespace morvik::ops {
namespace {

using core::validate::EffectiveState;

// Walks the handle records in identifier order and keeps the one whose
// normalized handle comes first; a later record replaces it only when
// strictly before it.
template <class Id, class Record, class Wanted>
const Record* primary_handle(const std::map<Id, core::SharedBody<Record>>& handles, Wanted wanted) {
  const Record* primary = nullptr;
  std::string primary_form;
  for (const auto& [id, record] : handles) {
    if (!wanted(*record)) continue;
    std::string form = core::normalize_handle(record->handle);
    // An equal form never replaces the one kept, so ties go to the smaller identifier; forms "b"
    // then "a" end with "a".
    if (!primary || form < primary_form) {
      primary = &*record;
      primary_form = std::move(form);
    }
  }
  // Null when the map is empty or no record passes `wanted`.
  return primary;
}

OpsResult<ResolvedUserRef> resolve_handle(const EffectiveState& state, const crypto::Crypto& crypto,
                                          std::string text) {
  std::string handle = core::normalize_handle(text);
  // The error carries the text as the caller gave it; the later errors carry the normalized form.
  if (!core::is_valid_handle(handle)) return fail(OpsError::InvalidUserHandle{std::move(text), kHandleRule});
  auto handle_id = core::derive_user_handle_id(crypto, handle);
  if (!handle_id) return fail(std::move(handle_id.error()));
  // The lookup goes by derived id, so any two texts that normalize alike reach the same record.
  const auto record = state.user_handles.find(*handle_id);
  if (record == state.user_handles.end()) return fail(OpsError::UnknownUserHandle{std::move(handle)});
  const core::UserId& user_id = record->second->user_id;
  // A handle record naming a user absent from the state is reported as dangling, not resolved.
  if (!state.users.contains(user_id)) return fail(OpsError::DanglingUserHandle{std::move(handle), user_id});
  // The handle returned is the record's own, normalized, not the caller's text.
  return ResolvedUserRef{user_id, core::normalize_handle(record->second->handle)};
}

OpsResult<ResolvedUserRef> resolve_id(const EffectiveState& state, cord::Bytes bytes) {
  // No check of the bytes happens here; bytes naming no live user give UserMissing.
  core::UserId user_id{core::HashValue{std::move(bytes)}};
  if (!state.users.contains(user_id)) return fail(OpsError::UserMissing{std::move(user_id)});
  std::optional<std::string> handle;
  // A user with no handle record resolves with no handle.
  if (const auto* primary = primary_handle_for_user(state, user_id)) handle = core::normalize_handle(primary->handle);
  return ResolvedUserRef{std::move(user_id), std::move(handle)};
}

}  // namespace

OpsResult<ResolvedUserRef> resolve_user_ref(const EffectiveState& state, const crypto::Crypto& crypto, UserRef ref) {
  // Each alternative moves its text or bytes out of `ref`, which is taken by value.
  return std::visit(core::Overloaded{
                        [&](user_ref::Handle& handle) { return resolve_handle(state, crypto, std::move(handle.text)); },
                        [&](user_ref::Id& id) { return resolve_id(state, std::move(id.bytes)); },
                    },
                    ref);
}

const core::UserHandleRecordV1* primary_handle_for_user(const EffectiveState& state, const core::UserId& user_id) {
  return primary_handle(state.user_handles,
                        [&](const core::UserHandleRecordV1& record) { return record.user_id == user_id; });
}

const core::VaultHandleRecordV1* primary_vault_handle(const EffectiveState& state) {
  return primary_handle(state.vault_handles, [](const core::VaultHandleRecordV1&) { return true; });
}

}  // namespace morvik::ops
