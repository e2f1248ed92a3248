#pragma once

#include <cstdint>
#include <functional>

#include "store/path.hpp"
#ifdef MORVIK_TESTING
#include "store/scoped_hook.hpp"
#endif

namespace morvik::store {

// The steps of an atomic write, in order, then the removal of a file (whose
// directory flush is SyncDirectory again). SetMode sets the temporary file's
// mode, or narrows a private directory (its path given). WriteTemporary
// comes once for each piece of a file written from several.
enum class WriteStep : std::uint8_t {
  CreateTemporary,
  SetMode,
  WriteTemporary,
  SyncTemporary,
  Replace,
  SyncDirectory,
  ReadBack,
  Remove,
};

// A test seam: while a hook is installed, every write step asks it first with
// the path the step acts on; a nonzero error number makes the step fail as if
// the system had reported it. Only test builds (MORVIK_TESTING) have it: in
// the shipped module there is no hook to install and the asks compile away.
using WriteFaultHook = std::function<int(WriteStep, const Path&)>;

#ifdef MORVIK_TESTING
class ScopedWriteFault : public ScopedHook<WriteFaultHook> {
 public:
  explicit ScopedWriteFault(WriteFaultHook hook);
};

// The installed hook, or none.
const WriteFaultHook* installed_write_fault();
// The error number the installed hook injects into `step`, or 0.
int injected_write_fault(WriteStep step, const Path& path);
#else
inline const WriteFaultHook* installed_write_fault() { return nullptr; }
inline int injected_write_fault(WriteStep, const Path&) { return 0; }
#endif

}  // namespace morvik::store
