/*
 * Reads, checks and atomically writes the vault file, mapping I/O results to vault errors. Each
 * read first calls before_vault_read, the seam where a test may change the file. A write rejects
 * oversize bytes and creates the directories. It then removes stale temporaries, replaces the
 * file, syncs its parent directory and reads the file back. Last, it decodes the bytes unless the
 * caller says they were already decoded.
 */
#include "store/vault_file.hpp"

#include "core/vault_file/vault_file.hpp"
#include "store/atomic_write.hpp"
#include "store/bounded_read.hpp"
#include "store/path_hooks.hpp"
#include "store/stale_temporaries.hpp"

namespace morvik::store {

namespace {

using core::validate::kMaxVaultFileBytes;

StoreError invalid_vault(const Path& path, core::CoreError error) {
  return StoreError{StoreError::InvalidVault{path, std::move(error)}};
}

// Absence and oversize are the vault's own errors; everything else is I/O.
template <class T>
StoreResult<T> vault_bytes_or_error(const Path& path, IoResult<T> bytes) {
  // Example: NotFound gives VaultMissing, and InvalidData becomes InvalidVault carrying the read
  // error's text. Any other kind, such as a permission error, stays an I/O error at path.
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case IoErrorKind::NotFound: return fail(StoreError{StoreError::VaultMissing{path}});
    case IoErrorKind::InvalidData: return fail(invalid_vault(path, core::CoreError::validation(bytes.error().text)));
    default: return fail(io_error_at(path, std::move(bytes.error())));
  }
}

// The check after a write: the file now holds `bytes` and they decode.
StoreResult<void> verify_vault(const WorkspacePaths& paths, Pieces bytes, Decoded decoded,
                               std::optional<FileStamp>* stamp) {
  auto holds =
      vault_bytes_or_error(paths.vault_path, read_back(paths.vault_path, bytes, kMaxVaultFileBytes, stamp));
  if (!holds) return fail(std::move(holds.error()));
  if (!*holds) {
    return fail(invalid_vault(paths.vault_path,
                              core::CoreError::validation("vault bytes differed immediately after atomic write")));
  }
  // Decoded::Yes means the caller has already decoded these bytes, so only the byte comparison is
  // needed.
  if (decoded == Decoded::Yes) return {};
  // The file holds exactly `bytes`: decoding them decodes what was read.
  cord::Bytes joined;
  if (auto checked = core::validate::check_vault_file(bytes.whole(joined)); !checked) {
    return fail(invalid_vault(paths.vault_path, std::move(checked.error())));
  }
  return {};
}

}  // namespace

StoreResult<cord::Bytes> read_vault_bytes(const WorkspacePaths& paths, FileStamp* stamp) {
  before_vault_read(paths.vault_path);
  return vault_bytes_or_error(paths.vault_path, read_file_bounded(paths.vault_path, kMaxVaultFileBytes, 0, stamp));
}

StoreResult<bool> vault_file_holds(const WorkspacePaths& paths, Pieces bytes, const FileStamp* known,
                                   FileStamp* stamp) {
  // A look stands for a read: a test may change the file before either.
  before_vault_read(paths.vault_path);
  // A stamp equal to known counts as unchanged bytes: no read is made, and known is reported as
  // the new stamp.
  if (known != nullptr && file_stamp(paths.vault_path) == *known) {
    if (stamp != nullptr) *stamp = *known;
    return true;
  }
  // Otherwise the file is compared with bytes under the vault size limit.
  return vault_bytes_or_error(paths.vault_path, file_holds(paths.vault_path, bytes, kMaxVaultFileBytes, stamp));
}

StoreResult<core::VaultStore> read_vault(const WorkspacePaths& paths) {
  auto bytes = read_vault_bytes(paths);
  if (!bytes) return fail(std::move(bytes.error()));
  auto vault = core::validate::decode_vault(*bytes);
  if (!vault) return fail(invalid_vault(paths.vault_path, std::move(vault.error())));
  return std::move(*vault);
}

StoreResult<void> write_vault_bytes_atomic(const WorkspacePaths& paths, Pieces bytes, Decoded decoded,
                                           std::optional<FileStamp>* stamp, const WrittenBytes* written) {
  // Checked before any directory or file is touched, so an oversize vault leaves the disk as it
  // was.
  if (bytes.size() > kMaxVaultFileBytes) {
    return fail(invalid_vault(paths.vault_path,
                              core::CoreError::validation("vault is " + std::to_string(bytes.size()) +
                                                          " bytes, above the supported maximum of " +
                                                          std::to_string(kMaxVaultFileBytes))));
  }
  if (auto made = create_dir_all(paths.morvik_dir); !made) return made;
  // A vault path without a parent gives an empty Path here.
  if (auto made = create_dir_all(paths.vault_path.parent().value_or(Path())); !made) return made;
  remove_stale_temporaries(paths.vault_path, WriterLock::Held);
  // Mode 0666 narrowed by the umask gives the vault the process's usual file mode, unlike the
  // private state files.
  if (auto replaced = write_temporary_and_replace(paths.vault_path, bytes, 0666, ModeRule::Umask, written); !replaced) {
    return replaced;
  }
  // The parent directory is synced after the rename and before the read-back.
  if (auto synced = sync_parent_directory(paths.vault_path); !synced) return synced;
  return verify_vault(paths, bytes, decoded, stamp);
}

}  // namespace morvik::store
