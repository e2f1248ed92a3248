/*
 * Maps record bodies to the slots they compete in, and derives from a slot key a short sortable
 * prefix and a readable name. All three dispatch on the RecordKey variant, whose index gives the
 * kind; every alternative but VaultRoot carries one identifier, reached through its cord_fields.
 */
#include "core/record_key.hpp"

#include <type_traits>

#include "core/overloaded.hpp"

namespace morvik::core {

std::uint32_t record_key_prefix(const RecordKey& key) {
  // Nine kinds take the top four bits; the identifier's first 28 bits follow,
  // a shorter identifier padded with zeros, as it orders before any longer.
  const auto kind = static_cast<std::uint32_t>(key.index()) << 28;
  // VaultRoot has no identifier, so its prefix is the kind alone, 0.
  return std::visit(Overloaded{
                        [&](const record_key::VaultRoot&) { return kind; },
                        [&](const auto& slot) {
                          // Each kind but the root's is one identifier.
                          constexpr auto id = std::get<0>(std::decay_t<decltype(slot)>::cord_fields());
                          // The first field pointer from cord_fields reaches the identifier
                          // whatever the key type calls it.
                          return kind | static_cast<std::uint32_t>(hash_prefix((slot.*id).hash) >> 36);
                        },
                    },
                    key);
}

RecordKey record_key_for(const RecordBodyV1& body, const UserId& signer) {
  // Paired kinds share a slot: Group and GroupDeleted both give record_key::Group with the same
  // id, so a deletion and the record it deletes compete by counter.
  return std::visit(
      Overloaded{
          [](const VaultRootRecordV1&) -> RecordKey { return record_key::VaultRoot{}; },
          [&](const EntryPointRecordV1&) -> RecordKey { return record_key::EntryPoint{signer}; },
          [](const UserRecordV1& r) -> RecordKey { return record_key::User{r.user_id}; },
          [](const UserHandleRecordV1& r) -> RecordKey { return record_key::UserHandle{r.handle_id}; },
          [](const GroupRecordV1& r) -> RecordKey { return record_key::Group{r.group_id}; },
          [](const GroupDeletedRecordV1& r) -> RecordKey { return record_key::Group{r.group_id}; },
          [](const GroupMemberRecordV1& r) -> RecordKey { return record_key::GroupMember{r.group_member_id}; },
          [](const GroupMemberDeletedRecordV1& r) -> RecordKey { return record_key::GroupMember{r.group_member_id}; },
          [](const GrantRecordV1& r) -> RecordKey { return record_key::Grant{r.grant_id}; },
          [](const GrantDeletedRecordV1& r) -> RecordKey { return record_key::Grant{r.grant_id}; },
          [](const UserDeletedRecordV1& r) -> RecordKey { return record_key::User{r.user_id}; },
          [](const SecretRecordV1& r) -> RecordKey { return record_key::Secret{r.secret_id}; },
          [](const SecretDeletedRecordV1& r) -> RecordKey { return record_key::Secret{r.secret_id}; },
          [](const VaultHandleRecordV1& r) -> RecordKey { return record_key::VaultHandle{r.handle_id}; },
      },
      body);
}

std::string debug_string(const RecordKey& key) {
  static constexpr const char* kNames[] = {"VaultRoot", "EntryPoint", "User",   "UserHandle", "Group",
                                           "GroupMember", "Grant",    "Secret", "VaultHandle"};
  static constexpr const char* kFields[] = {"",         "user_id",  "user_id",   "handle_id", "group_id",
                                            "group_member_id", "grant_id", "secret_id", "handle_id"};
  static_assert(std::size(kNames) == std::variant_size_v<RecordKey>);
  // kNames and kFields are indexed by variant position; only kNames' size is asserted, so kFields
  // must be kept in step by hand.
  std::string out = kNames[key.index()];
  std::visit(
      [&](const auto& k) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(k)>, record_key::VaultRoot>) {
          // The binding needs exactly one member, which holds for each key but VaultRoot; the
          // identifier's own debug_string overload formats it.
          const auto& [id] = k;
          out += std::string(" { ") + kFields[key.index()] + ": " + debug_string(id) + " }";
        }
      },
      key);
  return out;
}

}  // namespace morvik::core
