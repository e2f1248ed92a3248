#include "core/authz/indexed_authority.hpp"

#include "core/authz/authority_kinds.hpp"

namespace morvik::core::authz {
namespace {

constexpr auto kAnything = [](std::uint32_t) { return true; };

}  // namespace

IndexedAuthority::IndexedAuthority(AuthoritySet set) : set_(std::move(set)) {}

std::shared_ptr<const IndexedAuthority> IndexedAuthority::shared(AuthoritySet set) {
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
  std::call_once(indexed_, [this] {
    std::vector<KeyspaceIndex::Filed> filed;
    filed.reserve(set_.read.size() + set_.write.size() + set_.manage.size());
    for (const auto& keyspace : set_.read) filed.push_back({&*keyspace, authority_kind::kRead});
    for (const auto& keyspace : set_.write) filed.push_back({&*keyspace, authority_kind::kWrite});
    for (const auto& grant : set_.manage) filed.push_back({&grant->keyspace, authority_kind::manage(*grant->grantable)});
    index_ = std::make_unique<KeyspaceIndex>(std::move(filed));
  });
  return *index_;
}

bool IndexedAuthority::can_read(const SecretQuestion& secret) const {
  return set_.admin || (holds_lists() && index().any_matching(secret, authority_kind::reading(), kAnything));
}

bool IndexedAuthority::can_write(const SecretQuestion& secret) const {
  return set_.admin || (holds_lists() && index().any_matching(secret, authority_kind::writing(), kAnything));
}

bool IndexedAuthority::can_create_permission(const GrantPermissionV1& permission) const {
  if (set_.admin) return true;
  const auto granting = authority_kind::granting(permission);
  return granting && holds_lists() && index().any_subsuming(*granting->first, granting->second, kAnything);
}

}  // namespace morvik::core::authz
