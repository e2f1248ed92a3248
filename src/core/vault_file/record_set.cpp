#include "core/vault_file/record_set.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <span>
#include <type_traits>
#include <variant>

#include "core/sorted_runs.hpp"

namespace morvik::core::validate {
namespace {

bool record_less(const HeldRecord& a, const HeldRecord& b) { return *a.record < *b.record; }

}  // namespace

KeyedPosition keyed_position(const VaultRecordV1& record, std::uint32_t position) {
  const RecordBodyV1* body = record.body.known();
  if (!body) return KeyedPosition{0, position, std::variant_size_v<RecordBodyV1>};
  return std::visit(
      [&](const auto& kind) {
        constexpr auto id = std::get<0>(std::decay_t<decltype(kind)>::cord_fields());
        return KeyedPosition{hash_prefix((kind.*id).hash), position, static_cast<std::uint8_t>(body->index())};
      },
      *body);
}

namespace {

// Sorts records read in wire order into value order. The wire orders them by
// their encodings, which begin with the body's length and kind, so records of
// one length and kind mostly arrive in value order already: the runs found
// are merged pairwise, rather than each record being compared some log n
// times. The comparisons go by keys kept beside the records' positions, and
// reach the records, which lie all over the file, only on a tie.
void sort_by_value(std::vector<HeldRecord>& records, std::vector<KeyedPosition> order) {
  const auto less = [&](const KeyedPosition& a, const KeyedPosition& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.id != b.id) return a.id < b.id;
    return record_less(records[a.position], records[b.position]);
  };
  merge_sorted_runs(order.begin(), order.end(), less);
  // Each record moves to its place along the cycles of the permutation, so
  // that no second vector of records is made.
  std::vector<bool> placed(records.size(), false);
  for (std::size_t start = 0; start < records.size(); ++start) {
    if (placed[start]) continue;
    const HeldRecord held = records[start];
    std::size_t to = start;
    for (std::size_t from = order[to].position; from != start; from = order[to].position) {
      records[to] = records[from];
      placed[to] = true;
      to = from;
    }
    records[to] = held;
    placed[to] = true;
  }
}

// The keyspace a permission grants in, none for an appointment.
template <class Permission>
auto keyspace_of(Permission& permission) -> decltype(&std::get<grant_permission::Manage>(permission).keyspace) {
  if (auto* manage = std::get_if<grant_permission::Manage>(&permission)) return &manage->keyspace;
  if (auto* read = std::get_if<grant_permission::Read>(&permission)) return &read->value;
  if (auto* write = std::get_if<grant_permission::Write>(&permission)) return &write->value;
  return nullptr;
}

// Permissions that differ often set the same conditions: a team's grants on
// the same environments at paths of their own, a manager's on the same
// classes. A permission held borrows the label conditions, and a manage
// grant the classes, of the last one held of its kind where they are equal.
class PermissionParts {
 public:
  // Borrows `from`'s value where both take a box and are equal; an empty
  // value takes none to share.
  template <class T>
  static void share_equal(cord::Boxed<T>& box, const cord::Boxed<T>& from) {
    if (box.boxed() && from.boxed() && *box == *from) box.borrow(from);
  }

  // `permission` is held, not borrowed: changing it copies nothing. One
  // left empty (reading everything) has no parts to share.
  void share(cord::Boxed<GrantPermissionV1>& permission) {
    if (!permission.boxed()) return;
    const auto* last = std::exchange(last_[permission->index()], &permission);
    if (last == nullptr) return;
    GrantPermissionV1& now = permission.edit();
    const GrantPermissionV1& before = **last;
    KeyspaceSelectorV1* keyspace = keyspace_of(now);
    if (keyspace == nullptr) return;
    const KeyspaceSelectorV1* earlier = keyspace_of(before);
    share_equal(keyspace->labels, earlier->labels);
    if (auto* manage = std::get_if<grant_permission::Manage>(&now)) {
      share_equal(manage->grantable, std::get<grant_permission::Manage>(before).grantable);
    }
  }

 private:
  std::array<const cord::Boxed<GrantPermissionV1>*, std::variant_size_v<GrantPermissionV1>> last_{};
};

// Grants and their deletions name permissions, and many name the same one:
// a deletion its grant's, appointments of administrators all alike. A record
// borrows an equal permission that one before it in `block` holds rather
// than keeping one of its own, and the parts of one it does not; they live
// and die with the block. `sorted` is the block in value order: by kind,
// then identifier.
void share_permissions(std::vector<VaultRecordV1>& block, std::span<const HeldRecord> sorted) {
  using Permission = cord::Boxed<GrantPermissionV1>;
  constexpr std::size_t kGrant = 8;
  constexpr std::size_t kGrantDeleted = kGrant + 1;
  static_assert(std::is_same_v<std::variant_alternative_t<kGrant, RecordBodyV1>, GrantRecordV1>);
  static_assert(std::is_same_v<std::variant_alternative_t<kGrantDeleted, RecordBodyV1>, GrantDeletedRecordV1>);
  // Only grants and deletions are looked at: any other record, anywhere in
  // the block, would be a wait on memory.
  const auto kind_below = [](std::size_t kind) {
    return [kind](const HeldRecord& held) {
      const RecordBodyV1* body = held.record->body.known();
      return body != nullptr && body->index() < kind;
    };
  };
  const auto grants = std::partition_point(sorted.begin(), sorted.end(), kind_below(kGrant));
  const auto deletions = std::partition_point(grants, sorted.end(), kind_below(kGrantDeleted));
  const auto end = std::partition_point(deletions, sorted.end(), kind_below(kGrantDeleted + 1));
  auto body_of = [&](const HeldRecord& held) -> RecordBodyV1& {
    return *block[static_cast<std::size_t>(held.record - block.data())].body.known();
  };

  // The last permission held rather than borrowed: the next often equals it.
  const Permission* recent = nullptr;
  PermissionParts parts;
  auto hold_once = [&](Permission& permission, const Permission* likely) {
    for (const Permission* equal : {likely, recent}) {
      if (equal != nullptr && *equal == permission) {
        permission.borrow(*equal);
        return;
      }
    }
    parts.share(permission);
    recent = &permission;
  };
  for (auto at = grants; at != deletions; ++at) hold_once(std::get<GrantRecordV1>(body_of(*at)).permission, nullptr);
  auto grant = grants;
  for (auto at = deletions; at != end; ++at) {
    auto& deletion = std::get<GrantDeletedRecordV1>(body_of(*at));
    while (grant != deletions && std::get<GrantRecordV1>(body_of(*grant)).grant_id < deletion.grant_id) ++grant;
    const Permission* granted = nullptr;
    if (grant != deletions) {
      const auto& candidate = std::get<GrantRecordV1>(body_of(*grant));
      if (candidate.grant_id == deletion.grant_id) granted = &candidate.permission;
    }
    hold_once(deletion.permission, granted);
  }
}

// Secrets carry labels, and many carry the same: every secret of a service
// in one environment and region. A secret, or a secret's deletion, borrows
// the labels of the last one before it in `block` that holds its own where
// they are equal; they live and die with the block. The block is walked in
// the order it lies in memory, in which the wire put records of one length
// and kind together.
void share_secret_labels(std::vector<VaultRecordV1>& block) {
  using Labels = cord::Boxed<std::vector<SecretLabelV1>>;
  const Labels* held = nullptr;
  auto hold_once = [&](Labels& labels) {
    // Most secrets carry none, which take no room to share.
    if (!labels.boxed()) return;
    if (held != nullptr && *held == labels) {
      labels.borrow(*held);
    } else {
      held = &labels;
    }
  };
  for (VaultRecordV1& record : block) {
    RecordBodyV1* body = record.body.known();
    if (body == nullptr) continue;
    if (auto* secret = std::get_if<SecretRecordV1>(body)) hold_once(secret->selector.labels);
    if (auto* deletion = std::get_if<SecretDeletedRecordV1>(body)) hold_once(deletion->selector.labels);
  }
}

}  // namespace

RecordSet::RecordSet(std::shared_ptr<const cord::Bytes> file, WireRecords read) : file_(std::move(file)) {
  auto block = std::make_shared<std::vector<VaultRecordV1>>(std::move(read.records));
  records_ = std::move(read.held);
  for (std::size_t i = 0; i < records_.size(); ++i) records_[i].record = &(*block)[i];
  sort_by_value(records_, std::move(read.keys));
  share_permissions(*block, records_);
  share_secret_labels(*block);
  blocks_ = std::make_shared<const Blocks>(Blocks{{std::move(block)}});
}

CoreResult<RecordSet> RecordSet::of(const VaultStore& store) {
  auto records = std::make_shared<const std::vector<VaultRecordV1>>(vault_records(store).begin(),
                                                                     vault_records(store).end());
  auto encodings = std::make_shared<cord::Bytes>();
  std::vector<std::size_t> ends;
  ends.reserve(records->size());
  for (const VaultRecordV1& record : *records) {
    if (auto st = cord::write(cord::CordSerializer(*encodings), record); !st) {
      return fail(CoreError::cord(std::move(st.error())));
    }
    ends.push_back(encodings->size());
  }
  // Views are taken once the buffer has stopped growing.
  RecordSet set;
  set.records_.reserve(ends.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    set.records_.push_back(HeldRecord{&(*records)[i], cord::ByteView(*encodings).subspan(start, ends[i] - start)});
    start = ends[i];
  }
  set.added_.push_back(std::move(encodings));
  set.blocks_ = std::make_shared<const Blocks>(Blocks{{std::move(records)}});
  return set;
}

bool RecordSet::append_record(VaultRecordV1 record, cord::Bytes encoding, const HashValue& hash) {
  std::vector<AddedRecord> added;
  added.push_back(AddedRecord{std::move(record), std::move(encoding), hash});
  return append_records(std::move(added)) == 1;
}

std::size_t RecordSet::append_records(std::vector<AddedRecord> added) {
  std::vector<std::size_t> order(added.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return added[a].record < added[b].record; });
  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  for (const std::size_t i : order) {
    if (!kept.empty() && added[kept.back()].record == added[i].record) continue;
    const auto at = std::lower_bound(
        records_.begin(), records_.end(), added[i].record,
        [](const HeldRecord& held, const VaultRecordV1& value) { return *held.record < value; });
    if (at != records_.end() && *at->record == added[i].record) continue;
    kept.push_back(i);
  }
  const std::size_t dropped = added.size() - kept.size();
  if (kept.empty()) return dropped;

  // Everything is allocated before the set changes, so that running out of
  // memory leaves it as it was.
  std::size_t total = 0;
  for (const std::size_t i : kept) total += added[i].encoding.size();
  auto encodings = std::make_shared<cord::Bytes>();
  encodings->reserve(total);
  auto block = std::make_shared<std::vector<VaultRecordV1>>();
  block->reserve(kept.size());
  std::vector<HeldRecord> fresh;
  fresh.reserve(kept.size());
  std::vector<HashValue> fresh_hashes;
  fresh_hashes.reserve(kept.size());
  auto blocks = std::make_shared<Blocks>();
  blocks->held.reserve((blocks_ ? blocks_->held.size() : 0) + 1);
  if (blocks_) blocks->held = blocks_->held;
  const std::size_t size = records_.size() + kept.size();
  records_.reserve(size);
  hashes_.reserve(size);
  added_.reserve(added_.size() + 1);

  for (const std::size_t i : kept) {
    const std::size_t start = encodings->size();
    encodings->insert(encodings->end(), added[i].encoding.begin(), added[i].encoding.end());
    block->push_back(std::move(added[i].record));
    fresh.push_back(HeldRecord{&block->back(), cord::ByteView(*encodings).subspan(start)});
    fresh_hashes.push_back(std::move(added[i].hash));
  }
  blocks->held.push_back(std::move(block));
  blocks_ = std::move(blocks);
  added_.push_back(std::move(encodings));

  // Merged from the back, in place.
  std::size_t old = records_.size();
  hashes_.resize(old);
  records_.resize(size);
  hashes_.resize(size);
  for (std::size_t at = size, next = fresh.size(); next > 0;) {
    --at;
    if (old > 0 && record_less(fresh[next - 1], records_[old - 1])) {
      --old;
      records_[at] = records_[old];
      hashes_[at] = std::move(hashes_[old]);
    } else {
      --next;
      records_[at] = fresh[next];
      hashes_[at] = std::move(fresh_hashes[next]);
    }
  }
  return dropped;
}

namespace {

bool lies_in(const HeldRecord& held, const std::shared_ptr<const cord::Bytes>& buffer) {
  if (!buffer || held.encoding.empty()) return false;
  const std::less<const std::uint8_t*> before;
  const std::uint8_t* start = buffer->data();
  return !before(held.encoding.data(), start) && before(held.encoding.data(), start + buffer->size());
}

}  // namespace

bool RecordSet::read_from_file(const HeldRecord& held) const { return lies_in(held, file_); }

bool RecordSet::added_last(const HeldRecord& held) const { return !added_.empty() && lies_in(held, added_.back()); }

std::shared_ptr<const VaultRecordV1> RecordSet::share(const HeldRecord& held) const {
  return std::shared_ptr<const VaultRecordV1>(blocks_, held.record);
}

VaultStore RecordSet::store() const {
  VaultStore store;
  for (const HeldRecord& held : records_) vault_records(store).append_last(*held.record);
  return store;
}

}  // namespace morvik::core::validate
