/*
 * Answers the questions asked of a validated vault and picks each secret's current record.
 * `attach_verified_records` keeps the secret records whose signer may write them and sorts them so
 * each secret's records sit together in position order. It then folds each run into one
 * `SecretWinner` by last-writer-wins, leaving `secret_winners` ordered by id for `winner_of`'s
 * binary search. `SignerAuthorities` caches the authority look-ups that `secret_writes` repeats
 * for every record.
 */
#include "core/validate/state.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/key_order.hpp"

namespace morvik::core::validate {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stays at the maximum rather than wrapping to 0.
std::uint64_t saturating_next(std::uint64_t counter) { return counter == kMax ? kMax : counter + 1; }

// The selector a secret value or deletion names; null for other kinds.
const SecretSelectorV1* secret_selector(const RecordBodyV1& body) {
  if (const auto* value = std::get_if<SecretRecordV1>(&body)) return &value->selector;
  if (const auto* deletion = std::get_if<SecretDeletedRecordV1>(&body)) return &deletion->selector;
  return nullptr;
}

const SecretId& secret_id_of(const RecordBodyV1& body) {
  if (const auto* value = std::get_if<SecretRecordV1>(&body)) return value->secret_id;
  return std::get<SecretDeletedRecordV1>(body).secret_id;
}

}  // namespace

std::string_view debug_string(SecretAccess access) {
  switch (access) {
    case SecretAccess::ActiveDecryptable: return "ActiveDecryptable";
    case SecretAccess::NotEncryptedForReader: return "NotEncryptedForReader";
    case SecretAccess::Unauthorized: return "Unauthorized";
    case SecretAccess::Missing: return "Missing";
    case SecretAccess::Conflicted: return "Conflicted";
    case SecretAccess::Invalid: return "Invalid";
  }
  // Reached only for a value outside the enumerators.
  return "Invalid";
}

SecretWrites EffectiveState::secret_writes(const std::vector<VerifiedRecord>& list) const {
  SecretWrites writes(list.size(), false);
  SignerAuthorities signers(*this, list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto* selector = secret_selector(*list[i].body());
    // Only secret values and deletions can be writes; every other kind stays false.
    writes[i] = selector != nullptr && signers.of(list[i].signer).can_write(*selector);
  }
  return writes;
}

SignerAuthorities::SignerAuthorities(const EffectiveState& state, std::size_t records)
    : state_(state),
      // Four slots a signer or more, so that few share one; from 2^10 slots,
      // as for any list, up to 2^16: a slot is four words.
      slot_bits_(std::clamp<unsigned>(std::bit_width(std::min(state.users.size(), records)) + 2, 10, 16)),
      slots_(std::size_t{1} << slot_bits_) {}

AuthorityView SignerAuthorities::of(const UserId& signer) {
  Slot& slot = slots_[hash_prefix(signer.hash) >> (64 - slot_bits_)];
  // A slot holds one signer at a time, so a different signer landing on it replaces the cached
  // answer.
  if (!slot.authority || slot.signer != signer) {
    slot.authority = state_.authority_of(signer);
    slot.signer = signer;
  }
  return *slot.authority;
}

void EffectiveState::attach_verified_records(std::vector<VerifiedRecord> verified,
                                             std::optional<std::uint64_t> highest) {
  const auto writes = secret_writes(verified);
  attach_verified_records(std::move(verified), highest, writes);
}

void EffectiveState::attach_verified_records(std::vector<VerifiedRecord> verified,
                                             std::optional<std::uint64_t> highest, const SecretWrites& writes) {
  max_counter = highest;
  records = std::move(verified);
  std::vector<std::pair<SecretId, SecretWinner>> winners;
  // Sized for exactly the records `writes` marks.
  winners.reserve(static_cast<std::size_t>(std::count(writes.begin(), writes.end(), true)));
  // Until the fold, `current` holds the record's key prefix, which orders
  // as the ids of its one kind of key do: whole ids, each behind a pointer
  // into the vault file, are compared only where those prefixes agree.
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!writes[i]) continue;
    // `first` is the record's position and never changes after this; `current` borrows the key
    // prefix only for the ordering.
    winners.emplace_back(secret_id_of(*records[i].body()),
                         SecretWinner{records[i].key_prefix, static_cast<std::uint32_t>(i)});
  }
  // Each secret's records in verification order, so that folding them is
  // taking them one by one in that order.
  merge_sorted_runs(winners.begin(), winners.end(), [](const auto& a, const auto& b) {
    if (a.second.current != b.second.current) return a.second.current < b.second.current;
    const auto order = a.first <=> b.first;
    return order != 0 ? order < 0 : a.second.first < b.second.first;
  });
  // Each run starts with its earliest write, so `current` begins at it and `first` stays the
  // earliest position through the fold.
  for (auto& [id, winner] : winners) winner.current = winner.first;
  if (!winners.empty()) {
    auto kept = winners.begin();
    for (auto next = std::next(kept); next != winners.end(); ++next) {
      if (next->first != kept->first) {
        // A new secret id: advance `kept` and move the entry down, compacting in place.
        if (++kept != next) *kept = std::move(*next);
      } else if (merge::compare_lww(records[next->second.current], records[kept->second.current]) > 0) {
        kept->second.current = next->second.current;
      }
    }
    // Drops the moved-from tail beyond the last kept entry.
    winners.erase(std::next(kept), winners.end());
  }
  winners.shrink_to_fit();
  secret_winners = std::move(winners);
}

AuthorityView EffectiveState::authority_of(const UserId& user_id) const { return authorities.of(user_id); }

authz::AuthoritySet EffectiveState::authority_for_user(const UserId& user_id) const {
  return authorities.materialize(principal_ref::User{user_id});
}

std::uint64_t EffectiveState::rollback_counter_floor() const {
  std::uint64_t floor = 0;
  // For example, remembered counters 7 and 12 give 13; no remembered counter gives 0.
  for (const auto& [key, report] : conflicts) {
    if (report.remembered) floor = std::max(floor, saturating_next(*report.remembered));
  }
  return floor;
}

std::set<HashValue> EffectiveState::verified_record_hashes() const {
  std::set<HashValue> hashes;
  // Records sharing a hash appear once.
  for (const auto& record : records) hashes.insert(record.hash);
  return hashes;
}

std::vector<ActiveSecretV1> EffectiveState::secret_records() const {
  std::vector<SecretWinner> kept;
  for (const auto& [id, winner] : secret_winners) {
    // A secret is skipped when its current record's key is conflicted.
    if (!conflicts.contains(records[winner.current].key)) kept.push_back(winner);
  }
  // Ordering by `first` puts secrets in the order of each one's first writable record rather than
  // by id.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ActiveSecretV1> out;
  for (const auto& winner : kept) {
    // Secrets whose current record is a deletion yield nothing here.
    if (auto active = active_secret(&records[winner.current])) out.push_back(std::move(*active));
  }
  return out;
}

std::vector<UserId> EffectiveState::current_reader_entries(const SecretSelectorV1& selector) const {
  // From the grants that cover the selector to their holders' members,
  // rather than asking every user.
  auto readers = authorities.readers(selector);
  // Readers that are not live users are dropped.
  std::erase_if(readers, [&](const UserId& user_id) { return !users.contains(user_id); });
  return readers;
}

bool EffectiveState::secret_record_is_current(const HashValue& hash) const {
  // A linear scan over every record, by hash.
  auto found = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.hash == hash; });
  if (found == records.end() || !secret_selector(*found->body())) return false;
  const auto& id = secret_id_of(*found->body());
  // A conflicted secret is never current, even when the record is its winner.
  if (conflicts.contains(RecordKey(record_key::Secret{id}))) return false;
  const auto* winner = winner_of(id);
  return winner != nullptr && records[winner->current].hash == hash;
}

const VerifiedRecord* EffectiveState::latest_authorized_secret_record(const SecretId& secret_id) const {
  const auto* winner = winner_of(secret_id);
  return winner == nullptr ? nullptr : &records[winner->current];
}

const SecretWinner* EffectiveState::winner_of(const SecretId& secret_id) const {
  // Correct only because `secret_winners` is ordered by secret id with each id once, as
  // `attach_verified_records` leaves it.
  auto at = std::lower_bound(secret_winners.begin(), secret_winners.end(), secret_id,
                             [](const auto& entry, const SecretId& id) { return entry.first < id; });
  return at != secret_winners.end() && at->first == secret_id ? &at->second : nullptr;
}

const VerifiedRecord* EffectiveState::live_value(const SecretId& secret_id) const {
  const auto* current = latest_authorized_secret_record(secret_id);
  // A deletion as the current record counts as no live value.
  return current && std::holds_alternative<SecretRecordV1>(*current->body()) ? current : nullptr;
}

std::optional<ActiveSecretV1> EffectiveState::active_secret(const VerifiedRecord* live) {
  if (!live) return std::nullopt;
  const auto* secret = std::get_if<SecretRecordV1>(live->body());
  if (!secret) return std::nullopt;
  return ActiveSecretV1{*live->record, *secret};
}

SecretReadAccess EffectiveState::classify(const SecretId& secret_id, const UserId& user_id) const {
  // The checks run in a fixed order and the first that fails decides the answer: conflict, then a
  // live value, then read authority over the selector, then duplicate readers, then the user being
  // live, then a recipient slot naming the user.
  if (conflicts.contains(RecordKey(record_key::Secret{secret_id}))) return {SecretAccess::Conflicted};
  const auto* live = live_value(secret_id);
  if (!live) return {SecretAccess::Missing};
  const auto& secret = std::get<SecretRecordV1>(*live->body());
  if (!authority_of(user_id).can_read(secret.selector)) return {SecretAccess::Unauthorized};
  // A payload with a duplicate reader is Invalid for every user who may read the selector, whether
  // or not the user is live.
  if (secret.payload.recipient_slots.has_duplicate_reader()) return {SecretAccess::Invalid};
  if (!users.contains(user_id)) return {SecretAccess::Unauthorized};
  const bool sealed_to_user =
      std::ranges::any_of(secret.payload.recipient_slots, [&](const auto& slot) { return slot.names(user_id); });
  if (!sealed_to_user) return {SecretAccess::NotEncryptedForReader};
  return {SecretAccess::ActiveDecryptable, live};
}

std::uint64_t next_counter(const EffectiveState& state) {
  // For example a highest counter of 5 gives 6; with none admitted the next counter is 0.
  return state.max_counter ? saturating_next(*state.max_counter) : 0;
}

}  // namespace morvik::core::validate
