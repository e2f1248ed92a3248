#pragma once

// What the records and deletions one principal signed ask of its
// authority, filed so that a change in that authority finds the askers
// whose answer it can change. An asker asks whether its signer administers
// the vault, or whether it may make a grant of some permission; a manage
// grant answers the second within its keyspace only, so one gained or lost
// reaches only the askers whose permission lies within that keyspace.
// Keyspaces are filed in the order of their paths, those within one path
// lying together: finding them takes a search and no hash a writer could
// aim at.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/authz/authority_set.hpp"

namespace morvik::core::validate {

class AskedPermissions {
 public:
  // `asker` asks whether the signer may make a grant carrying `permission`;
  // with none, only whether it administers the vault.
  void add(std::uint32_t asker, const GrantPermissionV1* permission);

  // Calls `visit(asker)` for each asker of a permission that `grant` lets
  // its holder make; answers how many askers it weighed.
  template <class Visit>
  std::size_t allowed_by(const ManageKeyspaceGrantV1& grant, Visit visit) const {
    std::size_t weighed = 0;
    auto weigh = [&](const Asked& asked) {
      ++weighed;
      if (authz::manage_grant_allows(grant, *asked.permission)) visit(asked.asker);
    };
    if (std::holds_alternative<tuple_matcher::Any>(grant.keyspace.tuple)) {
      for (const std::vector<Asked>* list : {&anywhere_, &as_const(by_path_)}) {
        std::for_each(list->begin(), list->end(), weigh);
      }
      return weighed;
    }
    sort();
    const auto* exact = std::get_if<tuple_matcher::Exact>(&grant.keyspace.tuple);
    const auto& path = exact ? exact->value : std::get<tuple_matcher::Prefix>(grant.keyspace.tuple).value;
    auto at = std::lower_bound(by_path_.begin(), by_path_.end(), path,
                               [](const Asked& asked, const Path& p) { return *asked.path < p; });
    // Exact: the keyspaces of that very path; prefix: every path it begins.
    for (; at != by_path_.end() && begins_with(*at->path, path); ++at) {
      if (exact && *at->path != path) break;
      weigh(*at);
    }
    return weighed;
  }

 private:
  using Path = std::vector<cord::CompactText>;
  struct Asked {
    std::uint32_t asker;
    const GrantPermissionV1* permission;
    const Path* path;
  };

  static const std::vector<Asked>& as_const(const std::vector<Asked>& list) { return list; }
  static bool begins_with(const Path& path, const Path& start) {
    return path.size() >= start.size() && std::equal(start.begin(), start.end(), path.begin());
  }
  void sort() const;

  std::vector<Asked> administered_;
  std::vector<Asked> anywhere_;
  mutable std::vector<Asked> by_path_;
  mutable bool sorted_ = true;
};

}  // namespace morvik::core::validate
