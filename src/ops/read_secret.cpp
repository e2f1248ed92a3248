/*
 * Reads one secret for an unlocked identity from the validated state. get_secret asks the state
 * what access the identity has to the selector and decrypts only when that access is
 * ActiveDecryptable, using the readable record the check returned; every other access becomes an
 * error. decrypt_secret_record finds the identity's recipient slot, unwraps the content key with
 * binding bytes built from the root, secret id, selector and slot reader, rebuilds the content's
 * associated data from the record's fields and opens the ciphertext. The opened plaintext is then
 * classified as raw bytes or a structured value.
 */
#include "ops/read_secret.hpp"

#include <algorithm>

#include "crypto/content.hpp"
#include "crypto/key_wrap.hpp"
#include "ops/binding.hpp"
#include "ops/envelope.hpp"

namespace morvik::ops {

using core::validate::SecretAccess;

OpsResult<SecretPlaintext> get_secret(const core::validate::EffectiveState& state, const crypto::Crypto& crypto,
                                      const crypto::Identity& identity, const core::SecretSelectorV1& selector) {
  // The record the check found is the one read: the secret's id is derived
  // once.
  const auto access = state.secret_access_for_user(selector, identity.user_id, crypto);
  switch (access.access) {
    case SecretAccess::ActiveDecryptable: {
      // The root is needed because both the slot binding and the associated data include it.
      if (!state.trusted_root) return fail(OpsError::MissingEffectiveRoot{});
      const core::VerifiedRecord& live = *access.readable;
      return decrypt_secret_record(identity, *live.record, std::get<core::SecretRecordV1>(*live.body()),
                                   state.trusted_root->bytes);
    }
    // Missing and Conflicted have errors of their own; the three remaining kinds share
    // SecretNotDecryptable, which records which kind it was.
    case SecretAccess::Conflicted:
      return fail(OpsError::SecretConflicted{});
    case SecretAccess::Missing:
      return fail(OpsError::SecretMissing{});
    case SecretAccess::NotEncryptedForReader:
    case SecretAccess::Unauthorized:
    case SecretAccess::Invalid:
      return fail(OpsError::SecretNotDecryptable{access.access});
  }
  // Reached only for an access value outside the enumerators.
  return fail(OpsError::SecretNotDecryptable{SecretAccess::Invalid});
}

OpsResult<SecretPlaintext> decrypt_secret_record(const crypto::Identity& identity, const core::VaultRecordV1& record,
                                                 const core::SecretRecordV1& secret, cord::ByteView vault_root_id) {
  const auto& payload = secret.payload;
  // The first slot naming the reader is used; its own reader bytes, not the identity's id, go into
  // the binding.
  const auto slot = std::ranges::find_if(payload.recipient_slots,
                                         [&](const core::RecipientSlotView& s) { return s.names(identity.user_id); });
  if (slot == payload.recipient_slots.end()) return fail(OpsError::RecipientSlotMissing{identity.user_id});

  auto binding =
      recipient_slot_binding_bytes(vault_root_id, secret.secret_id.hash.bytes, secret.selector, slot->reader);
  if (!binding) return fail(std::move(binding.error()));
  // The same binding bytes fill both binding arguments, as the wrap in seal_plaintext_payload
  // does.
  auto content_key = crypto::unwrap_content_key(identity.encryption_keypair, slot->encapsulated_key,
                                                *binding, *binding, slot->wrapped_key);
  if (!content_key) return fail(std::move(content_key.error()));

  auto nonce = crypto::ContentNonce::from_bytes(payload.nonce);
  if (!nonce) return fail(std::move(nonce.error()));
  const core::RecordKey record_key = core::record_key::Secret{secret.secret_id};
  // The signing key and counter come from the record and the slots from the payload; a change to
  // any of them after sealing makes open_content fail.
  auto associated_data = secret_content_aad_bytes(
      vault_root_id,
      SecretAadContext{record_key, record.signing_public_key, secret.secret_id, secret.selector, secret.counter},
      payload.nonce, payload.recipient_slots);
  if (!associated_data) return fail(std::move(associated_data.error()));
  auto plaintext = crypto::open_content(*content_key, *nonce, *associated_data, payload.ciphertext);
  if (!plaintext) return fail(std::move(plaintext.error()));

  auto content = classify_plaintext(std::move(*plaintext));
  if (!content) return fail(std::move(content.error()));
  // Raw bytes come back with no fields; a structured value goes through
  // SecretPlaintext::from_value.
  if (auto* raw = std::get_if<crypto::SecretBytes>(&*content)) {
    return SecretPlaintext{secret.selector, std::move(*raw), {}};
  }
  return SecretPlaintext::from_value(secret.selector, std::move(std::get<core::SecretValueV1>(*content)));
}

}  // namespace morvik::ops
