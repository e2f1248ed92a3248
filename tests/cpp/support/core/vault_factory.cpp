/*
 * Builds every test fixture value from fixed seeds and the shared kCrypto: identities, derived
 * identifiers, placeholder payloads, one body per record kind, signed envelopes, and copies broken
 * in a single bit. Derivations and signing go through expect_ok, which turns any failure into a
 * thrown logic_error, so every body returned already carries the identifier that validation would
 * derive. TestVault starts its store with a root record signed by the root, then enters each added
 * user through enter, which adds the user's entry point and the root-signed user record at one
 * counter.
 */
#include "support/core/vault_factory.hpp"

#include <stdexcept>

#include "core/domain_hash.hpp"
#include "crypto/hazmat.hpp"

namespace morvik::testing {
namespace {

// Derivations of well-formed test values cannot fail; a failure is a broken
// fixture, not a test outcome.
template <class T, class E>
T expect_ok(std::expected<T, E> result) {
  // The error type must provide message(), whose text is appended to the thrown logic_error; on
  // success the value is moved out of the expected.
  if (!result) throw std::logic_error("test fixture: " + result.error().message());
  return std::move(*result);
}

cord::Bytes filled(std::size_t size, std::uint8_t byte) { return cord::Bytes(size, byte); }

}  // namespace

crypto::Identity identity(std::uint8_t seed) {
  return expect_ok(crypto::Identity::from_master_seed(kCrypto, filled(32, seed)));
}

crypto::Identity numbered_identity(std::uint32_t n) {
  // Not 32 equal bytes, so never the identity of a seed byte.
  cord::Bytes seed = filled(32, 0x6D);
  seed[0] = 0x4E;
  // Writes n little-endian into bytes 1 to 4: n = 258 puts 0x02, 0x01, 0x00, 0x00 there, so
  // distinct n always give distinct seeds.
  for (int i = 0; i < 4; ++i) seed[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return expect_ok(crypto::Identity::from_master_seed(kCrypto, seed));
}

core::IdSeed id_seed(std::uint8_t n) { return core::IdSeed{filled(32, n)}; }

core::GroupId group_id_of(const core::IdSeed& seed) {
  return expect_ok(core::hash_encoding<core::GroupId>(kCrypto, core::kGroupIdLabel, seed));
}

core::GrantId grant_id_of(const core::IdSeed& seed) {
  return expect_ok(core::hash_encoding<core::GrantId>(kCrypto, core::kGrantIdLabel, seed));
}

core::PrincipalRefV1 user_ref(const crypto::Identity& user) { return core::principal_ref::User{user.user_id}; }

core::PrincipalRefV1 group_ref(const core::IdSeed& seed) { return core::principal_ref::Group{group_id_of(seed)}; }

core::HashValue key_hash_of(const crypto::Identity& signer) {
  return expect_ok(core::key_hash(kCrypto, signer.signing_public_key));
}

core::SealedPayloadV1 payload_for(const std::vector<core::UserId>& readers) {
  std::vector<core::RecipientSlotV1> slots;
  for (const core::UserId& reader : readers) {
    // Every slot gets the same filler bytes, 32 and 48 long, so slots differ only by reader.
    slots.push_back(core::RecipientSlotV1{reader, filled(32, 0xE4), filled(48, 0x3A)});
  }
  return core::SealedPayloadV1{filled(12, 0x4E), filled(32, 0xC7), core::RecipientSlots(slots)};
}

std::vector<core::RecipientSlotV1> slots_of(const core::SealedPayloadV1& payload) {
  std::vector<core::RecipientSlotV1> slots;
  for (const core::RecipientSlotView& slot : payload.recipient_slots) {
    // Each view becomes an owned RecipientSlotV1, with the raw reader bytes wrapped back into a
    // HashValue and then a UserId.
    slots.push_back({core::UserId{core::HashValue{slot.reader}}, slot.encapsulated_key, slot.wrapped_key});
  }
  return slots;
}

core::RecordBodyV1 vault_root_body(const crypto::Identity& root) {
  return core::VaultRootRecordV1{root.user_id, root.encryption_public_key};
}

core::RecordBodyV1 entry_point_body(const core::UserId& root_user_id, const crypto::Identity& user,
                                    std::uint64_t counter) {
  return core::EntryPointRecordV1{root_user_id, user.encryption_public_key, counter};
}

core::RecordBodyV1 user_body(const crypto::Identity& user, std::uint64_t counter) {
  return core::UserRecordV1{user.user_id, user.signing_public_key, user.encryption_public_key, counter};
}

core::RecordBodyV1 user_handle_body(const std::string& handle, const core::UserId& user, std::uint64_t counter) {
  // The handle identifier is derived from the handle text alone, so two bodies with the same
  // handle share it.
  return core::UserHandleRecordV1{expect_ok(core::derive_user_handle_id(kCrypto, handle)), handle, user, counter};
}

core::RecordBodyV1 group_body(const core::IdSeed& seed, const std::string& handle, std::uint64_t counter) {
  return core::GroupRecordV1{group_id_of(seed), seed, handle, counter};
}

core::RecordBodyV1 group_deleted_body(const core::GroupId& group, std::uint64_t counter) {
  return core::GroupDeletedRecordV1{group, counter};
}

core::RecordBodyV1 group_member_body(const core::GroupId& group, const core::PrincipalRefV1& member,
                                     std::uint64_t counter) {
  // Uses the same derivation from group and member as group_member_deleted_body, so a deletion
  // built from the same pair targets this membership.
  return core::GroupMemberRecordV1{expect_ok(core::derive_group_member_id(kCrypto, group, member)), group, member,
                                   counter};
}

core::RecordBodyV1 group_member_deleted_body(const core::GroupId& group, const core::PrincipalRefV1& member,
                                             std::uint64_t counter) {
  return core::GroupMemberDeletedRecordV1{expect_ok(core::derive_group_member_id(kCrypto, group, member)), group,
                                          member, counter};
}

core::RecordBodyV1 grant_body(const core::IdSeed& seed, const core::PrincipalRefV1& grantee,
                              const core::GrantPermissionV1& permission, std::uint64_t counter) {
  return core::GrantRecordV1{grant_id_of(seed), seed, grantee, permission, counter};
}

core::RecordBodyV1 grant_deleted_body(const core::GrantId& grant, const core::GrantPermissionV1& permission,
                                      std::uint64_t counter) {
  return core::GrantDeletedRecordV1{grant, permission, counter};
}

core::RecordBodyV1 user_deleted_body(const core::UserId& user, std::uint64_t counter) {
  // The optional field between user and counter is always left empty here.
  return core::UserDeletedRecordV1{user, std::nullopt, counter};
}

core::RecordBodyV1 secret_body(const core::SecretSelectorV1& selector, const core::SealedPayloadV1& payload,
                               std::uint64_t counter) {
  // Derived from the selector in the same way as in secret_deleted_body, so a deletion built from
  // an equal selector names the same secret.
  return core::SecretRecordV1{expect_ok(core::derive_secret_id(kCrypto, selector)), selector, payload, counter};
}

core::RecordBodyV1 secret_deleted_body(const core::SecretSelectorV1& selector, std::uint64_t counter) {
  return core::SecretDeletedRecordV1{expect_ok(core::derive_secret_id(kCrypto, selector)), selector, counter};
}

core::RecordBodyV1 vault_handle_body(const std::string& handle, std::uint64_t counter) {
  return core::VaultHandleRecordV1{expect_ok(core::derive_vault_handle_id(kCrypto, handle)), handle, counter};
}

cord::Evolving<core::RecordBodyV1> unknown_kind_body() { return cord::UnknownPayload{cord::Bytes{0, 0, 0, 14}}; }

core::VaultRecordV1 sign(const crypto::Identity& signer, cord::Evolving<core::RecordBodyV1> body) {
  return expect_ok(core::hazmat::signed_payload(kCrypto, signer, std::move(body)));
}

core::VaultRecordV1 with_flipped_signature(core::VaultRecordV1 record) {
  cord::Bytes signature(record.signature);
  // at() throws std::out_of_range on an empty signature; otherwise the lowest bit of the first
  // byte flips, leaving a signature that differs in exactly one bit.
  signature.at(0) ^= 0x01;
  record.signature = signature;
  return record;
}

core::RecordBodyV1 with_wrong_identifier(core::RecordBodyV1 body) {
  std::visit(
      [](auto& kind) {
        // Takes the first member pointer listed by cord_fields for whichever kind the body holds;
        // every alternative's first field must have hash.bytes, or this visit does not compile.
        auto& id = kind.*std::get<0>(std::decay_t<decltype(kind)>::cord_fields());
        cord::Bytes bytes(id.hash.bytes);
        bytes[0] ^= 0x01;
        id.hash.bytes = bytes;
      },
      body);
  return body;
}

// root_ is initialised before the body runs, so the root record is signed by the identity just
// stored.
TestVault::TestVault(std::uint8_t root_seed) : root_(identity(root_seed)) { add(root_, vault_root_body(root_)); }

const crypto::Identity& TestVault::add_user(std::uint8_t seed, std::uint64_t counter) {
  // emplace keeps an identity already stored under this seed, and the returned reference points
  // into a std::map node, which stays valid as more users are added.
  return enter(users_.emplace(seed, identity(seed)).first->second, counter);
}

const crypto::Identity& TestVault::add_numbered_user(std::uint32_t n, std::uint64_t counter) {
  return enter(numbered_users_.emplace(n, numbered_identity(n)).first->second, counter);
}

// Both records take the same counter: the entry point is signed by the user and names the root's
// user id, and the user record is signed by the root.
const crypto::Identity& TestVault::enter(const crypto::Identity& user, std::uint64_t counter) {
  add(user, entry_point_body(root_user_id(), user, counter));
  add(root_, user_body(user, counter));
  return user;
}

}  // namespace morvik::testing
