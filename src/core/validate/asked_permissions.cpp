/*
 * Files each asker by the keyspace its permission grants in. With none it goes to `administered_`,
 * with an Any path to `anywhere_`, and otherwise to `by_path_`, holding a pointer into
 * `*permission`. `sort` orders `by_path_` lazily, just before a look-up.
 */
#include "core/validate/asked_permissions.hpp"

#include "core/authz/authority_kinds.hpp"

namespace morvik::core::validate {

void AskedPermissions::add(std::uint32_t asker, const GrantPermissionV1* permission) {
  const auto granting = permission ? authz::authority_kind::granting(*permission) : std::nullopt;
  const KeyspaceSelectorV1* keyspace = granting ? granting->first : nullptr;
  // An appointment only an administrator makes.
  if (!keyspace) {
    administered_.push_back({asker, nullptr, nullptr});
    return;
  }
  if (std::holds_alternative<tuple_matcher::Any>(keyspace->tuple)) {
    anywhere_.push_back({asker, permission, nullptr});
    return;
  }
  const auto* exact = std::get_if<tuple_matcher::Exact>(&keyspace->tuple);
  by_path_.push_back({asker, permission, exact ? &exact->value : &std::get<tuple_matcher::Prefix>(keyspace->tuple).value});
  sorted_ = false;
}

void AskedPermissions::sort() const {
  if (sorted_) return;
  // A stable sort keeps askers of equal paths in the order they were added.
  std::stable_sort(by_path_.begin(), by_path_.end(), [](const Asked& a, const Asked& b) { return *a.path < *b.path; });
  sorted_ = true;
}

}  // namespace morvik::core::validate
