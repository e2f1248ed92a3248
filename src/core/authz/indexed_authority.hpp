#pragma once

// An AuthoritySet with its lists indexed by keyspace: the same answers, found
// without walking every grant. The index is made at the first question, so
// a principal never asked about costs nothing more; shared, never moved,
// since the index points into the lists. A set of one small keyspace is
// asked about secrets without one, as an index would answer and charge.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/authz/authority_set.hpp"
#include "core/authz/keyspace_index.hpp"

namespace morvik::core::authz {

class IndexedAuthority {
 public:
  explicit IndexedAuthority(AuthoritySet set);
  // The same, to share: a set without lists says only whether it
  // administers, and every such set is one value held once, since rounds of
  // appointments can make most principals administrators holding nothing
  // else.
  static std::shared_ptr<const IndexedAuthority> shared(AuthoritySet set);
  IndexedAuthority(const IndexedAuthority&) = delete;
  IndexedAuthority& operator=(const IndexedAuthority&) = delete;

  const AuthoritySet& set() const { return set_; }
  // Whether the lists hold anything.
  bool holds_lists() const { return !set_.read.empty() || !set_.write.empty() || !set_.manage.empty(); }

  bool can_read(const SecretSelectorV1& secret) const { return can_read(SecretQuestion(secret)); }
  bool can_write(const SecretSelectorV1& secret) const { return can_write(SecretQuestion(secret)); }
  // The same, for a question that other indexes may be asked too.
  bool can_read(const SecretQuestion& secret) const;
  bool can_write(const SecretQuestion& secret) const;
  bool can_create_permission(const GrantPermissionV1& permission) const;

 private:
  // How a question about secrets is answered: of a set of one keyspace
  // small enough to ask alone, of a shape the structural checks accept or
  // not, or by the index.
  enum class Asked : std::uint8_t { Unknown, AloneCanonical, Alone, Indexed };

  // Every keyspace of the three lists, each under its kind.
  const KeyspaceIndex& index() const;
  // The last keyspace of the lists, under its kind.
  KeyspaceIndex::Filed last_filed() const;
  Asked how_asked() const;
  bool any_matching(const SecretQuestion& secret, KeyspaceIndex::Kinds kinds) const;

  AuthoritySet set_;
  // Found at the first question; two threads asking at once find the same.
  mutable std::atomic<Asked> asked_{Asked::Unknown};
  mutable std::once_flag indexed_;
  // Made on the first question: most principals' sets are never asked one,
  // and an index outweighs the set that holds a grant or two.
  mutable std::unique_ptr<KeyspaceIndex> index_;
};

}  // namespace morvik::core::authz
