/*
 * Keeps the one installed ratchet-decode hook in an atomic pointer, which a
 * ScopedRatchetDecodeHook sets while it lives and before_ratchet_decode reads before calling it.
 */
#include "store/ratchet_decode_hook.hpp"

#include <atomic>
#include <utility>

namespace morvik::store {

namespace {

// Null while no hook is installed, and before_ratchet_decode then calls nothing.
constinit std::atomic<const RatchetDecodeHook*> installed{nullptr};

}  // namespace

ScopedRatchetDecodeHook::ScopedRatchetDecodeHook(RatchetDecodeHook hook) : ScopedHook(installed, std::move(hook)) {}

void before_ratchet_decode(const Path& path) {
  if (const RatchetDecodeHook* hook = installed.load(std::memory_order_acquire)) (*hook)(path);
}

}  // namespace morvik::store
