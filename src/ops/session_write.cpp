#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/derivations.hpp"
#include "core/vault_file/vault_file.hpp"
#include "crypto/hazmat.hpp"
#include "ops/appended_validation.hpp"
#include "ops/recovery.hpp"
#include "ops/session.hpp"
#include "ops/trust.hpp"
#include "ops/validation.hpp"
#include "ops/vault_read.hpp"
#include "store/bounded_read.hpp"
#include "store/ratchet_file.hpp"
#include "store/state_locks.hpp"
#include "store/transaction.hpp"
#include "store/vault_file.hpp"

namespace morvik::ops {

namespace {

// The hash `taken` holds when it was taken of `bytes`; none otherwise.
const core::HashValue* known_hash(const std::optional<TakenFileHash>& taken, const cord::Bytes& bytes) {
  return taken ? taken->hash_of(bytes) : nullptr;
}

// `stamp`, taken as the file was opened after the clock read `clock`, when
// it settles before that reading.
std::optional<store::FileStamp> stamp_settled_before(const std::optional<store::FileStamp>& stamp,
                                                     const std::optional<std::int64_t>& clock) {
  return stamp && clock ? store::settled_before(*stamp, *clock) : std::nullopt;
}

// Checked builds decode a ratchet file that a reload takes without decoding:
// a ratchet that is not the file's decoding would let a reload miss what
// another writer raised.
void check_decodes_to([[maybe_unused]] const store::Path& path, [[maybe_unused]] const cord::Bytes& bytes,
                      [[maybe_unused]] const core::ratchet::Ratchet& ratchet) {
#ifndef NDEBUG
  auto decoded = store::decode_ratchet(path, bytes);
  if (!decoded || *decoded != ratchet) {
    std::fputs("the session's ratchet is not its ratchet file's decoding\n", stderr);
    std::abort();
  }
#endif
}

// Refusals that need neither the locks nor the files.
OpsResult<void> ensure_signable(const crypto::Crypto& crypto, const crypto::Identity& identity,
                                const core::SecretSelectorV1& selector) {
  if (auto consistent = core::hazmat::ensure_identity_consistent(crypto, identity); !consistent) {
    return fail(std::move(consistent.error()));
  }
  if (auto secret_id = core::derive_secret_id(crypto, selector); !secret_id) return fail(std::move(secret_id.error()));
  return {};
}

}  // namespace

template <class Output>
OpsResult<BuiltRecord<Output>> LockedSession::commit_record(const crypto::Crypto& crypto,
                                                            std::string_view not_effective,
                                                            const RecordStep<Output>& step) {
  const core::HashValue root = ratchet.trusted_root;
  auto state_lock = store::acquire_root_state_lock(paths, root);
  if (!state_lock) return fail(std::move(state_lock.error()));
  auto workspace_lock = store::acquire_workspace_lock(paths);
  if (!workspace_lock) return fail(std::move(workspace_lock.error()));

  if (auto gate = ensure_no_pending_transaction_locked(paths, root, crypto); !gate) return fail(std::move(gate.error()));
  if (auto reloaded = reload_if_stale_locked(crypto); !reloaded) return fail(std::move(reloaded.error()));
  if (auto valid = ensure_valid(); !valid) return fail(std::move(valid.error()));
  // The ratchet file's bytes as the reload read them: the before-image. Not a
  // re-encoding of the decoded ratchet, which differs from the file whenever
  // the file holds records the decoder folds together or another client
  // wrote its set in another order.
  if (!ratchet_file) return fail(OpsError::MissingRatchetState{store::ratchet_path(paths, root)});
  const std::shared_ptr<const cord::Bytes> ratchet_before = ratchet_file;

  core::ratchet::Ratchet working_ratchet = ratchet;
  store::raise_as_stored(working_ratchet, report.ratchet_update);
  // The records are shared, not copied: the copy is of their handles.
  core::validate::RecordSet working_records = records;
  auto built = step(working_records, report.state);
  if (!built) return fail(std::move(built.error()));

  auto next = validate_after_append(records, working_records, report, working_ratchet, crypto);
  if (!next) return fail(std::move(next.error()));
  if (!next->issues.empty()) return fail(OpsError::ValidationFailed{next->issues});
  if (!next->state.secret_record_is_current(built->record_hash)) return fail(OpsError::NotEffective{not_effective});
  store::raise_as_stored(working_ratchet, next->ratchet_update);

  // The session's file with the new record spliced in, where the bytes lie.
  auto vault_after = core::validate::vault_file_pieces(working_records);
  if (!vault_after) return fail(std::move(vault_after.error()));
  // The before-image decodes to the session's ratchet, as the reload under
  // these locks found it: only the elements raised are encoded, unless the
  // file is not the ratchet's own encoding, which the splice sees.
  const core::ratchet::RatchetUpdate* const raises[] = {&report.ratchet_update, &next->ratchet_update};
  auto encoded_ratchet = store::encode_raised_ratchet(*ratchet_before, ratchet, working_ratchet, raises);
  if (!encoded_ratchet) return fail(std::move(encoded_ratchet.error()));
  auto ratchet_after = std::make_shared<const cord::Bytes>(std::move(*encoded_ratchet));
  // The vault after-image is the encoding of the records just validated:
  // the journal's check of it reads them instead of decoding it again.
  auto committed = commit_borrowed_after_images_locked(
      paths, root, crypto, kVaultMutation,
      {store::Pieces(vault_bytes.views()), vault_hash ? &*vault_hash : nullptr, vault_stamp ? &*vault_stamp : nullptr},
      {*ratchet_before, known_hash(ratchet_hash, *ratchet_before), ratchet_stamp ? &*ratchet_stamp : nullptr},
      store::Pieces(vault_after->views()), *ratchet_after, &working_records);
  if (!committed) return fail(std::move(committed.error()));

  // The hashes the commit took of both after-images stay with their bytes.
  records = std::move(working_records);
  vault_bytes = std::move(*vault_after);
  vault_hash = committed->vault;
  // Both files were read back under the locks still held.
  vault_stamp = committed->vault_stamp;
  ratchet_file = ratchet_after;
  ratchet_hash = TakenFileHash{std::move(ratchet_after), committed->ratchet};
  ratchet_stamp = committed->ratchet_stamp;
  ratchet = std::move(working_ratchet);
  ratchet_file_encodes_ratchet = true;
  loaded_ratchet_stamp.reset();
  report = std::move(*next);
  pending.reset();
  return std::move(*built);
}

template OpsResult<BuiltRecord<SetSecretOutput>> LockedSession::commit_record(const crypto::Crypto&, std::string_view,
                                                                              const RecordStep<SetSecretOutput>&);
template OpsResult<BuiltRecord<DeleteSecretOutput>> LockedSession::commit_record(
    const crypto::Crypto&, std::string_view, const RecordStep<DeleteSecretOutput>&);

OpsResult<bool> LockedSession::reload_if_stale_locked(const crypto::Crypto& crypto) {
  const core::HashValue root = ratchet.trusted_root;
  // Looked at while it shows the stamp it had when last found holding the
  // session's bytes, else compared in place: an unchanged file, the usual
  // case, is not read into memory a second time. The clock is read before
  // the file is opened, so that a change made while it is read shows on its
  // stamp.
  std::optional<std::int64_t> clock = store::file_clock();
  store::FileStamp stamp;
  auto unchanged = store::vault_file_holds(paths, store::Pieces(vault_bytes.views()),
                                           vault_stamp ? &*vault_stamp : nullptr, &stamp);
  if (!unchanged) return fail(std::move(unchanged.error()));
  const bool same_vault = *unchanged;
  if (same_vault) vault_stamp = stamp_settled_before(stamp, clock);
  if (same_vault && ratchet_file_unchanged_locked()) {
    pending.reset();
    return false;
  }
  if (same_vault) {
    if (auto loaded = ratchet_file_as_loaded_locked()) {
      keep_ratchet_file(std::move(loaded->first), loaded->second);
      pending.reset();
      return false;
    }
  }
  const std::optional<std::int64_t> ratchet_clock = store::file_clock();
  auto strongest = read_strongest_ratchet_locked(paths, root, crypto, RatchetFileBytes::Kept);
  if (!strongest) return fail(std::move(strongest.error()));
  if (same_vault && strongest->ratchet == ratchet) {
    keep_ratchet_file(std::move(strongest->file), stamp_settled_before(strongest->file_stamp, ratchet_clock));
    ratchet_file_encodes_ratchet = false;
    pending = std::move(strongest->pending);
    return false;
  }

  // Only a ratchet raised elsewhere: the records in hand are those bytes.
  std::optional<core::validate::RecordSet> decoded;
  if (!same_vault) {
    // Under both write locks no writer replaces it between the two reads.
    clock = store::file_clock();
    auto bytes = store::read_vault_bytes(paths, &stamp);
    if (!bytes) return fail(std::move(bytes.error()));
    auto fresh = decode_vault_file(paths, std::move(*bytes), crypto);
    if (!fresh) return fail(std::move(fresh.error()));
    decoded = std::move(*fresh);
  }
  const core::validate::RecordSet& next_records = decoded ? *decoded : records;
  auto candidate = trusted_root_candidate(next_records, crypto);
  if (!candidate) return fail(std::move(candidate.error()));
  if (*candidate != root) return fail(store::StoreError{store::StoreError::TrustRootMismatch{*candidate, root}});
  // Issues are judged by the caller.
  auto next = validate_records(next_records, strongest->ratchet, crypto,
                               core::validate::VerifiedDigests::of_records(report.state));
  if (!next) return fail(std::move(next.error()));

  if (decoded) {
    vault_bytes = core::validate::VaultFilePieces(*decoded->file());
    vault_hash.reset();
    vault_stamp = stamp_settled_before(stamp, clock);
    records = std::move(*decoded);
  }
  keep_ratchet_file(std::move(strongest->file), stamp_settled_before(strongest->file_stamp, ratchet_clock));
  ratchet = std::move(strongest->ratchet);
  ratchet_file_encodes_ratchet = false;
  report = std::move(*next);
  pending = std::move(strongest->pending);
  return true;
}

bool LockedSession::ratchet_file_unchanged_locked() const {
  if (!ratchet_file_encodes_ratchet || !ratchet_file) return false;
  const core::HashValue& root = ratchet.trusted_root;
  auto journal = store::transaction::read_transaction(paths, root);
  if (!journal || *journal) return false;
  const store::Path path = store::ratchet_path(paths, root);
  if (!ratchet_stamp || store::file_stamp(path) != *ratchet_stamp) {
    auto held = store::file_holds(path, *ratchet_file, kMaxCurrentFileBytes);
    if (!held || !*held) return false;
  }
  check_decodes_to(path, *ratchet_file, ratchet);
  return true;
}

std::optional<std::pair<cord::Bytes, store::FileStamp>> LockedSession::ratchet_file_as_loaded_locked() const {
  if (!loaded_ratchet_stamp) return std::nullopt;
  const core::HashValue& root = ratchet.trusted_root;
  auto journal = store::transaction::read_transaction(paths, root);
  if (!journal || *journal) return std::nullopt;
  store::FileStamp opened;
  auto bytes = store::read_ratchet_bytes_for_root(paths, root, &opened);
  if (!bytes || !*bytes || opened != *loaded_ratchet_stamp) return std::nullopt;
  // Changed while it was read: its times moved on.
  const store::Path path = store::ratchet_path(paths, root);
  if (store::file_stamp(path) != *loaded_ratchet_stamp) return std::nullopt;
  check_decodes_to(path, **bytes, ratchet);
  return std::pair{std::move(**bytes), opened};
}

void LockedSession::keep_ratchet_file(std::optional<cord::Bytes> read, const std::optional<store::FileStamp>& stamp) {
  ratchet_stamp = read ? stamp : std::nullopt;
  loaded_ratchet_stamp.reset();
  // Bytes equal to those held keep the buffer held, and with it their hash.
  if (read && ratchet_file && *read == *ratchet_file) return;
  ratchet_file = read ? std::make_shared<const cord::Bytes>(std::move(*read)) : nullptr;
  ratchet_hash.reset();
}

OpsResult<BuiltRecord<SetSecretOutput>> LockedSession::set_secret_value(const crypto::Crypto& crypto,
                                                                        const crypto::Identity& identity,
                                                                        core::SecretSelectorV1 selector,
                                                                        const core::SecretValueV1& value) {
  if (auto signable = ensure_signable(crypto, identity, selector); !signable) return fail(std::move(signable.error()));
  return commit_record<SetSecretOutput>(
      crypto, kValueNotEffective,
      [&](core::validate::RecordSet& working, const core::validate::EffectiveState& state) {
        return append_secret_value(working, state, crypto, identity, selector, value);
      });
}

OpsResult<BuiltRecord<DeleteSecretOutput>> LockedSession::delete_secret(const crypto::Crypto& crypto,
                                                                        const crypto::Identity& identity,
                                                                        core::SecretSelectorV1 selector) {
  if (auto signable = ensure_signable(crypto, identity, selector); !signable) return fail(std::move(signable.error()));
  return commit_record<DeleteSecretOutput>(
      crypto, kDeletionNotEffective,
      [&](core::validate::RecordSet& working, const core::validate::EffectiveState& state) {
        return append_secret_deletion(working, state, crypto, identity, selector);
      });
}

OpsResult<std::optional<BuiltRecord<SetSecretOutput>>> LockedSession::rewrite_secret_value(
    const crypto::Crypto& crypto, const crypto::Identity& identity, core::SecretSelectorV1 selector,
    const ValueChange& change) {
  using Rewritten = std::optional<BuiltRecord<SetSecretOutput>>;
  if (auto signable = ensure_signable(crypto, identity, selector); !signable) return fail(std::move(signable.error()));
  // A commit ends without writing only on an error; this flag tells a
  // declined change from a failure.
  bool declined = false;
  auto built = commit_record<SetSecretOutput>(
      crypto, kValueNotEffective,
      [&](core::validate::RecordSet& working,
          const core::validate::EffectiveState& state) -> OpsResult<BuiltRecord<SetSecretOutput>> {
        auto current = ops::get_secret(state, crypto, identity, selector);
        if (!current) return fail(std::move(current.error()));
        auto value = change(*current);
        if (!value) {
          declined = true;
          return fail(OpsError::NotEffective{kValueNotEffective});
        }
        if (auto writable = ensure_secret_writable(state, selector, identity.user_id); !writable) {
          return fail(std::move(writable.error()));
        }
        return append_secret_value(working, state, crypto, identity, selector, *value);
      });
  if (declined) return Rewritten();
  if (!built) return fail(std::move(built.error()));
  return Rewritten(std::move(*built));
}

OpsResult<BuiltRecord<SetSecretOutput>> UnlockedSession::set_secret(const crypto::Crypto& crypto,
                                                                    core::SecretSelectorV1 selector,
                                                                    cord::ByteView value) {
  return set_secret_value(crypto, std::move(selector), core::SecretValueV1::from_primary(value));
}

OpsResult<BuiltRecord<SetSecretOutput>> UnlockedSession::set_secret_value(const crypto::Crypto& crypto,
                                                                          core::SecretSelectorV1 selector,
                                                                          const core::SecretValueV1& value) {
  if (auto writable = ensure_secret_writable(state(), selector, identity_.user_id); !writable) {
    return fail(std::move(writable.error()));
  }
  return session_.set_secret_value(crypto, identity_, std::move(selector), value);
}

OpsResult<BuiltRecord<DeleteSecretOutput>> UnlockedSession::delete_secret(const crypto::Crypto& crypto,
                                                                          core::SecretSelectorV1 selector) {
  if (auto writable = ensure_secret_writable(state(), selector, identity_.user_id); !writable) {
    return fail(std::move(writable.error()));
  }
  return session_.delete_secret(crypto, identity_, std::move(selector));
}

OpsResult<std::optional<BuiltRecord<SetSecretOutput>>> UnlockedSession::rewrite_secret_value(
    const crypto::Crypto& crypto, core::SecretSelectorV1 selector, const ValueChange& change) {
  return session_.rewrite_secret_value(crypto, identity_, std::move(selector), change);
}

}  // namespace morvik::ops
