/*
 * Holds the shared magic check for state files and their verified write. The write prepares the
 * state directory, clears stale temporaries when the lock is held, replaces the file atomically
 * and reads it back.
 */
#include "store/state_file.hpp"

#include <algorithm>

#include "store/atomic_write.hpp"
#include "store/state_dir.hpp"

namespace morvik::store {

std::optional<cord::ByteView> after_magic(std::string_view magic, cord::ByteView bytes) {
  // Input shorter than the magic, or any differing byte within it, gives none.
  if (bytes.size() < magic.size() || !std::equal(magic.begin(), magic.end(), bytes.begin())) return std::nullopt;
  return bytes.subspan(magic.size());
}

StoreResult<void> write_state_file_verified(const WorkspacePaths& paths, const Path& path, Pieces bytes,
                                            std::uint64_t max, StoreError mismatch, WriterLock lock,
                                            std::optional<FileStamp>* stamp, const WrittenBytes* written) {
  if (auto prepared = prepare_state_dir(paths); !prepared) return fail(std::move(prepared.error()));
  // Without the lock nothing is removed here, as a live writer's temporary could be among the
  // names.
  if (lock == WriterLock::Held) remove_stale_temporaries(path, WriterLock::Held);
  if (auto replaced = write_private_atomic_inner(path, bytes, written); !replaced) {
    return fail(std::move(replaced.error()));
  }
  // holds is an I/O result wrapping whether the file matched, so a failed read and differing bytes
  // give different errors below.
  auto holds = read_back(path, bytes, max, stamp);
  if (!holds) return fail(io_error_at(path, std::move(holds.error())));
  if (!*holds) return fail(std::move(mismatch));
  return {};
}

}  // namespace morvik::store
