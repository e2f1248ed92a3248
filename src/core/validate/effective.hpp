#pragma once

// What the authority rounds work on and what they leave for those who
// follow them: the verified records sorted by the step that reads them, the
// authority a computation starts from, and a trace of the rounds.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/flat_lists.hpp"
#include "core/validate/selection_rules.hpp"

namespace morvik::core::validate {

// The authority fixpoint gives up after this many rounds.
inline constexpr int kMaxAuthorityRounds = 64;

// The verified records outside the rollback floors, sorted by the step that
// reads them, so that each round walks only the records it can use. Built
// once per set of floors; borrows `records`.
struct EffectiveInputs {
  EffectiveInputs(const std::vector<VerifiedRecord>& records, const RollbackFloors& floors);
  // The keys view a list of the inputs' own.
  EffectiveInputs(const EffectiveInputs&) = delete;
  EffectiveInputs& operator=(const EffectiveInputs&) = delete;

  // Whether records of this kind are among the inputs: floors that set
  // aside none of them leave the inputs as they are without floors.
  static bool gathers(const RecordBodyV1& body);

  const std::vector<VerifiedRecord>& records;
  // Parts of the keys' records below, in key order.
  std::span<const VerifiedRecord* const> users;    // User, UserDeleted
  std::span<const VerifiedRecord* const> groups;   // Group, GroupDeleted
  std::span<const VerifiedRecord* const> members;  // GroupMember, GroupMemberDeleted
  std::span<const VerifiedRecord* const> grants;   // Grant, GrantDeleted
  // In record order.
  std::vector<const VerifiedRecord*> user_handles;  // UserHandle
  std::vector<const VerifiedRecord*> vault_handles; // VaultHandle
  std::vector<const VerifiedRecord*> entry_points;  // EntryPoint
  // Users with an entry point outside the floors.
  std::set<UserId> entry_point_users;

  // The keys of users and groups, then those of memberships and grants,
  // each part in key order, each key with its records in record order,
  // the records of one key after another in one list.
  struct KeyRecords {
    std::span<const VerifiedRecord* const> records;

    // Read from its first record: a vault holds about as many keys as
    // records, so a key holds no more than where its records are.
    const RecordKey& key() const { return records.front()->key; }
  };
  class Keys {
   public:
    Keys() = default;
    explicit Keys(FlatLists<const VerifiedRecord*> records) : records_(std::move(records)) {}

    std::size_t size() const { return records_.size(); }
    KeyRecords operator[](std::size_t key) const { return {records_[key]}; }
    // The position of the first of the first `end` keys, which are in key
    // order, that `wanted` is not after; `end` when there is none.
    std::size_t lower_bound(std::size_t end, const RecordKey& wanted) const;
    // Every key's records, one key after another.
    std::span<const VerifiedRecord* const> records() const { return records_.values(); }

   private:
    // A key is where its records start: four bytes, not a span's sixteen.
    FlatLists<const VerifiedRecord*> records_;
  };
  Keys keys;
  // Where the membership and grant keys start: those before read only the
  // previous round's authority.
  std::size_t liveness_readers_start = 0;
  // The position among `keys` of the key of one of `records`; none for a
  // record outside them (one under a floor, or of another kind).
  std::optional<std::uint32_t> key_of(const VerifiedRecord& record) const;
  // How many records of the kinds the keys gather the vault holds, those
  // set aside by floors included: the work limits are measured by it, so
  // that what a vault may cost does not depend on what a reader remembers
  // of it.
  std::size_t records_of_key_kinds() const { return records_of_key_kinds_; }
  // For a membership or grant record among the keys, the positions among
  // `keys` of the keys of the users and groups whose liveness its chance
  // reads: its group and member, or its grantee and kNoKey; kNoKey for a
  // principal without a key. Found once, so that a round reads a named
  // principal's liveness from its key's outcome without looking it up.
  static constexpr std::uint32_t kNoKey = UINT32_MAX;
  std::array<std::uint32_t, 2> named_keys(const VerifiedRecord& record) const {
    return named_keys_[static_cast<std::size_t>(&record - records.data())];
  }
  // Owners in order, and beside each, in one flat table, the keys noted
  // for it: a vault names about as many principals as it holds records.
  // Those who read them by principal hold an owner's place (kNoOwner for
  // none) rather than a span, four bytes rather than sixteen.
  static constexpr std::uint32_t kNoOwner = UINT32_MAX;
  template <class Owner>
  struct KeysOf {
    std::vector<Owner> owners;
    FlatLists<std::uint32_t> keys;

    std::span<const std::uint32_t> of(std::uint32_t place) const {
      if (place == kNoOwner) return {};
      return keys[place];
    }
  };
  // Per signer, in identifier order, the keys with a record whose chance
  // reads its authority; and whether a user signs any such record.
  KeysOf<UserId> keys_signed_by;
  bool signs_any(const UserId& user) const;
  // Per user or group, in principal order, the keys with a record whose
  // chance reads whether it is live.
  KeysOf<PrincipalRefV1> keys_reading_liveness;

 private:
  // The steps of building: each record to the step that reads it, the
  // keys' records returned; the keys, and who reads what of them; the keys
  // each membership and grant names.
  std::vector<const VerifiedRecord*> sort_by_step(const RollbackFloors& floors);
  void gather_keys(std::vector<const VerifiedRecord*> by_key);
  void name_keys();

  // Per record, by its position in `records`, its key's position, and the
  // keys of the principals it names.
  std::vector<std::uint32_t> key_of_record_;
  std::vector<std::array<std::uint32_t, 2>> named_keys_;
  std::size_t records_of_key_kinds_ = 0;
};

// The authority map a computation starts from: the root user, with the root
// authority, alone.
AuthorityMap root_authorities(const UserId& root_user_id);

// Of the work a resolution counts, resolving one record of a key: its
// signer's authority, the users and groups it names and its outcome are
// each looked up, so it weighs as much as four of the lookups counted one
// by one (a principal compared, a group reached, a grant weighed).
inline constexpr std::uint64_t kResolvedRecordWork = 4;

// What the rounds did, for a caller that follows them further: each key's
// outcomes through them, in the order of `EffectiveInputs::keys`, and the
// work they took, summed over the rounds, and of it what any vault's
// rounds take: the first round, which resolves every key, and each key's
// first resolution after it.
struct RoundsTrace {
  std::vector<KeyHistory> histories;
  std::uint64_t work = 0;
  std::uint64_t baseline_work = 0;
};

}  // namespace morvik::core::validate
