#pragma once

// Read-only buffers, a vault file above all, whose long byte strings decoded
// values view rather than copy. A view holds its buffer by a count in a
// process-wide table, so that wherever a decoded value is copied to, its
// buffer lives as long as it does and is freed with the last view of it. A
// view is one word: its table entry and an address in the buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "cord/bytes.hpp"

namespace morvik::cord {

// While alive, the values this thread decodes from `buffer`'s bytes view
// them. Without one, or with the table full, they are copied.
class ViewingScope {
 public:
  explicit ViewingScope(std::shared_ptr<const Bytes> buffer);
  ~ViewingScope();
  ViewingScope(const ViewingScope&) = delete;
  ViewingScope& operator=(const ViewingScope&) = delete;

 private:
  friend std::optional<std::uint32_t> viewing_entry(const void* data, std::size_t size) noexcept;

  // The table entry this scope holds; none when the table was full.
  std::optional<std::uint32_t> entry_;
  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const ViewingScope* outer_ = nullptr;
  // Views made in this scope, by this thread alone: the entry's count
  // takes them when the scope closes.
  mutable std::uint64_t made_ = 0;
};

// The table entry of the buffer this thread's innermost scope views, held
// once more for the caller, when [data, data + size) lies in that buffer.
std::optional<std::uint32_t> viewing_entry(const void* data, std::size_t size) noexcept;

// How many buffers are held by views or scopes now: a test's way to see that
// dropping every value read from a buffer frees it.
std::size_t viewed_buffer_count() noexcept;

// One word naming a held table entry and an address in its buffer. The word
// is never 0 and has its lowest bit clear and its highest set: a user-space
// address, which the heap blocks of CompactArray are, never has.
class ViewWord {
 public:
  static constexpr std::uintptr_t kTag = std::uintptr_t{1} << 63;
  static constexpr unsigned kAddressBits = 48;

  // Whether an address fits the word.
  static bool fits(const void* address) noexcept {
    return (reinterpret_cast<std::uintptr_t>(address) >> kAddressBits) == 0;
  }
  // The word of an entry held once for it; `address` fits.
  static std::uintptr_t make(std::uint32_t entry, const void* address) noexcept {
    return kTag | std::uintptr_t{entry} << (kAddressBits + 1) | reinterpret_cast<std::uintptr_t>(address) << 1;
  }
  static bool is_view(std::uintptr_t word) noexcept { return (word & kTag) != 0; }
  static const std::uint8_t* address(std::uintptr_t word) noexcept {
    return reinterpret_cast<const std::uint8_t*>((word & ((std::uintptr_t{1} << (kAddressBits + 1)) - 1)) >> 1);
  }
  static std::uint32_t entry(std::uintptr_t word) noexcept {
    return static_cast<std::uint32_t>((word & ~kTag) >> (kAddressBits + 1));
  }
  // One more holder of the word's entry; the caller holds one already.
  static void hold(std::uintptr_t word) noexcept;
  // One holder fewer; the last frees the buffer.
  static void release(std::uintptr_t word) noexcept;
};

// A held address in a viewed buffer, or nothing: what a value that knows its
// own extent keeps of the bytes it views.
class ViewAnchor {
 public:
  ViewAnchor() noexcept = default;
  // Views `data` when it lies in this thread's scope with `size` bytes.
  static ViewAnchor of(const std::uint8_t* data, std::size_t size) noexcept {
    ViewAnchor anchor;
    if (!ViewWord::fits(data)) return anchor;
    if (const auto entry = viewing_entry(data, size)) anchor.word_ = ViewWord::make(*entry, data);
    return anchor;
  }
  ViewAnchor(const ViewAnchor& other) noexcept : word_(other.word_) {
    if (word_ != 0) ViewWord::hold(word_);
  }
  ViewAnchor(ViewAnchor&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  ViewAnchor& operator=(ViewAnchor other) noexcept {
    std::swap(word_, other.word_);
    return *this;
  }
  ~ViewAnchor() {
    if (word_ != 0) ViewWord::release(word_);
  }

  explicit operator bool() const noexcept { return word_ != 0; }
  const std::uint8_t* data() const noexcept { return ViewWord::address(word_); }

 private:
  std::uintptr_t word_ = 0;
};

}  // namespace morvik::cord
