#pragma once

#include <functional>

#include "store/path.hpp"
#include "store/scoped_hook.hpp"

namespace morvik::store {

// A test seam: while a hook is installed, every read of a vault file calls it
// first with the vault path, so that a test can change the file between two
// reads of one operation. Production code never installs one.
using VaultReadHook = std::function<void(const Path&)>;

class ScopedVaultReadHook : public ScopedHook<VaultReadHook> {
 public:
  explicit ScopedVaultReadHook(VaultReadHook hook);
};

// Calls the installed hook, if any.
void before_vault_read(const Path& path);

}  // namespace morvik::store
