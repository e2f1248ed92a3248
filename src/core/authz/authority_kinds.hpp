#pragma once

// The kinds under which an authority's keyspaces are indexed (read, write,
// and manage by the classes it hands on), and the kinds that can answer
// each question: an index then finds only keyspaces that answer it, however
// many of other kinds lie at the same path.

#include <optional>
#include <utility>
#include <vector>

#include "core/authz/keyspace_index.hpp"

namespace morvik::core::authz::authority_kind {

using Kinds = KeyspaceIndex::Kinds;

inline constexpr std::uint8_t kRead = 0;
inline constexpr std::uint8_t kWrite = 1;
// A manage grant's kind: 2, plus 1 if it lists Read, 2 if Write, 4 if Manage.
std::uint8_t manage(const std::vector<KeyspaceGrantClassV1>& grantable);

// Every kind lets its holder read; all but read keyspaces let it write.
Kinds reading();
Kinds writing();

// The keyspace a holder must cover to create (or delete) a grant of
// `permission`, and the kinds that may; none for `Admin`, which only an
// administrator may.
std::optional<std::pair<const KeyspaceSelectorV1*, Kinds>> granting(const GrantPermissionV1& permission);

}  // namespace morvik::core::authz::authority_kind
