#pragma once

// The keyspaces of many holders indexed together, each distinct keyspace of
// a kind once with the holders that hold it. It answers which holders may
// read a secret (all of them, for a write that seals the secret to its
// readers), and whether one of a given set of holders may do something, in
// one search however many holders the set names: memory grows with the
// keyspaces held, not with how many principals reach them.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/authz/authority_set.hpp"
#include "core/authz/keyspace_index.hpp"
#include "core/flat_lists.hpp"

namespace morvik::core::authz {

class HolderIndex {
 public:
  using Holder = std::uint32_t;
  using Kinds = KeyspaceIndex::Kinds;

  HolderIndex() = default;
  // Borrows the authorities, which must outlive the index and stay in
  // place; each holder once.
  explicit HolderIndex(const std::vector<std::pair<Holder, const AuthoritySet*>>& authorities);

  // Whether a holder among `among` (ascending) holds a keyspace of `kinds`
  // matching `secret`.
  bool any_matching(const SecretQuestion& secret, Kinds kinds, std::span<const Holder> among) const;
  // Whether a holder among `among` (ascending) holds a keyspace of `kinds`
  // covering `inner`.
  bool any_subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, std::span<const Holder> among) const;
  // Every holder of a keyspace of `kinds` matching `secret`, ascending.
  std::vector<Holder> holders_matching(const SecretQuestion& secret, Kinds kinds) const;

 private:
  // Whether one of `among` holds distinct keyspace `at`; charged to the
  // thread's matching work by the smaller of the two lists.
  bool held_by_any(std::uint32_t at, std::span<const Holder> among) const;

  KeyspaceIndex index_;
  // The holders of each distinct keyspace, ascending.
  FlatLists<Holder> holders_;
};

}  // namespace morvik::core::authz
