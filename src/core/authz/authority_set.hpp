#pragma once

// What one principal may do: the keyspaces it may read, write and manage,
// and whether it administers the vault.

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/selectors.hpp"
#include "core/shared_body.hpp"

namespace morvik::core::authz {

// The keyspaces of the grants a principal holds, and of those its groups
// pass down to it, each shared with the grant record it lies in.
using SharedKeyspace = SharedBody<KeyspaceSelectorV1>;
using SharedManage = SharedBody<ManageKeyspaceGrantV1>;

struct AuthoritySet {
  std::vector<SharedKeyspace> read;
  std::vector<SharedKeyspace> write;
  // Each also lets its holder read and write its keyspace.
  std::vector<SharedManage> manage;
  // Every check answers yes.
  bool admin = false;

  // The root user's authority: everything, everywhere.
  static AuthoritySet root();

  bool can_read(const SecretSelectorV1& secret) const;
  bool can_write(const SecretSelectorV1& secret) const;
  // The right to create, or delete, a grant carrying `permission`.
  bool can_create_permission(const GrantPermissionV1& permission) const;

  bool operator==(const AuthoritySet&) const = default;
};

// Whether one manage grant lets its holder create, or delete, a grant
// carrying `permission`: it lists the permission's class (each class a
// manage permission lists) and its keyspace covers the permission's. No
// manage grant allows an appointment.
bool manage_grant_allows(const ManageKeyspaceGrantV1& grant, const GrantPermissionV1& permission);

// Appends a copy of `item` unless an equal element is already present;
// answers whether it appended.
template <class T>
bool push_unique(std::vector<T>& list, const std::type_identity_t<T>& item) {
  if (std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

}  // namespace morvik::core::authz
