#pragma once

// The files of a trusted root's state directory (ratchet, verification cache,
// commit journal) share their framing, a magic text before a canonical
// encoding, and the way they are written: privately and atomically, then read
// back and compared before the caller decodes them again.

#include <cstdint>
#include <optional>
#include <string_view>

#include "cord/cord.hpp"
#include "store/atomic_write.hpp"
#include "store/error.hpp"
#include "store/file_stamp.hpp"
#include "store/pieces.hpp"
#include "store/stale_temporaries.hpp"
#include "store/workspace_paths.hpp"

namespace morvik::store {

// `magic` followed by the canonical encoding of `value`, encoded in place so
// that a large file is not copied once more. `expected_size` only reserves.
template <class T>
cord::Result<cord::Bytes> encode_with_magic(std::string_view magic, const T& value, std::size_t expected_size = 0) {
  cord::Bytes bytes(magic.begin(), magic.end());
  bytes.reserve(magic.size() + expected_size);
  if (auto written = cord::write(cord::CordSerializer(bytes), value); !written) {
    return cord::fail(std::move(written.error()));
  }
  return bytes;
}

// The bytes after `magic`; none when `bytes` does not begin with it.
std::optional<cord::ByteView> after_magic(std::string_view magic, cord::ByteView bytes);

// Writes `bytes` to `path`, a file below the state directory of `paths`, then
// reads the file back with the limit `max`, comparing it in place: on
// success the file holds exactly `bytes`. With the writers' lock held, the
// temporaries that killed writes left beside it are removed first. A failed read-back is
// StoreError::Io with `path`; bytes that differ give `mismatch`. Either way
// the new file is already in place. With `stamp`, the settled stamp of the
// file read back (read_back). With `written`, shown the bytes as they are
// written (write_temporary_and_replace).
StoreResult<void> write_state_file_verified(const WorkspacePaths& paths, const Path& path, Pieces bytes,
                                            std::uint64_t max, StoreError mismatch, WriterLock lock,
                                            std::optional<FileStamp>* stamp = nullptr,
                                            const WrittenBytes* written = nullptr);

}  // namespace morvik::store
