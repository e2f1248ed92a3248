#include "core/validate/effective.hpp"

#include <algorithm>
#include <functional>
#include <ranges>
#include <unordered_map>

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

// Adds `key` to the list unless it ends with it already.
void note_key(std::vector<std::uint32_t>& keys, std::uint32_t key) {
  if (keys.empty() || keys.back() != key) keys.push_back(key);
}

// Lists of keys per owner, gathered in a table rather than a tree: a vault
// names about as many principals as it holds records, and a tree compares
// identifiers behind pointers at every level of every look-up.
template <class Owner, class Hash, class Equal>
class KeysPerOwner {
 public:
  void note(const Owner& owner, std::uint32_t key) { note_key(table_[owner], key); }

  // In principal order, for as long as the inputs live.
  EffectiveInputs::KeysOf<Owner> in_order() && {
    using Entry = typename decltype(table_)::value_type;
    std::vector<std::pair<std::uint64_t, const Entry*>> order;
    order.reserve(table_.size());
    std::size_t noted = 0;
    for (const Entry& entry : table_) {
      order.emplace_back(order_word(entry.first), &entry);
      noted += entry.second.size();
    }
    std::ranges::sort(order, [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
    });
    EffectiveInputs::KeysOf<Owner> flat;
    flat.owners.reserve(order.size());
    flat.keys.reserve(order.size(), noted);
    for (const auto& [word, entry] : order) {
      flat.owners.push_back(entry->first);
      flat.keys.add_list();
      for (const std::uint32_t key : entry->second) flat.keys.add(key);
    }
    return flat;
  }

 private:
  std::unordered_map<Owner, std::vector<std::uint32_t>, Hash, Equal> table_;
};

}  // namespace

EffectiveInputs::EffectiveInputs(const std::vector<VerifiedRecord>& all, const RollbackFloors& floors)
    : records(all), entry_point_users(merge::entry_point_users_outside_floors(all, floors)) {
  gather_keys(sort_by_step(floors));
  name_keys();
}

std::vector<const VerifiedRecord*> EffectiveInputs::sort_by_step(const RollbackFloors& floors) {
  std::vector<const VerifiedRecord*> key_records;
  const std::array<std::vector<const VerifiedRecord*>*, 4> lists{&key_records, &user_handles, &vault_handles,
                                                                 &entry_points};
  auto for_each_read = [&](auto take) {
    for (const auto& record : records) {
      if (floors.contains(record.key)) continue;
      if (const auto list = list_of(*record.body())) take(*list, record);
    }
  };
  // Counted first, so that each list takes the room it fills and no more.
  std::array<std::size_t, lists.size()> sizes{};
  for_each_read([&](std::size_t list, const VerifiedRecord&) { ++sizes[list]; });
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
  KeysPerOwner<UserId, IdentifierHash, std::equal_to<>> signing;
  KeysPerOwner<PrincipalRefV1, PrincipalHash, PrincipalEqual> reading;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < by_key.size(); ++i) {
    const auto* record = by_key[i];
    if (i > 0 && by_key[i - 1]->key != record->key) ++at;
    key_of_record_[static_cast<std::size_t>(record - records.data())] = at;
    const RecordBodyV1& body = *record->body();
    if (reads_authority(body)) signing.note(record->signer, at);
    if (const auto* membership = std::get_if<GroupMemberRecordV1>(&body)) {
      reading.note(principal_ref::Group{membership->group_id}, at);
      reading.note(membership->member, at);
    } else if (const auto* grant = std::get_if<GrantRecordV1>(&body)) {
      reading.note(grant->grantee, at);
    }
  }
  keys_signed_by = std::move(signing).in_order();
  keys_reading_liveness = std::move(reading).in_order();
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

std::size_t EffectiveInputs::records_in_keys() const { return keys.records().size(); }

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
