#include <utility>

#include "core/domain_hash.hpp"
#include "keychain/files.hpp"
#include "keychain/unlock.hpp"
#include "ops/recovery.hpp"
#include "ops/session.hpp"
#include "ops/trust.hpp"
#include "ops/validation.hpp"
#include "ops/vault_read.hpp"
#include "store/ratchet_file.hpp"
#include "store/state_locks.hpp"
#include "store/vault_file.hpp"

namespace morvik::ops {

namespace {

// What the load validates under the shared lock.
struct LoadedFiles {
  core::validate::RecordSet vault;
  // The settled stamp of the vault file read.
  std::optional<store::FileStamp> vault_stamp;
  StrongestRatchet strongest;
  // The settled stamp of the ratchet file read, when the strongest ratchet
  // is its decoding (no journal raised it).
  std::optional<store::FileStamp> ratchet_stamp;
  std::optional<store::SignedVerificationCache> cache;
};

// Reads the vault again, with the strongest ratchet and the trusted cache,
// under the shared per-root state lock, so that no writer changes them
// meanwhile. `first` is the reading the trust root was chosen from: when the
// file still holds those bytes their decoding serves again. While the file
// shows `first_stamp`, a stamp settled before that reading, it holds them
// without being read again. A file replaced in between by a vault of
// another root is refused (TrustRootMismatch, or InviteRootMismatch on the
// invitation road) rather than validated against this root's ratchet.
OpsResult<LoadedFiles> read_under_shared_lock(const store::WorkspacePaths& paths, const core::HashValue& root,
                                              const crypto::Crypto& crypto, core::validate::RecordSet first,
                                              const std::optional<store::FileStamp>& first_stamp,
                                              const std::optional<core::HashValue>& invited_root) {
  auto lock = store::acquire_root_state_shared_lock(paths, root);
  if (!lock) return fail(std::move(lock.error()));
  // Read before the file is opened, as for the first reading.
  std::optional<std::int64_t> clock = store::file_clock();
  store::FileStamp stamp;
  auto unchanged = store::vault_file_holds(paths, *first.file(), first_stamp ? &*first_stamp : nullptr, &stamp);
  if (!unchanged) return fail(std::move(unchanged.error()));
  std::optional<core::validate::RecordSet> vault;
  if (*unchanged) {
    vault = std::move(first);
  } else {
    // The first reading goes before the second is made.
    { const core::validate::RecordSet stale = std::move(first); }
    clock = store::file_clock();
    auto bytes = store::read_vault_bytes(paths, &stamp);
    if (!bytes) return fail(std::move(bytes.error()));
    auto decoded = decode_vault_file(paths, std::move(*bytes), crypto);
    if (!decoded) return fail(std::move(decoded.error()));
    auto candidate = trusted_root_candidate(*decoded, crypto);
    if (!candidate) return fail(std::move(candidate.error()));
    if (*candidate != root) {
      if (invited_root) return fail(OpsError::InviteRootMismatch{});
      return fail(store::StoreError{store::StoreError::TrustRootMismatch{*candidate, root}});
    }
    vault = std::move(*decoded);
  }
  const std::optional<store::FileStamp> vault_stamp = clock ? store::settled_before(stamp, *clock) : std::nullopt;
  clock = store::file_clock();
  auto strongest = read_strongest_ratchet_locked(paths, root, crypto);
  if (!strongest) return fail(std::move(strongest.error()));
  const std::optional<store::FileStamp> ratchet_stamp =
      clock && strongest->file_stamp && !strongest->pending ? store::settled_before(*strongest->file_stamp, *clock)
                                                             : std::nullopt;
  return LoadedFiles{std::move(*vault), vault_stamp, std::move(*strongest), ratchet_stamp,
                     read_trusted_cache(paths, root, crypto)};
}

}  // namespace

OpsResult<LockedSession> LockedSession::load(const store::WorkspacePaths& paths, const crypto::Crypto& crypto,
                                             const std::optional<core::HashValue>& invited_root) {
  // Read before the file is opened, so that a change made while it is read
  // shows on its stamp.
  const std::optional<std::int64_t> clock = store::file_clock();
  store::FileStamp opened;
  auto bytes = store::read_vault_bytes(paths, &opened);
  if (!bytes) return fail(std::move(bytes.error()));
  auto first = decode_vault_file(paths, std::move(*bytes), crypto);
  if (!first) return fail(std::move(first.error()));
  const std::optional<store::FileStamp> first_stamp = clock ? store::settled_before(opened, *clock) : std::nullopt;
  auto root = trusted_root_candidate(*first, crypto);
  if (!root) return fail(std::move(root.error()));
  if (invited_root && *root != *invited_root) return fail(OpsError::InviteRootMismatch{});
  if (auto recovered = recover_for_root(paths, *root, crypto); !recovered) return fail(std::move(recovered.error()));

  auto files = read_under_shared_lock(paths, *root, crypto, std::move(*first), first_stamp, invited_root);
  if (!files) return fail(std::move(files.error()));
  std::optional<cord::Bytes> verified_by;
  std::optional<store::FileStamp> cache_of_vault;
  auto report = [&] {
    core::validate::VerifiedDigests verified;
    if (files->cache) {
      verified = core::validate::VerifiedDigests(std::move(files->cache->digests));
      verified_by = std::move(files->cache->signer_public_key);
      if (verified.lists_exactly(files->vault)) cache_of_vault = files->cache->stamp;
      files->cache.reset();
    }
    // Validation needs no lock: it reads only what was read under it.
    return validate_records(files->vault, files->strongest.ratchet, crypto, std::move(verified));
  }();
  if (!report) return fail(std::move(report.error()));

  LockedSession session{std::move(*report),
                        paths,
                        core::validate::VaultFilePieces(*files->vault.file()),
                        std::move(files->strongest.ratchet),
                        std::move(verified_by),
                        std::move(files->strongest.pending),
                        std::move(files->vault)};
  session.vault_stamp = files->vault_stamp;
  session.loaded_ratchet_stamp = files->ratchet_stamp;
  // A clean report keeps every record: its hashes are the vault's.
  if (session.report.issues.empty() && session.report.state.records.size() == session.records.size()) {
    session.current_cache = std::move(cache_of_vault);
  }
  if (auto absorbed = session.absorb_clean_trust_raises(crypto); !absorbed) return fail(std::move(absorbed.error()));
  return session;
}

std::optional<store::SignedVerificationCache> read_trusted_cache(const store::WorkspacePaths& paths,
                                                                 const core::HashValue& root,
                                                                 const crypto::Crypto& crypto) {
  auto base = keychain::default_keychain_dir();
  if (!base) return std::nullopt;
  auto current = keychain::read_current_user(*base, root);
  if (!current || !*current) return std::nullopt;
  auto cache = store::read_signed_verification_cache(paths, root, (*current)->user);
  if (!cache) return std::nullopt;
  if (cache->root != root || cache->version != 1) return std::nullopt;
  if (!crypto.verify_transcript_signature(cache->signer_public_key, cache->transcript(), cache->signature)) {
    return std::nullopt;
  }
  // The file's bytes are done with once the signature holds.
  cache->buffer = cord::Bytes();
  return cache;
}

OpsResult<void> LockedSession::absorb_clean_trust_raises(const crypto::Crypto& crypto) {
  const core::ratchet::RatchetUpdate& update = report.ratchet_update;
  if (!report.issues.empty() || update.watermarks.empty()) return {};
  store::raise_as_stored(ratchet, update);
  loaded_ratchet_stamp.reset();
  if (pending) return {};  // the journal's completion brings the file up

  const core::HashValue& root = ratchet.trusted_root;
  auto lock = store::acquire_root_state_lock(paths, root);
  if (!lock) {
    if (lock.error().as<store::StoreError::WorkspaceLocked>()) return {};
    return fail(std::move(lock.error()));
  }
  if (auto gate = ensure_no_pending_transaction_locked(paths, root, crypto); !gate) return gate;
  auto file = store::read_ratchet_for_root(paths, root);
  if (!file) return fail(std::move(file.error()));
  core::ratchet::Ratchet raised = std::move(*file).value_or(core::ratchet::Ratchet(root));
  raised.apply_update(update);
  if (auto written = store::write_ratchet_atomic(paths, raised); !written) return fail(std::move(written.error()));
  // The session keeps the ratchet its report was computed against, raised.
  // The file may hold more by now (another copy of this vault raised it
  // since this load read it); taking that over would leave a report that no
  // longer matches the ratchet, and the next write would not see that it
  // must reload.
  return {};
}

OpsResult<void> LockedSession::ensure_valid() const {
  if (!report.issues.empty()) return fail(OpsError::ValidationFailed{report.issues});
  return {};
}

OpsResult<void> LockedSession::ensure_member(const core::UserId& user) const {
  if (!report.state.users.contains(user)) return fail(OpsError::NotEffectiveMember{user});
  return {};
}

}  // namespace morvik::ops
