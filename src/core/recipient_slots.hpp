#pragma once

// A secret's recipient slots as a vault holds them by the hundred thousand:
// the list's encoding, checked once when read and kept in one shared block,
// or viewed where it lies in a viewed buffer (a vault file), each slot read
// from it when it is looked at. Decoded one by one, a slot took two heap
// blocks and an identifier.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/ids.hpp"
#include "cord/check.hpp"
#include "cord/cord.hpp"
#include "cord/one_pass.hpp"

namespace morvik::core {

// One reader's copy of the content key, sealed to the reader's encryption key.
struct RecipientSlotV1 {
  UserId reader;
  cord::CompactBytes encapsulated_key;
  cord::CompactBytes wrapped_key;

  static constexpr auto cord_fields() {
    return std::tuple{&RecipientSlotV1::reader, &RecipientSlotV1::encapsulated_key, &RecipientSlotV1::wrapped_key};
  }
  auto operator<=>(const RecipientSlotV1&) const = default;
};

// One slot of a RecipientSlots, its fields viewed where the list holds them:
// valid while the list is. Ordered as RecipientSlotV1 is.
struct RecipientSlotView {
  cord::ByteView reader;  // the bytes of the reader's UserId
  cord::ByteView encapsulated_key;
  cord::ByteView wrapped_key;

  // Whether the slot is `user`'s: same length and bytes.
  bool names(const UserId& user) const noexcept;

  friend bool operator==(const RecipientSlotView& a, const RecipientSlotView& b) noexcept;
  friend std::strong_ordering operator<=>(const RecipientSlotView& a, const RecipientSlotView& b) noexcept;
};

// The list of a sealed payload's slots, in stored order. Same wire form,
// errors and order as a std::vector<RecipientSlotV1>; copies share the block.
// Whether a reader is named twice is found once, while the bytes are at hand:
// every validation asks it of every secret, and reading the slots again then
// waits on memory.
class RecipientSlots {
 public:
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::forward_iterator_tag;
    using value_type = RecipientSlotView;
    using difference_type = std::ptrdiff_t;
    using reference = const RecipientSlotView&;
    using pointer = const RecipientSlotView*;

    Iterator() noexcept = default;
    reference operator*() const noexcept { return slot_; }
    pointer operator->() const noexcept { return &slot_; }
    Iterator& operator++() noexcept;
    Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    friend class RecipientSlots;
    Iterator(const std::uint8_t* at, const std::uint8_t* end) noexcept;

    const std::uint8_t* at_ = nullptr;  // where the current slot starts
    const std::uint8_t* end_ = nullptr;
    const std::uint8_t* next_ = nullptr;  // where the one after it starts
    RecipientSlotView slot_;
  };

  RecipientSlots() noexcept : owned_() {}
  RecipientSlots(const RecipientSlots& other) noexcept
      : size_(other.size_), duplicate_reader_(other.duplicate_reader_), viewed_here_(other.viewed_here_) {
    if (viewed_here_) {
      std::construct_at(&viewed_, other.viewed_);
    } else {
      std::construct_at(&owned_, other.owned_);
    }
  }
  RecipientSlots(RecipientSlots&& other) noexcept
      : size_(std::exchange(other.size_, 0)),
        duplicate_reader_(std::exchange(other.duplicate_reader_, false)),
        viewed_here_(other.viewed_here_) {
    if (viewed_here_) {
      std::construct_at(&viewed_, std::move(other.viewed_));
    } else {
      std::construct_at(&owned_, std::move(other.owned_));
    }
  }
  RecipientSlots& operator=(const RecipientSlots& other) noexcept {
    if (this != &other) *this = RecipientSlots(other);
    return *this;
  }
  RecipientSlots& operator=(RecipientSlots&& other) noexcept {
    if (this != &other) {
      this->~RecipientSlots();
      std::construct_at(this, std::move(other));
    }
    return *this;
  }
  ~RecipientSlots() {
    if (viewed_here_) {
      std::destroy_at(&viewed_);
    } else {
      std::destroy_at(&owned_);
    }
  }
  explicit RecipientSlots(std::span<const RecipientSlotV1> slots);
  RecipientSlots(std::initializer_list<RecipientSlotV1> slots)
      : RecipientSlots(std::span<const RecipientSlotV1>(slots.begin(), slots.size())) {}

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size_ == 0; }
  Iterator begin() const noexcept;
  Iterator end() const noexcept;

  // Whether two slots name the same reader.
  bool has_duplicate_reader() const noexcept { return duplicate_reader_; }

  cord::Status write(cord::CordSerializer s) const;
  // Reads, tests and fails exactly as reading a std::vector<RecipientSlotV1>.
  static cord::Result<RecipientSlots> read(cord::CordDeserializer& d);

  // The encoding is canonical: equal lists are equal bytes.
  friend bool operator==(const RecipientSlots& a, const RecipientSlots& b) noexcept {
    return std::ranges::equal(a.encoding(), b.encoding());
  }
  friend std::strong_ordering operator<=>(const RecipientSlots& a, const RecipientSlots& b) noexcept;

 private:
  // Empty when there is no slot, else the list's encoding: the four-byte
  // count, then each slot's three byte strings. It lies in the buffer that
  // `viewed_` holds when `viewed_here_`, else in `owned_`: one word for
  // either, as every secret of a vault holds one.
  union {
    cord::CompactBytes owned_;
    cord::ViewAnchor viewed_;
  };
  std::uint32_t size_ = 0;  // of the encoding, in bytes
  bool duplicate_reader_ = false;
  bool viewed_here_ = false;

  cord::ByteView encoding() const noexcept { return {viewed_here_ ? viewed_.data() : owned_.data(), size_}; }

  friend struct cord::OnePass<RecipientSlots>;

  // `reader_named_twice`: whether a reader is named twice, when the reader
  // of the encoding found out already; found out here otherwise.
  RecipientSlots(cord::ByteView checked_encoding, std::optional<bool> reader_named_twice);
  bool names_a_reader_twice() const;
};

}  // namespace morvik::core

template <>
struct morvik::cord::Codec<morvik::core::RecipientSlots> {
  static Status write(CordSerializer s, const morvik::core::RecipientSlots& slots) { return slots.write(s); }
  static Result<morvik::core::RecipientSlots> read(CordDeserializer& d) {
    return morvik::core::RecipientSlots::read(d);
  }
};

// Two words, beside the payload's other fields, in every secret record.
static_assert(sizeof(morvik::core::RecipientSlots) <= 2 * sizeof(void*));

// The slots' lengths checked and their readers named twice found in the
// same pass.
template <>
struct morvik::cord::OnePass<morvik::core::RecipientSlots> {
  static bool read(OnePassCursor& c, morvik::core::RecipientSlots& out);
};

template <>
struct morvik::cord::Check<morvik::core::RecipientSlots> : Check<std::vector<morvik::core::RecipientSlotV1>> {};

template <>
struct morvik::cord::EncodedFloor<morvik::core::RecipientSlots>
    : EncodedFloor<std::vector<morvik::core::RecipientSlotV1>> {};
