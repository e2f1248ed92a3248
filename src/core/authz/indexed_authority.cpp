/*
 * Wraps an AuthoritySet and answers its questions with masks of kinds. An admin set answers yes at
 * once, and a set without lists answers no. A set of exactly one keyspace that KeyspaceIndex
 * accepts alone is asked directly; any other set builds a KeyspaceIndex once, over pointers into
 * the set's lists. How a set is asked is worked out at the first question about a secret, then
 * cached.
 */
#include "core/authz/indexed_authority.hpp"

#include "core/authz/authority_kinds.hpp"
#include "core/authz/shape.hpp"

namespace morvik::core::authz {
namespace {

// Every index entry qualifies, since a single authority has no holders to filter by.
constexpr auto kAnything = [](std::uint32_t) { return true; };

// Calls `each` with every keyspace of the three lists, each under its kind.
template <class Each>
void each_filed(const AuthoritySet& set, Each each) {
  for (const auto& keyspace : set.read) each(KeyspaceIndex::Filed{&*keyspace, authority_kind::kRead});
  for (const auto& keyspace : set.write) each(KeyspaceIndex::Filed{&*keyspace, authority_kind::kWrite});
  for (const auto& grant : set.manage) {
    each(KeyspaceIndex::Filed{&grant->keyspace, authority_kind::manage(*grant->grantable)});
  }
}

}  // namespace

IndexedAuthority::IndexedAuthority(AuthoritySet set) : set_(std::move(set)) {}

std::shared_ptr<const IndexedAuthority> IndexedAuthority::shared(AuthoritySet set) {
  // Sets without lists share two process-wide instances, one for each value of admin, so each call
  // returns the same pointer for the same flag.
  if (set.read.empty() && set.write.empty() && set.manage.empty()) {
    static const auto administering = [] {
      AuthoritySet admin;
      admin.admin = true;
      return std::make_shared<const IndexedAuthority>(std::move(admin));
    }();
    static const auto holding_nothing = std::make_shared<const IndexedAuthority>(AuthoritySet{});
    return set.admin ? administering : holding_nothing;
  }
  return std::make_shared<const IndexedAuthority>(std::move(set));
}

const KeyspaceIndex& IndexedAuthority::index() const {
  // call_once makes concurrent first questions build the index only once; the other callers wait,
  // then read it.
  std::call_once(indexed_, [this] {
    std::vector<KeyspaceIndex::Filed> filed;
    filed.reserve(set_.read.size() + set_.write.size() + set_.manage.size());
    each_filed(set_, [&](const KeyspaceIndex::Filed& keyspace) { filed.push_back(keyspace); });
    index_ = std::make_unique<KeyspaceIndex>(std::move(filed));
  });
  return *index_;
}

KeyspaceIndex::Filed IndexedAuthority::last_filed() const {
  KeyspaceIndex::Filed last;
  // Each step overwrites the last, so the result is the last manage grant if there is one, else
  // the last write, else the last read. how_asked calls it only when there is exactly one entry.
  each_filed(set_, [&](const KeyspaceIndex::Filed& keyspace) { last = keyspace; });
  return last;
}

IndexedAuthority::Asked IndexedAuthority::how_asked() const {
  if (set_.read.size() + set_.write.size() + set_.manage.size() != 1) return Asked::Indexed;
  const KeyspaceSelectorV1& keyspace = *last_filed().keyspace;
  if (!KeyspaceIndex::asked_alone(keyspace)) return Asked::Indexed;
  // validate_keyspace_selector decides whether the lone keyspace is asked about as canonical or
  // not.
  return validate_keyspace_selector(keyspace) ? Asked::AloneCanonical : Asked::Alone;
}

bool IndexedAuthority::any_matching(const SecretQuestion& secret, KeyspaceIndex::Kinds kinds) const {
  // Relaxed loads and stores are enough here: how_asked gives the same answer on every thread, so
  // a race only repeats the work.
  Asked asked = asked_.load(std::memory_order_relaxed);
  if (asked == Asked::Unknown) {
    asked = how_asked();
    asked_.store(asked, std::memory_order_relaxed);
  }
  if (asked == Asked::Indexed) return index().any_matching(secret, kinds, kAnything);
  return KeyspaceIndex::any_matching_alone(last_filed(), asked == Asked::AloneCanonical, secret, kinds, kAnything);
}

bool IndexedAuthority::can_read(const SecretQuestion& secret) const {
  // holds_lists is tested first, so a set without lists never builds an index.
  return set_.admin || (holds_lists() && any_matching(secret, authority_kind::reading()));
}

bool IndexedAuthority::can_write(const SecretQuestion& secret) const {
  return set_.admin || (holds_lists() && any_matching(secret, authority_kind::writing()));
}

bool IndexedAuthority::can_create_permission(const GrantPermissionV1& permission) const {
  if (set_.admin) return true;
  const auto granting = authority_kind::granting(permission);
  // An Admin permission gives nullopt and is refused. Creation always goes through the index,
  // never through the lone-keyspace path.
  return granting && holds_lists() && index().any_subsuming(*granting->first, granting->second, kAnything);
}

}  // namespace morvik::core::authz
