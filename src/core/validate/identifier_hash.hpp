#pragma once

// Hashes of identifiers and principals for the tables a resolution keeps of
// what it meets: identifiers are hashes, whose leading bytes spread them
// well enough. A user's identifier finds its principal's entry without a
// principal being built for it.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/ids.hpp"

namespace morvik::core::validate {

inline std::size_t leading_word(const HashValue& hash) {
  std::uint64_t leading = 0;
  std::memcpy(&leading, hash.bytes.data(), std::min<std::size_t>(hash.bytes.size(), sizeof leading));
  return static_cast<std::size_t>(leading);
}

struct IdentifierHash {
  template <class Tag>
  std::size_t operator()(const Identifier<Tag>& id) const {
    return leading_word(id.hash);
  }
};

struct PrincipalHash {
  using is_transparent = void;
  std::size_t operator()(const PrincipalRefV1& principal) const {
    return std::visit([](const auto& id) { return leading_word(id.hash); }, principal) ^ principal.index();
  }
  std::size_t operator()(const UserId& user) const { return leading_word(user.hash); }
};

struct PrincipalEqual {
  using is_transparent = void;
  bool operator()(const PrincipalRefV1& a, const PrincipalRefV1& b) const { return a == b; }
  bool operator()(const PrincipalRefV1& a, const UserId& b) const {
    const auto* user = std::get_if<principal_ref::User>(&a);
    return user && *user == b;
  }
  bool operator()(const UserId& a, const PrincipalRefV1& b) const { return (*this)(b, a); }
};

}  // namespace morvik::core::validate
