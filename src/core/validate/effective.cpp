#include "core/validate/effective.hpp"

#include <algorithm>
#include <functional>
#include <ranges>
#include <unordered_map>

#include "core/floored_keys.hpp"
#include "core/merge/entry_point_users.hpp"
#include "core/validate/identifier_hash.hpp"
#include "core/validate/principal_order.hpp"

namespace morvik::core::validate {
namespace {

template <class V, class T, std::size_t I = 0>
constexpr std::size_t variant_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>) {
    return I;
  } else {
    return variant_index<V, T, I + 1>();
  }
}

bool reads_authority(const RecordBodyV1& body) {
  return !std::holds_alternative<UserDeletedRecordV1>(body) && !std::holds_alternative<GroupDeletedRecordV1>(body) &&
         !std::holds_alternative<GrantDeletedRecordV1>(body);
}

// The list a record of this kind goes to, as its place among the keys'
// records, the user handles, the vault handles and the entry points; none
// for another kind.
std::optional<std::size_t> list_of(const RecordBodyV1& body) {
  switch (body.index()) {
    case variant_index<RecordBodyV1, UserRecordV1>():
    case variant_index<RecordBodyV1, UserDeletedRecordV1>():
    case variant_index<RecordBodyV1, GroupRecordV1>():
    case variant_index<RecordBodyV1, GroupDeletedRecordV1>():
    case variant_index<RecordBodyV1, GroupMemberRecordV1>():
    case variant_index<RecordBodyV1, GroupMemberDeletedRecordV1>():
    case variant_index<RecordBodyV1, GrantRecordV1>():
    case variant_index<RecordBodyV1, GrantDeletedRecordV1>(): return 0;
    case variant_index<RecordBodyV1, UserHandleRecordV1>(): return 1;
    case variant_index<RecordBodyV1, VaultHandleRecordV1>(): return 2;
    case variant_index<RecordBodyV1, EntryPointRecordV1>(): return 3;
    default: return std::nullopt;
  }
}

// Records by the kind of their keys.
struct KindOrder {
  bool operator()(const VerifiedRecord* a, std::size_t kind) const { return a->key.index() < kind; }
  bool operator()(std::size_t kind, const VerifiedRecord* b) const { return kind < b->key.index(); }
};

// Lists of keys per owner, gathered as notes sorted once: a vault names
// about as many principals as it holds records, and a table of them held a
// node and a list for each, several times the room of their notes. A note
// holds its owner's word of principal order and a `source` through which
// `id_of` and `owner_of`, given at the end, find its owner again.
template <class Owner>
class KeysPerOwner {
 public:
  explicit KeysPerOwner(std::size_t notes) { notes_.reserve(notes); }

  void note(std::uint64_t word, std::uint32_t key, std::uint32_t source) { notes_.push_back({word, key, source}); }

  // In principal order, for as long as the inputs live.
  template <class IdOf, class OwnerOf>
  EffectiveInputs::KeysOf<Owner> in_order(IdOf id_of, OwnerOf owner_of) && {
    // By word, each owner's keys in order. Owners whose words agree are
    // told apart by identifier.
    std::ranges::sort(notes_, [](const Note& a, const Note& b) {
      return a.word != b.word ? a.word < b.word : a.key < b.key;
    });
    auto same_owner = [&](const Note& a, const Note& b) {
      return a.word == b.word && id_of(a.source) == id_of(b.source);
    };
    for (auto run = notes_.begin(); run != notes_.end();) {
      const auto end = std::ranges::find_if(run, notes_.end(), [&](const Note& n) { return n.word != run->word; });
      if (!std::all_of(run + 1, end, [&](const Note& n) { return same_owner(*run, n); })) {
        std::stable_sort(run, end, [&](const Note& a, const Note& b) { return id_of(a.source) < id_of(b.source); });
      }
      run = end;
    }
    // Each owner once, and each of its keys once: `owner` at an owner's
    // first note, then `key` at each note that starts one of its keys.
    auto walk = [&](auto owner, auto key) {
      for (std::size_t i = 0; i < notes_.size(); ++i) {
        const bool first = i == 0 || !same_owner(notes_[i - 1], notes_[i]);
        if (first) owner(notes_[i]);
        if (first || notes_[i - 1].key != notes_[i].key) key(notes_[i]);
      }
    };
    // Counted first, so that the lists take the room they fill.
    std::size_t owners = 0;
    std::size_t keys = 0;
    walk([&](const Note&) { ++owners; }, [&](const Note&) { ++keys; });
    EffectiveInputs::KeysOf<Owner> flat;
    flat.owners.reserve(owners);
    flat.keys.reserve(owners, keys);
    walk(
        [&](const Note& note) {
          flat.owners.push_back(owner_of(note.source));
          flat.keys.add_list();
        },
        [&](const Note& note) { flat.keys.add(note.key); });
    notes_ = std::vector<Note>();
    return flat;
  }

 private:
  struct Note {
    std::uint64_t word;
    std::uint32_t key;
    std::uint32_t source;
  };
  std::vector<Note> notes_;
};

}  // namespace

EffectiveInputs::EffectiveInputs(const std::vector<VerifiedRecord>& all, const RollbackFloors& floors)
    : records(all), entry_point_users(merge::entry_point_users_outside_floors(all, floors)) {
  gather_keys(sort_by_step(floors));
  name_keys();
}

bool EffectiveInputs::gathers(const RecordBodyV1& body) { return list_of(body).has_value(); }

std::vector<const VerifiedRecord*> EffectiveInputs::sort_by_step(const RollbackFloors& floors) {
  std::vector<const VerifiedRecord*> key_records;
  const std::array<std::vector<const VerifiedRecord*>*, 4> lists{&key_records, &user_handles, &vault_handles,
                                                                 &entry_points};
  const FlooredKeys floored(floors);
  auto for_each_read = [&](auto take) {
    for (const auto& record : records) {
      // Kinds first: most records are secrets', in no list.
      const auto list = list_of(*record.body());
      if (list && !floored.contains(record)) take(*list, record);
    }
  };
  // Counted first, so that each list takes the room it fills and no more.
  std::array<std::size_t, lists.size()> sizes{};
  for_each_read([&](std::size_t list, const VerifiedRecord&) { ++sizes[list]; });
  records_of_key_kinds_ = sizes[0];
  if (!floors.empty()) {
    for (const auto& record : records) {
      if (list_of(*record.body()) == std::size_t{0} && floored.contains(record)) ++records_of_key_kinds_;
    }
  }
  for (std::size_t list = 0; list < lists.size(); ++list) lists[list]->reserve(sizes[list]);
  for_each_read([&](std::size_t list, const VerifiedRecord& record) { lists[list]->push_back(&record); });
  return key_records;
}

void EffectiveInputs::gather_keys(std::vector<const VerifiedRecord*> by_key) {
  // Memberships and grants after users and groups, which they read.
  auto reads_liveness = [](const RecordKey& key) {
    return std::holds_alternative<record_key::GroupMember>(key) || std::holds_alternative<record_key::Grant>(key);
  };
  // Keys are compared by their prefixes first: their identifiers lie behind
  // pointers all over the file.
  std::stable_sort(by_key.begin(), by_key.end(), [&](const auto* a, const auto* b) {
    const bool later_a = reads_liveness(a->key);
    const bool later_b = reads_liveness(b->key);
    if (later_a != later_b) return later_b;
    if (a->key_prefix != b->key_prefix) return a->key_prefix < b->key_prefix;
    return a->key < b->key;
  });
  key_of_record_.assign(records.size(), UINT32_MAX);
  // A signer's note names its record; a named principal's names its record
  // and, in the low bit, whether it is a membership's member.
  auto position = [&](const VerifiedRecord* record) { return static_cast<std::uint32_t>(record - records.data()); };
  std::size_t signed_notes = 0;
  std::size_t named_notes = 0;
  for (const auto* record : by_key) {
    if (reads_authority(*record->body())) ++signed_notes;
    if (std::holds_alternative<GroupMemberRecordV1>(*record->body())) named_notes += 2;
    if (std::holds_alternative<GrantRecordV1>(*record->body())) ++named_notes;
  }
  constexpr std::size_t kGroupKind = variant_index<PrincipalRefV1, principal_ref::Group>();
  KeysPerOwner<UserId> signing(signed_notes);
  KeysPerOwner<PrincipalRefV1> reading(named_notes);
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < by_key.size(); ++i) {
    const auto* record = by_key[i];
    if (i > 0 && by_key[i - 1]->key != record->key) ++at;
    key_of_record_[position(record)] = at;
    const RecordBodyV1& body = *record->body();
    if (reads_authority(body)) signing.note(order_word(record->signer), at, position(record));
    if (const auto* membership = std::get_if<GroupMemberRecordV1>(&body)) {
      reading.note(order_word(kGroupKind, membership->group_id.hash), at, 2 * position(record));
      reading.note(order_word(membership->member), at, 2 * position(record) + 1);
    } else if (const auto* grant = std::get_if<GrantRecordV1>(&body)) {
      reading.note(order_word(grant->grantee), at, 2 * position(record));
    }
  }
  auto signer = [&](std::uint32_t source) -> const UserId& { return records[source].signer; };
  auto signer_id = [&](std::uint32_t source) -> const HashValue& { return records[source].signer.hash; };
  keys_signed_by = std::move(signing).in_order(signer_id, signer);
  auto named = [&](std::uint32_t source) -> PrincipalRefV1 {
    const RecordBodyV1& body = *records[source / 2].body();
    if (const auto* membership = std::get_if<GroupMemberRecordV1>(&body)) {
      return source % 2 ? membership->member : PrincipalRefV1{principal_ref::Group{membership->group_id}};
    }
    return std::get<GrantRecordV1>(body).grantee;
  };
  // Its identifier alone, which comparisons read without making the principal.
  auto named_id = [&](std::uint32_t source) -> const HashValue& {
    const RecordBodyV1& body = *records[source / 2].body();
    if (const auto* membership = std::get_if<GroupMemberRecordV1>(&body)) {
      return source % 2 ? principal_id(membership->member) : membership->group_id.hash;
    }
    return principal_id(std::get<GrantRecordV1>(body).grantee);
  };
  keys_reading_liveness = std::move(reading).in_order(named_id, named);
  const std::size_t distinct = by_key.empty() ? 0 : std::size_t{at} + 1;
  keys = Keys(FlatLists<const VerifiedRecord*>(std::move(by_key), distinct, [&](const VerifiedRecord* record) {
    return key_of_record_[static_cast<std::size_t>(record - records.data())];
  }));
  const auto positions = std::views::iota(std::size_t{0}, keys.size());
  liveness_readers_start = static_cast<std::size_t>(
      std::ranges::partition_point(positions, [&](std::size_t key) { return !reads_liveness(keys[key].key()); }) -
      positions.begin());
  // Users, groups, memberships and grants, as their keys' kinds order.
  auto of_kind = [&](std::size_t kind) {
    const auto all = keys.records();
    const auto [from, to] = std::equal_range(all.begin(), all.end(), kind, KindOrder{});
    return std::span<const VerifiedRecord* const>(from, to);
  };
  users = of_kind(variant_index<RecordKey, record_key::User>());
  groups = of_kind(variant_index<RecordKey, record_key::Group>());
  members = of_kind(variant_index<RecordKey, record_key::GroupMember>());
  grants = of_kind(variant_index<RecordKey, record_key::Grant>());
}

void EffectiveInputs::name_keys() {
  std::unordered_map<PrincipalRefV1, std::uint32_t, PrincipalHash, PrincipalEqual> owner_keys;
  for (std::uint32_t at = 0; at < liveness_readers_start; ++at) {
    if (const auto* user = std::get_if<record_key::User>(&keys[at].key())) {
      owner_keys.emplace(principal_ref::User{user->user_id}, at);
    } else if (const auto* group = std::get_if<record_key::Group>(&keys[at].key())) {
      owner_keys.emplace(principal_ref::Group{group->group_id}, at);
    }
  }
  auto key_of_principal = [&](const PrincipalRefV1& principal) {
    const auto found = owner_keys.find(principal);
    return found == owner_keys.end() ? kNoKey : found->second;
  };
  named_keys_.assign(records.size(), {kNoKey, kNoKey});
  for (std::size_t at = liveness_readers_start; at < keys.size(); ++at) {
    for (const auto* record : keys[at].records) {
      auto& named = named_keys_[static_cast<std::size_t>(record - records.data())];
      if (const auto* membership = std::get_if<GroupMemberRecordV1>(record->body())) {
        named = {key_of_principal(principal_ref::Group{membership->group_id}), key_of_principal(membership->member)};
      } else if (const auto* grant = std::get_if<GrantRecordV1>(record->body())) {
        named = {key_of_principal(grant->grantee), kNoKey};
      }
    }
  }
}

std::optional<std::uint32_t> EffectiveInputs::key_of(const VerifiedRecord& record) const {
  const std::uint32_t key = key_of_record_[static_cast<std::size_t>(&record - records.data())];
  if (key == UINT32_MAX) return std::nullopt;
  return key;
}

bool EffectiveInputs::signs_any(const UserId& user) const {
  return std::binary_search(keys_signed_by.owners.begin(), keys_signed_by.owners.end(), user);
}

std::size_t EffectiveInputs::Keys::lower_bound(std::size_t end, const RecordKey& wanted) const {
  const auto positions = std::views::iota(std::size_t{0}, end);
  return static_cast<std::size_t>(
      std::ranges::partition_point(positions, [&](std::size_t key) { return (*this)[key].key() < wanted; }) -
      positions.begin());
}

AuthorityMap root_authorities(const UserId& root_user_id) {
  AuthorityMap authorities;
  authorities.emplace(principal_ref::User{root_user_id}, authz::AuthoritySet::root());
  return authorities;
}

}  // namespace morvik::core::validate
