#pragma once

#include <optional>

#include "core/records.hpp"
#include "cord/wire.hpp"
#include "store/atomic_write.hpp"
#include "store/decoded.hpp"
#include "store/error.hpp"
#include "store/file_stamp.hpp"
#include "store/pieces.hpp"
#include "store/workspace_paths.hpp"

namespace morvik::store {

// The bytes of the vault file, within the vault file limit. With `stamp`,
// the stamp of the file read.
StoreResult<cord::Bytes> read_vault_bytes(const WorkspacePaths& paths, FileStamp* stamp = nullptr);
// Whether the vault file still holds `bytes` (a reading of it), compared
// without reading it into memory again; only looked at when it shows
// `known`, a stamp it showed when it was found holding them. With `stamp`,
// the stamp of the file as it was found holding them or not.
StoreResult<bool> vault_file_holds(const WorkspacePaths& paths, Pieces bytes, const FileStamp* known = nullptr,
                                   FileStamp* stamp = nullptr);
// The decoded vault file.
StoreResult<core::VaultStore> read_vault(const WorkspacePaths& paths);
// Replaces the vault file with `bytes` (an encoded vault), then reads it back
// and checks it. Unlike state files the vault is not private: it is created
// with the default mode, 0666 before the umask. Called with the workspace
// lock held; first removes the temporaries that killed writers left beside
// the vault file. With Decoded::Yes the caller decoded `bytes` already, and
// the read-back is only compared. With `stamp`, the settled stamp of the
// file read back (read_back). With `written`, shown the bytes as they are
// written (write_temporary_and_replace).
StoreResult<void> write_vault_bytes_atomic(const WorkspacePaths& paths, Pieces bytes,
                                           Decoded decoded = Decoded::No, std::optional<FileStamp>* stamp = nullptr,
                                           const WrittenBytes* written = nullptr);

}  // namespace morvik::store
