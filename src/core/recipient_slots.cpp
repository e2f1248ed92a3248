/*
 * Holds a recipient slot list as its encoded bytes and decodes slots only as they are visited.
 * Given slots are encoded into owned bytes; a checked encoding is viewed in its buffer when a
 * ViewAnchor can be had, and copied otherwise. Either way, the size and whether a reader repeats
 * are fixed at construction, and iteration, comparison and write all read the same bytes.
 */
#include "core/recipient_slots.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include "cord/big_endian.hpp"

namespace morvik::core {
namespace {

// The byte string that starts at `at`, which then points past it.
cord::ByteView take_byte_string(const std::uint8_t*& at) noexcept {
  // Reads a four-byte big-endian length, then that many bytes; nothing is bounds-checked, so the
  // encoding must already have been checked.
  const std::uint32_t size = cord::load_be32(at);
  const cord::ByteView bytes(at + 4, size);
  at += 4 + std::size_t{size};
  return bytes;
}

// Bytewise, the shorter first on a common prefix: the order of CompactBytes.
std::strong_ordering compare_bytes(cord::ByteView a, cord::ByteView b) noexcept {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool RecipientSlotView::names(const UserId& user) const noexcept {
  return std::ranges::equal(reader, user.hash.bytes.units());
}

bool operator==(const RecipientSlotView& a, const RecipientSlotView& b) noexcept {
  return std::ranges::equal(a.reader, b.reader) && std::ranges::equal(a.encapsulated_key, b.encapsulated_key) &&
         std::ranges::equal(a.wrapped_key, b.wrapped_key);
}

std::strong_ordering operator<=>(const RecipientSlotView& a, const RecipientSlotView& b) noexcept {
  if (const auto c = compare_bytes(a.reader, b.reader); c != 0) return c;
  if (const auto c = compare_bytes(a.encapsulated_key, b.encapsulated_key); c != 0) return c;
  return compare_bytes(a.wrapped_key, b.wrapped_key);
}

// The current slot is decoded at once and next_ is left past it, which ++ rebuilds from; at `end`
// nothing is decoded, and as equality looks only at at_, such an iterator equals end().
RecipientSlots::Iterator::Iterator(const std::uint8_t* at, const std::uint8_t* end) noexcept
    : at_(at), end_(end), next_(at) {
  if (at_ == end_) return;
  slot_.reader = take_byte_string(next_);
  slot_.encapsulated_key = take_byte_string(next_);
  slot_.wrapped_key = take_byte_string(next_);
}

RecipientSlots::Iterator& RecipientSlots::Iterator::operator++() noexcept {
  *this = Iterator(next_, end_);
  return *this;
}

// An empty span keeps size_ at 0 and no encoding; size_ counts encoding bytes, not slots.
RecipientSlots::RecipientSlots(std::span<const RecipientSlotV1> slots) : owned_() {
  if (slots.empty()) return;
  cord::Bytes encoding;
  const cord::CordSerializer s(encoding);
  // Fails only for a list or a field beyond four-byte lengths, which no
  // memory holds.
  if (!s.write_count(slots.size())) throw std::length_error("recipient slot list too long");
  for (const RecipientSlotV1& slot : slots) {
    if (!cord::write(s.fresh(), slot)) throw std::length_error("recipient slot too long");
  }
  owned_ = cord::CompactBytes(encoding);
  size_ = static_cast<std::uint32_t>(encoding.size());
  duplicate_reader_ = names_a_reader_twice();
}

RecipientSlots::RecipientSlots(cord::ByteView checked_encoding, std::optional<bool> reader_named_twice) : owned_() {
  // A zero count stays empty rather than keeping four bytes, so the list compares equal to a
  // default one, whose encoding is empty, and still writes back as a zero count.
  if (cord::load_be32(checked_encoding.data()) == 0) return;
  if (auto anchor = cord::ViewAnchor::of(checked_encoding.data(), checked_encoding.size())) {
    // owned_ is live until here: it is destroyed before viewed_ is built in its place, and
    // viewed_here_ tells the destructor and copies which member is live.
    std::destroy_at(&owned_);
    std::construct_at(&viewed_, std::move(anchor));
    viewed_here_ = true;
  } else {
    owned_ = cord::CompactBytes(checked_encoding);
  }
  size_ = static_cast<std::uint32_t>(checked_encoding.size());
  duplicate_reader_ = reader_named_twice ? *reader_named_twice : names_a_reader_twice();
}

std::size_t RecipientSlots::size() const noexcept { return empty() ? 0 : cord::load_be32(encoding().data()); }

RecipientSlots::Iterator RecipientSlots::begin() const noexcept {
  // An empty list gives two default iterators, which compare equal.
  if (empty()) return {};
  const cord::ByteView encoding = this->encoding();
  return Iterator(encoding.data() + 4, encoding.data() + encoding.size());
}

RecipientSlots::Iterator RecipientSlots::end() const noexcept {
  if (empty()) return {};
  const cord::ByteView encoding = this->encoding();
  return Iterator(encoding.data() + encoding.size(), encoding.data() + encoding.size());
}

bool RecipientSlots::names_a_reader_twice() const {
  // Sealing writes the readers in ascending order: then one pass shows them
  // distinct, without a copy.
  std::optional<cord::ByteView> previous;
  bool ascending = true;
  // Example: readers A, C, B end this pass at B; sorted as A, B, C they have no equal neighbours,
  // so the answer is false.
  for (const RecipientSlotView& slot : *this) {
    if (previous && compare_bytes(*previous, slot.reader) >= 0) {
      ascending = false;
      break;
    }
    previous = slot.reader;
  }
  if (ascending) return false;
  std::vector<cord::ByteView> readers;
  readers.reserve(size());
  for (const RecipientSlotView& slot : *this) readers.push_back(slot.reader);
  std::ranges::sort(readers, [](cord::ByteView a, cord::ByteView b) { return compare_bytes(a, b) < 0; });
  return std::ranges::adjacent_find(readers, [](cord::ByteView a, cord::ByteView b) {
           return std::ranges::equal(a, b);
         }) != readers.end();
}

cord::Status RecipientSlots::write(cord::CordSerializer s) const {
  if (empty()) return s.write_count(0);
  s.write_raw(encoding());
  return {};
}

cord::Result<RecipientSlots> RecipientSlots::read(cord::CordDeserializer& d) {
  const cord::ByteView before = d.remaining();
  // The check validates and advances d; the bytes it consumed become the encoding, and duplicates
  // are looked for afterwards.
  if (auto checked = cord::check<std::vector<RecipientSlotV1>>(d); !checked) return cord::fail(std::move(checked.error()));
  return RecipientSlots(before.first(before.size() - d.remaining().size()), std::nullopt);
}

std::strong_ordering operator<=>(const RecipientSlots& a, const RecipientSlots& b) noexcept {
  // Equal bytes mean equal lists; otherwise slots are compared one by one, as a vector's elements
  // would be.
  if (a == b) return std::strong_ordering::equal;
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace morvik::core

bool morvik::cord::OnePass<morvik::core::RecipientSlots>::read(OnePassCursor& c, morvik::core::RecipientSlots& out) {
  const std::uint8_t* start = c.at;
  std::uint32_t count = 0;
  if (!c.u32(count) || count > kMaxLength) return false;
  // The few readers a secret has are compared each with each while they are
  // at hand; many are left to the sort.
  constexpr std::uint32_t kCompared = 16;
  std::array<std::span<const std::uint8_t>, kCompared> readers;
  bool twice = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::span<const std::uint8_t> reader, encapsulated_key, wrapped_key;
    if (!c.run(reader) || !c.run(encapsulated_key) || !c.run(wrapped_key)) return false;
    // Slots past the sixteenth are still read, so the cursor ends after the list, but their
    // readers are not compared.
    if (i >= kCompared) continue;
    for (std::uint32_t j = 0; j < i && !twice; ++j) twice = std::ranges::equal(readers[j], reader);
    readers[i] = reader;
  }
  std::optional<bool> named_twice;
  // With more than sixteen slots only part was compared, so named_twice stays empty and the
  // constructor searches; a count of 20 goes that way.
  if (count <= kCompared) named_twice = twice;
  out = morvik::core::RecipientSlots(ByteView(start, c.at), named_twice);
  return true;
}
