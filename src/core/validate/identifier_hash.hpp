#pragma once

// Hashes of identifiers and principals for the tables a resolution keeps of
// what it meets. Identifiers derive from seeds their writers choose, so
// they are hashed with the process's keyed hash: grinding seeds cannot pile
// them into one bucket. A user's identifier finds its principal's entry
// without a principal being built for it.

#include <cstdint>
#include <type_traits>
#include <variant>

#include "core/authz/keyed_hash.hpp"
#include "core/ids.hpp"

namespace morvik::core::validate {

inline std::size_t keyed_hash(const HashValue& hash, std::uint8_t kind = 0) {
  authz::KeyedHash hasher;
  return static_cast<std::size_t>(hasher.byte(kind).bytes(hash.bytes).done());
}

struct IdentifierHash {
  template <class Tag>
  std::size_t operator()(const Identifier<Tag>& id) const {
    return keyed_hash(id.hash);
  }
};

// Signing keys, which their holders choose, alike.
struct KeyedBytesHash {
  std::size_t operator()(const cord::CompactBytes& bytes) const {
    authz::KeyedHash hasher;
    return static_cast<std::size_t>(hasher.bytes(bytes).done());
  }
};

struct PrincipalHash {
  using is_transparent = void;
  std::size_t operator()(const PrincipalRefV1& principal) const {
    return std::visit([&](const auto& id) { return keyed_hash(id.hash, static_cast<std::uint8_t>(principal.index())); },
                      principal);
  }
  std::size_t operator()(const UserId& user) const { return keyed_hash(user.hash, kUser); }

 private:
  static_assert(std::is_same_v<std::variant_alternative_t<0, PrincipalRefV1>, principal_ref::User>);
  static constexpr std::uint8_t kUser = 0;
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
