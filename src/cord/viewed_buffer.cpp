#include "cord/viewed_buffer.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace morvik::cord {
namespace {

// Entries a word can name: far more buffers than a process views at once;
// past them, decoding copies.
constexpr std::size_t kEntries = std::size_t{1} << 12;
static_assert(ViewWord::kAddressBits + 1 + 12 < 63);

struct Entry {
  std::atomic<std::uint64_t> holders{0};
  std::shared_ptr<const Bytes> buffer;
};

// What an entry's count carries beyond its holders while the scope that
// entered it is open. That scope counts the views it makes on its own and
// adds them when it closes: an atomic increment for each view cost
// decoding about a tenth of its time. Meanwhile no release, on whichever
// thread a view made in the scope reaches, can bring the count to zero.
constexpr std::uint64_t kOpenScope = std::uint64_t{1} << 62;

struct Table {
  std::array<Entry, kEntries> entries;
  std::mutex mutex;  // over the two below
  std::vector<std::uint32_t> free;
  std::uint32_t unused = 0;
};

Table& table() {
  // Never destroyed: views in static objects may outlive any destructor order.
  static Table* const made = [] {
    auto* fresh = new Table;
    // A fork while another thread holds the lock would leave the child's
    // copy of it locked for good: the fork waits for it instead. Should the
    // system refuse the handlers, that rare hazard is all that remains.
    (void)::pthread_atfork([] { table().mutex.lock(); }, [] { table().mutex.unlock(); },
                           [] { table().mutex.unlock(); });
    return fresh;
  }();
  return *made;
}

// Made while the program or module loads, before its threads can fork: a
// fork while another thread was making it would leave the child waiting for
// it for good.
[[maybe_unused]] const Table& made_at_load = table();

std::optional<std::uint32_t> enter(std::shared_ptr<const Bytes> buffer) {
  Table& t = table();
  std::uint32_t at = 0;
  {
    const std::lock_guard lock(t.mutex);
    if (!t.free.empty()) {
      at = t.free.back();
      t.free.pop_back();
    } else if (t.unused < kEntries) {
      at = t.unused++;
    } else {
      return std::nullopt;
    }
  }
  Entry& entry = t.entries[at];
  entry.buffer = std::move(buffer);
  entry.holders.store(kOpenScope + 1, std::memory_order_release);
  return at;
}

// `count` holders fewer; the last frees the buffer.
void release_entry(std::uint32_t at, std::uint64_t count = 1) noexcept {
  Table& t = table();
  Entry& entry = t.entries[at];
  if (entry.holders.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  entry.buffer.reset();
  const std::lock_guard lock(t.mutex);
  // Cannot throw: the list was reserved when the entry was first used.
  t.free.push_back(at);
}

thread_local const ViewingScope* innermost = nullptr;

}  // namespace

ViewingScope::ViewingScope(std::shared_ptr<const Bytes> buffer) : outer_(innermost) {
  if (buffer && !buffer->empty()) {
    begin_ = buffer->data();
    end_ = begin_ + buffer->size();
    {
      Table& t = table();
      const std::lock_guard lock(t.mutex);
      t.free.reserve(kEntries);
    }
    entry_ = enter(std::move(buffer));
  }
  innermost = this;
}

ViewingScope::~ViewingScope() {
  innermost = outer_;
  // The views made join the count as the scope's own hold and the open
  // scope's margin leave it.
  if (entry_) release_entry(*entry_, kOpenScope + 1 - made_);
}

std::optional<std::uint32_t> viewing_entry(const void* data, std::size_t size) noexcept {
  const ViewingScope* scope = innermost;
  if (scope == nullptr || !scope->entry_) return std::nullopt;
  const auto* at = static_cast<const std::uint8_t*>(data);
  const std::less<const std::uint8_t*> before;
  if (before(at, scope->begin_) || before(scope->end_, at) ||
      size > static_cast<std::size_t>(scope->end_ - at)) {
    return std::nullopt;
  }
  ++scope->made_;
  return scope->entry_;
}

std::size_t viewed_buffer_count() noexcept {
  Table& t = table();
  const std::lock_guard lock(t.mutex);
  return t.unused - t.free.size();
}

void ViewWord::hold(std::uintptr_t word) noexcept {
  table().entries[entry(word)].holders.fetch_add(1, std::memory_order_relaxed);
}

void ViewWord::release(std::uintptr_t word) noexcept { release_entry(entry(word)); }

}  // namespace morvik::cord
