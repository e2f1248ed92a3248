/*
 * Turns grants into bits of a Kinds mask: bit 0 for read, bit 1 for write, and bits 2 to 9 for
 * manage grants, one bit for each set of classes a grant lists. Each question becomes a mask of
 * every kind able to answer it, so manage kinds count for reading and writing too.
 */
#include "core/authz/authority_kinds.hpp"

#include "core/overloaded.hpp"

namespace morvik::core::authz::authority_kind {
namespace {

constexpr std::uint8_t kManageKinds = 2;
constexpr std::uint8_t kClasses = 8;

// One bit for each variant alternative; a class listed twice ORs in the same bit, so duplicates
// change nothing.
std::uint8_t bit(const KeyspaceGrantClassV1& cls) { return static_cast<std::uint8_t>(1u << cls.index()); }

std::uint8_t classes(const std::vector<KeyspaceGrantClassV1>& listed) {
  std::uint8_t bits = 0;
  for (const auto& cls : listed) bits |= bit(cls);
  return bits;
}

// The manage kinds whose classes include all of `needed`.
Kinds handing_on(std::uint8_t needed) {
  Kinds kinds = 0;
  // Example: needed = 1 (Read) keeps held 1, 3, 5 and 7, which sets bits 3, 5, 7 and 9; needed = 0
  // keeps all eight.
  for (std::uint8_t held = 0; held < kClasses; ++held) {
    if ((held & needed) == needed) kinds |= static_cast<Kinds>(1u << (kManageKinds + held));
  }
  return kinds;
}

}  // namespace

std::uint8_t manage(const std::vector<KeyspaceGrantClassV1>& grantable) {
  return static_cast<std::uint8_t>(kManageKinds + classes(grantable));
}

Kinds reading() { return static_cast<Kinds>((1u << kRead) | writing()); }

// handing_on(0) picks every manage kind, whatever classes it lists.
Kinds writing() { return static_cast<Kinds>((1u << kWrite) | handing_on(0)); }

std::optional<std::pair<const KeyspaceSelectorV1*, Kinds>> granting(const GrantPermissionV1& permission) {
  using Granting = std::optional<std::pair<const KeyspaceSelectorV1*, Kinds>>;
  return std::visit(
      Overloaded{
          [](const grant_permission::Read& p) -> Granting {
            return std::pair{&p.value, handing_on(bit(keyspace_grant_class::Read{}))};
          },
          [](const grant_permission::Write& p) -> Granting {
            return std::pair{&p.value, handing_on(bit(keyspace_grant_class::Write{}))};
          },
          // A holder hands on at most the classes it holds, Manage among them.
          [](const grant_permission::Manage& p) -> Granting {
            const auto needed =
                static_cast<std::uint8_t>(classes(*p.grantable) | bit(keyspace_grant_class::Manage{}));
            return std::pair{&p.keyspace, handing_on(needed)};
          },
          [](const grant_permission::Admin&) -> Granting { return std::nullopt; },
      },
      permission);
}

}  // namespace morvik::core::authz::authority_kind
