/*
 * Checks that stored selectors and permissions have their canonical shape. Secret labels and
 * keyspace label matchers must strictly ascend by key, and `In` value lists must be non-empty and
 * strictly ascending. A tuple prefix may not be empty, and a manage grant needs a non-empty,
 * strictly ascending class list. Each check returns its first finding as an unexpected message,
 * else an empty success; `validate_permission` picks the check by the permission's alternative,
 * and admin has nothing to check.
 */
#include "core/authz/shape.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "core/overloaded.hpp"

namespace morvik::core::authz {
namespace {

std::unexpected<std::string> invalid_structure(std::string message) { return std::unexpected(std::move(message)); }

// Each element strictly greater than the one before: sorted, no repeats.
// Texts compare by their bytes, the shorter first on a common prefix; grant
// classes by their index.
template <class T, class Key = std::identity>
bool strictly_ascending(const std::vector<T>& items, Key key = {}) {
  // A pair counts as out of order unless the first is strictly less, so equal neighbours fail too:
  // keys "a","a" are refused, "a","b" pass. An empty or one-element list has no pairs and passes.
  const auto out_of_order = [&](const T& a, const T& b) { return !(std::invoke(key, a) < std::invoke(key, b)); };
  return std::adjacent_find(items.begin(), items.end(), out_of_order) == items.end();
}

}  // namespace

ShapeCheck validate_secret_selector(const SecretSelectorV1& selector) {
  if (!strictly_ascending(*selector.labels, &SecretLabelV1::key)) {
    return invalid_structure("secret selector labels must be sorted and unique");
  }
  return {};
}

ShapeCheck validate_keyspace_selector(const KeyspaceSelectorV1& keyspace) {
  // An empty prefix admits every path, as `Any` does; refusing it keeps one encoding per meaning.
  if (const auto* prefix = std::get_if<tuple_matcher::Prefix>(&keyspace.tuple); prefix && prefix->value.empty()) {
    return invalid_structure("empty tuple prefix must be encoded as any");
  }
  if (!strictly_ascending(*keyspace.labels, &KeyspaceLabelMatcherV1::key)) {
    return invalid_structure("keyspace selector labels must be sorted and unique");
  }
  for (const KeyspaceLabelMatcherV1& label : *keyspace.labels) {
    const auto* in = std::get_if<label_matcher::In>(&label.matcher);
    if (in == nullptr) continue;
    // Emptiness is tested before order, so an empty list gets this message rather than passing the
    // order check.
    if (in->value->empty()) return invalid_structure("label in matcher must not be empty");
    if (!strictly_ascending(*in->value)) return invalid_structure("label in matcher must be sorted and unique");
  }
  return {};
}

ShapeCheck validate_permission(const GrantPermissionV1& permission) {
  return std::visit(Overloaded{
                        [](const grant_permission::Read& p) { return validate_keyspace_selector(p.value); },
                        [](const grant_permission::Write& p) { return validate_keyspace_selector(p.value); },
                        [](const grant_permission::Manage& p) -> ShapeCheck {
                          // A keyspace finding is returned as it is, before the classes are looked
                          // at.
                          if (auto keyspace = validate_keyspace_selector(p.keyspace); !keyspace) return keyspace;
                          if (p.grantable->empty()) {
                            return invalid_structure("manage grant must grant at least one class");
                          }
                          if (!strictly_ascending(*p.grantable)) {
                            return invalid_structure("manage grant classes must be sorted and unique");
                          }
                          return {};
                        },
                        [](const grant_permission::Admin&) -> ShapeCheck { return {}; },
                    },
                    permission);
}

}  // namespace morvik::core::authz
