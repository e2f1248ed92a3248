/*
 * Keeps the write fault hook in an atomic pointer that a scoped installer sets, and asks it for
 * each write step's error number.
 */
#include "store/write_fault.hpp"

#include <atomic>
#include <utility>

namespace morvik::store {

namespace {

constinit std::atomic<const WriteFaultHook*> installed{nullptr};

}  // namespace

ScopedWriteFault::ScopedWriteFault(WriteFaultHook hook) : ScopedHook(installed, std::move(hook)) {}

const WriteFaultHook* installed_write_fault() { return installed.load(std::memory_order_acquire); }

int injected_write_fault(WriteStep step, const Path& path) {
  const WriteFaultHook* hook = installed_write_fault();
  // With no hook, 0 lets the step go on.
  return hook ? (*hook)(step, path) : 0;
}

}  // namespace morvik::store
