#pragma once

// A principal's place in principal order as far as one word tells it: its
// kind, users first, then its identifier's leading bits. Equal words are
// told apart by the identifiers, whose bytes lie behind a pointer, so sorts
// that compare words first seldom read them.

#include <cstdint>
#include <variant>

#include "core/hash_value.hpp"
#include "core/ids.hpp"

namespace morvik::core::validate {

inline std::uint64_t order_word(std::size_t kind, const HashValue& id) {
  return (std::uint64_t{kind != 0} << 63) | (hash_prefix(id) >> 1);
}

// The identifier of a user or group, whichever it is.
inline const HashValue& principal_id(const PrincipalRefV1& principal) {
  return std::visit([](const auto& id) -> const HashValue& { return id.hash; }, principal);
}

inline std::uint64_t order_word(const PrincipalRefV1& principal) {
  return order_word(principal.index(), principal_id(principal));
}

inline std::uint64_t order_word(const UserId& user) { return order_word(0, user.hash); }

// Whether a word is a group's: the kind its principal has.
inline bool group_word(std::uint64_t word) { return (word >> 63) != 0; }

}  // namespace morvik::core::validate
