#pragma once

// Reading a value in one pass over its bytes, for the values a vault file
// holds by the hundred thousand: a cursor moved over the input, each field
// written where it belongs, no result wrapped around each field and no
// nesting level counted (none of these types nests anywhere near the
// limit). The reading only ever accepts: whatever read<T> would refuse, and
// whatever it would keep in a form of its own (a payload of a variant this
// build does not know), is declined, and read<T> then reads it again and
// gives its own value or its own error. So an accepted value is the one
// read<T> builds from the same bytes, long contents viewed in the same
// buffer, and every error and its order stay read<T>'s.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cord/big_endian.hpp"
#include "cord/boxed.hpp"
#include "cord/codec.hpp"
#include "cord/compact.hpp"
#include "cord/evolving.hpp"
#include "cord/wire.hpp"

namespace morvik::cord {

// The unread rest of an input.
struct OnePassCursor {
  const std::uint8_t* at;
  const std::uint8_t* end;

  std::size_t left() const noexcept { return static_cast<std::size_t>(end - at); }

  // A four-byte length, count or index; false when fewer bytes are left.
  bool u32(std::uint32_t& value) noexcept {
    if (left() < 4) return false;
    value = load_be32(at);
    at += 4;
    return true;
  }
  // A length the usual limit admits, with as many bytes left as it counts.
  bool run(std::span<const std::uint8_t>& bytes) noexcept {
    std::uint32_t size = 0;
    if (!u32(size) || size > kMaxLength || size > left()) return false;
    bytes = {at, size};
    at += size;
    return true;
  }
};

template <class T, class = void>
struct OnePass;

template <class T>
bool read_one_pass(OnePassCursor& c, T& out) {
  return OnePass<T>::read(c, out);
}

// Whether a text passes the canonical reading's tests: UTF-8, in NFC.
inline bool one_pass_text_ok(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (b >= 0x80) {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return is_valid_utf8(text) && is_nfc(text);
    }
  }
  return true;
}

template <>
struct OnePass<std::uint64_t> {
  static bool read(OnePassCursor& c, std::uint64_t& out) noexcept {
    if (c.left() < 8) return false;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | c.at[i];
    c.at += 8;
    out = value;
    return true;
  }
};

template <>
struct OnePass<CompactBytes> {
  static bool read(OnePassCursor& c, CompactBytes& out) {
    std::span<const std::uint8_t> bytes;
    if (!c.run(bytes)) return false;
    out = CompactBytes::decoded(bytes);
    return true;
  }
};

template <>
struct OnePass<CompactText> {
  static bool read(OnePassCursor& c, CompactText& out) {
    std::span<const std::uint8_t> bytes;
    if (!c.run(bytes) || !one_pass_text_ok(bytes)) return false;
    out = CompactText::decoded(std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
  }
};

template <>
struct OnePass<std::string> {
  static bool read(OnePassCursor& c, std::string& out) {
    std::span<const std::uint8_t> bytes;
    if (!c.run(bytes) || !one_pass_text_ok(bytes)) return false;
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
};

template <class T>
struct OnePass<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
  static bool read(OnePassCursor& c, std::vector<T>& out) {
    std::uint32_t count = 0;
    if (!c.u32(count) || count > kMaxLength) return false;
    // As much room as the rest of the input can fill, as read<T> makes.
    const std::size_t floor = std::max<std::size_t>(1, encoded_floor<T>);
    out.reserve(std::min<std::size_t>(count, c.left() / floor));
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!read_one_pass(c, out.emplace_back())) return false;
    }
    return true;
  }
};

template <class T>
struct OnePass<std::optional<T>> {
  static bool read(OnePassCursor& c, std::optional<T>& out) {
    if (c.left() < 1) return false;
    const std::uint8_t tag = *c.at++;
    if (tag == 0) return true;
    return tag == 1 && read_one_pass(c, out.emplace());
  }
};

template <class Tag, class T>
struct OnePass<Tagged<Tag, T>> {
  static bool read(OnePassCursor& c, Tagged<Tag, T>& out) { return read_one_pass(c, out.value); }
};

template <class T>
struct OnePass<Boxed<T>> {
  static bool read(OnePassCursor& c, Boxed<T>& out) {
    T value{};
    if (!read_one_pass(c, value)) return false;
    out = Boxed<T>(std::move(value));
    return true;
  }
};

template <class Tag>
struct OnePass<Unit<Tag>> {
  static bool read(OnePassCursor&, Unit<Tag>&) noexcept { return true; }
};

template <DeclaredStruct T>
struct OnePass<T> {
  static bool read(OnePassCursor& c, T& out) {
    return std::apply([&](auto... member) { return (read_one_pass(c, out.*member) && ...); }, T::cord_fields());
  }
};

template <class... Alts>
struct OnePass<std::variant<Alts...>> {
  using V = std::variant<Alts...>;

  static bool read(OnePassCursor& c, V& out) {
    std::uint32_t index = 0;
    if (!c.u32(index) || index >= sizeof...(Alts)) return false;
    return readers()[index](c, out);
  }

 private:
  using Reader = bool (*)(OnePassCursor&, V&);

  template <std::size_t I>
  static bool read_alternative(OnePassCursor& c, V& out) {
    return read_one_pass(c, out.template emplace<I>());
  }

  static constexpr std::array<Reader, sizeof...(Alts)> readers() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Reader, sizeof...(Alts)>{&read_alternative<I>...};
    }(std::index_sequence_for<Alts...>{});
  }
};

// Only a payload of a known variant that it fills exactly; any other is
// read<T>'s to keep as bytes or to refuse.
template <class T>
struct OnePass<Evolving<T>> {
  static bool read(OnePassCursor& c, Evolving<T>& out) {
    std::span<const std::uint8_t> payload;
    if (!c.run(payload)) return false;
    OnePassCursor inner{payload.data(), payload.data() + payload.size()};
    return read_one_pass(inner, out.value.template emplace<0>()) && inner.at == inner.end;
  }
};

// One T from the front of `input`, as read<T> would read it: the number of
// bytes it took, or none when read<T> must read it instead.
template <class T>
std::optional<std::size_t> read_in_one_pass(ByteView input, T& out) {
  OnePassCursor c{input.data(), input.data() + input.size()};
  if (!read_one_pass(c, out)) return std::nullopt;
  return static_cast<std::size_t>(c.at - input.data());
}

}  // namespace morvik::cord
