#pragma once

// Test seams at points where the store meets a file: before it reads a vault
// file, and before it decodes a ratchet file's bytes. While a point's hook is
// installed, the store calls it there first with the file's path, so that a
// test can change the file between two reads of one operation, or count
// what an operation decodes. Only test builds (MORVIK_TESTING) have them.

#include "store/path.hpp"

#ifdef MORVIK_TESTING
#include <atomic>
#include <functional>
#include <utility>

#include "store/scoped_hook.hpp"
#endif

namespace morvik::store {

#ifdef MORVIK_TESTING
using PathHook = std::function<void(const Path&)>;

// The hook of the point `Point` names, installed while this object lives.
template <class Point>
class ScopedPathHook : public ScopedHook<PathHook> {
 public:
  explicit ScopedPathHook(PathHook hook) : ScopedHook(installed_, std::move(hook)) {}

  // Calls the installed hook, if any.
  static void reach(const Path& path) {
    if (const PathHook* hook = installed_.load(std::memory_order_acquire)) (*hook)(path);
  }

 private:
  static inline constinit std::atomic<const PathHook*> installed_{nullptr};
};

struct VaultRead;
struct RatchetDecode;
using ScopedVaultReadHook = ScopedPathHook<VaultRead>;
using ScopedRatchetDecodeHook = ScopedPathHook<RatchetDecode>;

inline void before_vault_read(const Path& path) { ScopedVaultReadHook::reach(path); }
inline void before_ratchet_decode(const Path& path) { ScopedRatchetDecodeHook::reach(path); }
#else
inline void before_vault_read(const Path&) {}
inline void before_ratchet_decode(const Path&) {}
#endif

}  // namespace morvik::store
