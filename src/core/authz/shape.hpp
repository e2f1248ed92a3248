#pragma once

// The one canonical shape of every stored selector and permission, so that
// equal meanings have equal encodings and the matching rules never meet a
// malformed list. Each check stops at its first finding, which it says in
// the words a record's structural issue carries.

#include <expected>
#include <string>

#include "core/selectors.hpp"

namespace morvik::core::authz {

using ShapeCheck = std::expected<void, std::string>;

ShapeCheck validate_secret_selector(const SecretSelectorV1& selector);
ShapeCheck validate_keyspace_selector(const KeyspaceSelectorV1& keyspace);
ShapeCheck validate_permission(const GrantPermissionV1& permission);

}  // namespace morvik::core::authz
