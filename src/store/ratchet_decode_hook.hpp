#pragma once

#include "store/path.hpp"

#ifdef MORVIK_TESTING
#include <functional>

#include "store/scoped_hook.hpp"
#endif

namespace morvik::store {

// A test seam: while a hook is installed, every decoding of a ratchet file's
// bytes calls it first with the file's path, so that a test can tell which
// operations decode the file. Only test builds (MORVIK_TESTING) have it.
#ifdef MORVIK_TESTING
using RatchetDecodeHook = std::function<void(const Path&)>;

class ScopedRatchetDecodeHook : public ScopedHook<RatchetDecodeHook> {
 public:
  explicit ScopedRatchetDecodeHook(RatchetDecodeHook hook);
};

// Calls the installed hook, if any.
void before_ratchet_decode(const Path& path);
#else
inline void before_ratchet_decode(const Path&) {}
#endif

}  // namespace morvik::store
