#pragma once

// The units validation works on once a record has passed the root,
// structure, signer and signature checks.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/hash_value.hpp"
#include "core/ids.hpp"
#include "core/record_key.hpp"
#include "core/records.hpp"

namespace morvik::core {

// The trusted root record chosen by validation.
struct SelectedRoot {
  UserId user_id;
  cord::CompactBytes encryption_public_key;
  cord::CompactBytes signing_public_key;
  // Key hash of the signing key: the ratchet's trusted root.
  HashValue key_hash;

  bool operator==(const SelectedRoot&) const = default;
};

// One record that passed every check. The envelope is held once and shared
// by the state, its winners and its conflict reports.
struct VerifiedRecord {
  std::shared_ptr<const VaultRecordV1> record;
  RecordKey key;
  HashValue hash;
  // The user the envelope's signing key is assigned to.
  UserId signer;
  // record_key_prefix(key), taken once while the key is at hand: every sort
  // by key of the run reads it instead of the identifier behind its pointer.
  std::uint32_t key_prefix = 0;

  // Its body, known to every record that passed the checks: read in the
  // envelope rather than pointed at from each of a vault's records.
  const RecordBodyV1* body() const { return record->body.known(); }

  // Shares a record whose body is known.
  static VerifiedRecord shared(std::shared_ptr<const VaultRecordV1> record, RecordKey key, HashValue hash,
                               UserId signer) {
    const std::uint32_t prefix = record_key_prefix(key);
    return VerifiedRecord{std::move(record), std::move(key), std::move(hash), std::move(signer), prefix};
  }
  // Takes a copy of a record whose body is known.
  static VerifiedRecord of(const VaultRecordV1& record, RecordKey key, HashValue hash, UserId signer) {
    return shared(std::make_shared<const VaultRecordV1>(record), std::move(key), std::move(hash), std::move(signer));
  }

  // The body's Lamport counter; the root, which has none, counts as 0.
  std::uint64_t counter() const { return body_counter(*body()).value_or(0); }
};

// Per record of a list, whether it is a secret value or deletion whose
// signer may write its selector: asked once of a state, and read by every
// step that needs the answer.
using SecretWrites = std::vector<bool>;

// Keys whose remembered counter is above what the vault now admits, mapped
// to the remembered counter. Every record of such a key is set aside.
using RollbackFloors = std::map<RecordKey, std::uint64_t>;

}  // namespace morvik::core
