#pragma once

// What the test seams share: a hook installed for as long as an object
// lives, behind one atomic pointer. A program that installs none, as every
// program but the tests, pays one read of that pointer where a seam is and
// shares nothing with its other threads there.

#include <atomic>
#include <utility>

namespace morvik::store {

template <class Hook>
class ScopedHook {
 public:
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 protected:
  // Installs `hook` in `slot` until this object goes, when the hook it
  // replaced comes back. A hook must outlive every call made through it:
  // installed before the operations it watches start, let go after they end.
  ScopedHook(std::atomic<const Hook*>& slot, Hook hook)
      : slot_(slot), hook_(std::move(hook)), previous_(slot.exchange(&hook_, std::memory_order_acq_rel)) {}
  ~ScopedHook() { slot_.store(previous_, std::memory_order_release); }

 private:
  std::atomic<const Hook*>& slot_;
  const Hook hook_;
  const Hook* previous_;
};

}  // namespace morvik::store
