#pragma once

#include <cstdint>

#include "store/path.hpp"

namespace morvik::store {

// Whether the caller holds the lock under which every write of a file
// happens.
enum class WriterLock : std::uint8_t { Held, NotHeld };

// Removes the temporary siblings of `target` that earlier writes left behind
// (a writer killed between creating its temporary file and the rename):
// regular files named exactly as temporary_path_for names them, and nothing
// else. Holding the lock under which every write of `target` happens, the
// caller removes them all. Without it, only those that are no live write's:
// a writer holds a flock on its temporary file from just after creating it
// until the rename, before it writes a byte, so a temporary that holds bytes
// and whose flock can be taken at once is a dead writer's (an empty one may
// be a live writer's, about to take its flock, and stays). Best effort: one
// that cannot be removed now is tried again the next time.
void remove_stale_temporaries(const Path& target, WriterLock lock);

}  // namespace morvik::store
