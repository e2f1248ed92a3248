/*
 * Holds the installed vault read hook in one atomic pointer, which a scoped installer sets and
 * each vault read consults.
 */
#include "store/vault_read_hook.hpp"

#include <atomic>
#include <utility>

namespace morvik::store {

namespace {

constinit std::atomic<const VaultReadHook*> installed{nullptr};

}  // namespace

ScopedVaultReadHook::ScopedVaultReadHook(VaultReadHook hook) : ScopedHook(installed, std::move(hook)) {}

void before_vault_read(const Path& path) {
  // With no hook installed, the read goes on without a call.
  if (const VaultReadHook* hook = installed.load(std::memory_order_acquire)) (*hook)(path);
}

}  // namespace morvik::store
