#pragma once

#include "store/path.hpp"

#ifdef MORVIK_TESTING
#include <functional>

#include "store/scoped_hook.hpp"
#endif

namespace morvik::store {

// A test seam: while a hook is installed, every read of a vault file calls it
// first with the vault path, so that a test can change the file between two
// reads of one operation. Only test builds (MORVIK_TESTING) have it.
#ifdef MORVIK_TESTING
using VaultReadHook = std::function<void(const Path&)>;

class ScopedVaultReadHook : public ScopedHook<VaultReadHook> {
 public:
  explicit ScopedVaultReadHook(VaultReadHook hook);
};

// Calls the installed hook, if any.
void before_vault_read(const Path& path);
#else
inline void before_vault_read(const Path&) {}
#endif

}  // namespace morvik::store
