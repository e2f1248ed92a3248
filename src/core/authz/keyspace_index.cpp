#include "core/authz/keyspace_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "core/authz/matching_work.hpp"
#include "core/authz/shape.hpp"

namespace morvik::core::authz {
namespace {

using Text = cord::CompactText;
using Segments = std::vector<Text>;

// The path a keyspace names, and whether exactly; `Any` names the empty
// prefix.
std::pair<const Segments*, bool> path_of(const KeyspaceSelectorV1& keyspace) {
  static const Segments kNone;
  if (const auto* exact = std::get_if<tuple_matcher::Exact>(&keyspace.tuple)) return {&exact->value, true};
  if (const auto* prefix = std::get_if<tuple_matcher::Prefix>(&keyspace.tuple)) return {&prefix->value, false};
  return {&kNone, false};
}

std::uint32_t weight_of(const KeyspaceSelectorV1& keyspace) {
  return static_cast<std::uint32_t>(1 + path_of(keyspace).first->size() + keyspace.labels->size());
}

std::uint64_t in_values(const KeyspaceSelectorV1& keyspace) {
  std::uint64_t count = 0;
  for (const auto& label : *keyspace.labels) {
    if (const auto* in = std::get_if<label_matcher::In>(&label.matcher)) count += in->value->size();
  }
  return count;
}

// Whether the probes of `inner` find every keyspace covering it: not for an
// `In` matcher without values, which any value set covers.
bool probes_cover(const KeyspaceSelectorV1& inner) {
  return std::none_of(inner.labels->begin(), inner.labels->end(), [](const KeyspaceLabelMatcherV1& label) {
    const auto* in = std::get_if<label_matcher::In>(&label.matcher);
    return in != nullptr && in->value->empty();
  });
}

// Folds one keyed hash into another; what it folds is keyed already, so a
// vault cannot aim at its collisions.
std::uint64_t fold(std::uint64_t into, std::uint64_t value) {
  std::uint64_t x = into * 0x9E37'79B9'7F4A'7C15 + value;
  x ^= x >> 32;
  x *= 0xD6E8'FEB8'6659'FD93;
  x ^= x >> 32;
  return x;
}

// A filing's hash: its key set and the values it holds on it, its path and
// its kind.
std::uint64_t filing_hash(std::uint64_t values, PathTree::Node node, std::uint32_t kind) {
  return fold(values, (std::uint64_t{node} << 4) | kind);
}

// The low bits of a filing's entry mark it as a keyspace of its own, or as
// the first or the last of keyspaces in a row filed under one hash; they
// order in that way among entries of one position.
constexpr std::uint32_t kMarkBits = 2;
constexpr std::uint64_t kSingle = 0;
constexpr std::uint64_t kStarts = 1;
constexpr std::uint64_t kEnds = 3;

// An `In` list is expanded while the combinations of the keyspace's lists
// stay within this many, or within the number of their values.
constexpr std::uint64_t kFewCombinations = 64;

// Keyspaces filed under at most this many combinations each, on average,
// are filed as the index is made.
constexpr std::uint64_t kFiledNow = 2;

// Calls `each(label, by_value)` with each label matcher of a keyspace of
// canonical shape that requires a label, and whether it is filed by value.
template <class Each>
void each_required(const KeyspaceSelectorV1& keyspace, Each each) {
  const std::uint64_t most = std::max(kFewCombinations, in_values(keyspace));
  std::uint64_t combinations = 1;
  for (const auto& label : *keyspace.labels) {
    if (std::holds_alternative<label_matcher::Absent>(label.matcher)) continue;
    bool by_value = std::holds_alternative<label_matcher::Equals>(label.matcher);
    if (const auto* in = std::get_if<label_matcher::In>(&label.matcher)) {
      by_value = combinations * in->value->size() <= most;
      if (by_value) combinations *= in->value->size();
    }
    each(label, by_value);
  }
}

// How many combinations of values a keyspace is filed under.
std::uint64_t combinations_of(const KeyspaceSelectorV1& keyspace) {
  std::uint64_t combinations = 1;
  each_required(keyspace, [&](const KeyspaceLabelMatcherV1& label, bool by_value) {
    if (const auto* in = std::get_if<label_matcher::In>(&label.matcher); in && by_value) {
      combinations *= in->value->size();
    }
  });
  return combinations;
}

// The widest digit hashes are bucketed by in place, in bits, and room for
// a pass's next place and end in each bucket.
constexpr int kWidestDigit = 12;
using BucketRoom = std::array<std::uint32_t, 2 << kWidestDigit>;

// The digit `count` hashes are bucketed by in place, in bits: two to four a
// bucket, where the insertion sort that follows finds most in their places.
int digit_width(std::size_t count) {
  return std::clamp(static_cast<int>(std::bit_width(count)) - 2, 1, kWidestDigit);
}

// A digit of hashes: at most `widest` of the highest bits in which they
// differ, as `any` (their bits or-ed) and `all` (and-ed) tell. Bits that
// every hash shares order nothing: repeated hashes, one per keyspace filed
// under a value many keyspaces list, differ only in the bits of their
// positions.
class Digit {
 public:
  Digit(std::uint64_t any, std::uint64_t all, int widest) {
    const int differing = std::bit_width(any ^ all);
    const int width = std::min(differing, widest);
    shift_ = differing - width;
    mask_ = (std::uint64_t{1} << width) - 1;
  }
  // Whether the hashes all are equal.
  bool none() const { return mask_ == 0; }
  std::size_t buckets() const { return static_cast<std::size_t>(mask_) + 1; }
  std::size_t operator()(std::uint64_t value) const { return static_cast<std::size_t>((value >> shift_) & mask_); }

 private:
  int shift_ = 0;
  std::uint64_t mask_ = 0;
};

constexpr std::ptrdiff_t kFewHashes = 16;

// Buckets hashes in place by the highest bits in which they differ, and
// goes on into each bucket that holds more than a few: every value then
// lies among at most a few others, or among values all equal.
void bucket_hashes(std::uint64_t* first, std::uint64_t* last, BucketRoom& room) {
  if (last - first <= kFewHashes) return;
  std::uint64_t any = 0;
  std::uint64_t all = ~std::uint64_t{0};
  for (const std::uint64_t* at = first; at != last; ++at) {
    any |= *at;
    all &= *at;
  }
  const Digit digit(any, all, digit_width(static_cast<std::size_t>(last - first)));
  if (digit.none()) return;
  const std::size_t buckets = digit.buckets();
  std::uint32_t* next = room.data();
  std::uint32_t* end = room.data() + buckets;
  std::fill_n(end, buckets, 0);
  for (const std::uint64_t* at = first; at != last; ++at) ++end[digit(*at)];
  std::uint32_t place = 0;
  std::uint32_t largest = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    largest = std::max(largest, end[b]);
    next[b] = place;
    place += end[b];
    end[b] = place;
  }
  // Each value is carried along to its bucket's next free place, and what
  // stood there on to its own, until one belongs where the walk began.
  for (std::size_t b = 0; b < buckets; ++b) {
    while (next[b] != end[b]) {
      std::uint64_t value = first[next[b]];
      for (std::size_t d = digit(value); d != b; d = digit(value)) std::swap(value, first[next[d]++]);
      first[next[b]++] = value;
    }
  }
  if (largest <= kFewHashes) return;
  // The buckets are found again by their digits: the room is theirs now.
  for (std::uint64_t* at = first; at != last;) {
    std::uint64_t* bucket_end = at + 1;
    while (bucket_end != last && digit(*bucket_end) == digit(*at)) ++bucket_end;
    bucket_hashes(at, bucket_end, room);
    at = bucket_end;
  }
}

// The widest digit of the pass that moves hashes out of the blocks they
// were filed in.
constexpr int kWidestScatter = 16;

// Sorts `count` hashes lying in `blocks` of `room` each (the last filled as
// far as the count goes) into one array, dropping each block once moved.
// Hashes' high bits are evenly spread: moving them out of place into about
// a bucket each by their highest differing bits, each bucket filled in
// order, leaves most in place or next to it, and costs half of bucketing
// them in place, which chases each to its place. Buckets of more than a
// few are bucketed further in place; an insertion sort finishes.
template <class Block>
std::vector<std::uint64_t> sorted_hashes(std::vector<Block>& blocks, std::size_t count) {
  auto each_block = [&](auto visit) {
    std::size_t left = count;
    for (auto& block : blocks) {
      const std::size_t in_block = std::min(block.room, left);
      visit(block, block.entries.get(), block.entries.get() + in_block);
      left -= in_block;
    }
  };
  std::uint64_t any = 0;
  std::uint64_t all = ~std::uint64_t{0};
  each_block([&](Block&, const std::uint64_t* first, const std::uint64_t* last) {
    for (const std::uint64_t* at = first; at != last; ++at) {
      any |= *at;
      all &= *at;
    }
  });
  const Digit digit(any, all, std::clamp(static_cast<int>(std::bit_width(count)) - 1, 1, kWidestScatter));
  std::vector<std::uint32_t> next(digit.buckets() + 1, 0);
  each_block([&](Block&, const std::uint64_t* first, const std::uint64_t* last) {
    for (const std::uint64_t* at = first; at != last; ++at) ++next[digit(*at) + 1];
  });
  std::uint32_t largest = 0;
  for (std::size_t b = 1; b < next.size(); ++b) {
    largest = std::max(largest, next[b]);
    next[b] += next[b - 1];
  }
  std::vector<std::uint64_t> sorted(count);
  each_block([&](Block& block, const std::uint64_t* first, const std::uint64_t* last) {
    for (const std::uint64_t* at = first; at != last; ++at) sorted[next[digit(*at)]++] = *at;
    block.entries.reset();
  });
  std::uint64_t* const first = sorted.data();
  std::uint64_t* const last = first + count;
  if (largest > kFewHashes) {
    // Each bucket now ends where the next began.
    BucketRoom room;
    std::uint64_t* begin = first;
    for (std::size_t b = 0; b + 1 < next.size(); ++b) {
      bucket_hashes(begin, first + next[b], room);
      begin = first + next[b];
    }
  }
  for (std::uint64_t* at = first; at != last; ++at) {
    const std::uint64_t value = *at;
    std::uint64_t* to = at;
    for (; to != first && *(to - 1) > value; --to) *to = *(to - 1);
    *to = value;
  }
  return sorted;
}

// Whether a table of recent look-ups earns what asking it costs: a window
// of look-ups that finds few in it sets the table aside for the next fifteen
// windows, after which it is tried again.
class TableWorth {
 public:
  // Whether this look-up goes without the table.
  bool set_aside() {
    if (set_aside_ == 0) return false;
    --set_aside_;
    return true;
  }
  void looked_up(bool found) {
    if (found) ++found_;
    if (++asked_ == kWindow) {
      if (found_ < kWindow / 16) set_aside_ = 15 * kWindow;
      asked_ = found_ = 0;
    }
  }

 private:
  static constexpr std::uint32_t kWindow = 1024;
  // In this window: the look-ups, and those the table answered.
  std::uint32_t asked_ = 0;
  std::uint32_t found_ = 0;
  // The look-ups still to make without the table.
  std::uint32_t set_aside_ = 0;
};

}  // namespace

// The keyspaces of one holder often list the same values (every grant of a
// team naming the same environments): each value's hash is taken once, and
// a place that two values share only costs the second its hash again.
// Where values rarely repeat (each grant listing values of its own), the
// table only costs, and is set aside.
class KeyspaceIndex::ValueHashes {
 public:
  // Room for about `values` values.
  explicit ValueHashes(std::uint64_t values) : slots_(std::bit_ceil(std::clamp<std::uint64_t>(values, 1, 4096))) {}

  std::uint64_t of(const Text& key, std::uint64_t key_hash, const Text& value) {
    if (worth_.set_aside()) return label_value_hash(key, value);
    const std::string_view text = value;
    const std::uint64_t place = std::hash<std::string_view>{}(text) ^ key_hash;
    Slot& slot = slots_[place & (slots_.size() - 1)];
    // Distinct values rarely share a place as well as a slot: most that
    // are not there are told so without a look at their texts.
    const bool found = slot.key != nullptr && slot.place == place && *slot.key == key && *slot.value == value;
    if (!found) slot = {&key, &value, place, label_value_hash(key, value)};
    worth_.looked_up(found);
    return slot.hash;
  }

 private:
  struct Slot {
    const Text* key = nullptr;
    const Text* value = nullptr;
    std::uint64_t place = 0;
    std::uint64_t hash = 0;
  };
  std::vector<Slot> slots_;
  TableWorth worth_;
};

// Filings are made keyspace after keyspace, in the order of positions. A
// keyspace filed under the hash that the one before it was filed under
// extends that filing into a range, found through a small table of the
// hashes filed last, which is set aside while it finds few. Entries wait
// in blocks, and move into one array, sorted, once their number is known: a
// growing array would stand twice at its last step, and room for every
// combination would keep what ranges spare.
class KeyspaceIndex::Filings {
 public:
  // Room in the table for about `combinations` hashes in a row.
  Filings(std::uint32_t position_bits, std::uint64_t combinations)
      : position_bits_(position_bits),
        combinations_(combinations),
        recent_(std::bit_ceil(std::clamp<std::uint64_t>(combinations, 16, 4096))) {}

  [[gnu::always_inline]] void add(std::uint64_t hash, std::uint32_t at) {
    if (worth_.set_aside()) {
      push(word(hash, at, kSingle));
      return;
    }
    Recent& recent = recent_[hash & (recent_.size() - 1)];
    // Filed under the hash at this position or the one before: positions
    // only grow.
    const bool found = recent.entry != kNone && recent.hash == hash && recent.last + 1 >= at;
    worth_.looked_up(found);
    if (!found) {
      recent = {hash, size_, at, false};
      push(word(hash, at, kSingle));
      return;
    }
    // A keyspace filed twice under one hash, by a chance collision of two
    // of its combinations, is found once.
    if (recent.last == at) return;
    if (recent.ranged) {
      entry(recent.entry) = word(hash, at, kEnds);
    } else {
      entry(recent.entry) |= kStarts;
      recent.entry = size_;
      push(word(hash, at, kEnds));
      recent.ranged = true;
    }
    recent.last = at;
  }

  // The filings, ascending.
  std::vector<std::uint64_t> take() && { return sorted_hashes(blocks_, size_); }

 private:
  static constexpr std::size_t kBlock = 4096;
  static constexpr std::size_t kNone = SIZE_MAX;

  // The last filing under a hash: its entry (a range's last), and the
  // position it files.
  struct Recent {
    std::uint64_t hash = 0;
    std::size_t entry = kNone;
    std::uint32_t last = 0;
    bool ranged = false;
  };

  std::uint64_t word(std::uint64_t hash, std::uint32_t at, std::uint64_t mark) const {
    return (hash << (position_bits_ + kMarkBits)) | (std::uint64_t{at} << kMarkBits) | mark;
  }
  std::uint64_t& entry(std::size_t i) { return blocks_[i / kBlock].entries[i % kBlock]; }
  [[gnu::always_inline]] void push(std::uint64_t word) {
    if (cursor_ == limit_) add_block();
    *cursor_++ = word;
    ++size_;
  }
  // The first block holds what few filings an index makes; a large index
  // fills blocks of one size.
  [[gnu::noinline]] void add_block() {
    const std::size_t room = blocks_.empty() ? std::min<std::uint64_t>(combinations_, kBlock) : kBlock;
    auto& block = blocks_.emplace_back(std::make_unique_for_overwrite<std::uint64_t[]>(room), room);
    cursor_ = block.entries.get();
    limit_ = cursor_ + room;
  }

  struct Block {
    std::unique_ptr<std::uint64_t[]> entries;
    std::size_t room;
  };

  std::uint32_t position_bits_;
  std::uint64_t combinations_;
  std::vector<Recent> recent_;
  TableWorth worth_;
  std::vector<Block> blocks_;
  std::uint64_t* cursor_ = nullptr;
  std::uint64_t* limit_ = nullptr;
  std::size_t size_ = 0;
};

std::vector<KeyspaceIndex::RequiredLabel> KeyspaceIndex::required_of(const KeyspaceSelectorV1& keyspace,
                                                                     ValueHashes* hashes) {
  std::vector<RequiredLabel> required;
  each_required(keyspace, [&](const KeyspaceLabelMatcherV1& label, bool by_value) {
    RequiredLabel r{label_key_hash(label.key), &label.key, by_value, {}};
    if (hashes != nullptr && by_value) {
      if (const auto* equals = std::get_if<label_matcher::Equals>(&label.matcher)) {
        r.values.push_back(hashes->of(label.key, r.key, equals->value));
      } else {
        const auto& in = std::get<label_matcher::In>(label.matcher);
        r.values.reserve(in.value->size());
        for (const auto& value : *in.value) r.values.push_back(hashes->of(label.key, r.key, value));
      }
    }
    required.push_back(std::move(r));
  });
  std::sort(required.begin(), required.end(),
            [](const RequiredLabel& a, const RequiredLabel& b) { return a.key < b.key; });
  return required;
}

KeyspaceIndex::KeyspaceIndex(std::vector<Filed> keyspaces) : keyspaces_(std::move(keyspaces)) {
  std::vector<PathTree::Node> nodes;
  const std::vector<std::uint32_t> indexed = index_paths(nodes);
  std::vector<PathFiling> at_paths = key_sets_at_paths(indexed, nodes);
  std::sort(unindexed_.begin(), unindexed_.end());
  list_at_paths(std::move(at_paths));
  keys_.shrink_to_fit();
  key_sets_.shrink_to_fit();
}

std::vector<std::uint32_t> KeyspaceIndex::index_paths(std::vector<PathTree::Node>& nodes) {
  // The paths of the keyspaces of canonical shape; the others are asked
  // the plain way.
  std::vector<PathTree::Path> paths;
  std::vector<std::uint32_t> indexed;
  weights_.resize(keyspaces_.size());
  for (std::uint32_t at = 0; at < keyspaces_.size(); ++at) {
    const KeyspaceSelectorV1& keyspace = *keyspaces_[at].keyspace;
    weights_[at] = weight_of(keyspace);
    if (!validate_keyspace_selector(keyspace)) {
      unindexed_.push_back(at);
      continue;
    }
    const auto [segments, exact] = path_of(keyspace);
    paths.push_back({segments, exact});
    indexed.push_back(at);
  }
  paths_ = PathTree(paths, nodes);
  return indexed;
}

std::vector<KeyspaceIndex::PathFiling> KeyspaceIndex::key_sets_at_paths(const std::vector<std::uint32_t>& indexed,
                                                                        const std::vector<PathTree::Node>& nodes) {
  std::unordered_map<std::uint64_t, std::uint32_t> key_sets;
  std::vector<PathFiling> at_paths;
  position_bits_ = static_cast<std::uint32_t>(std::bit_width(keyspaces_.size()));
  for (const std::uint32_t at : indexed) combinations_ += combinations_of(*keyspaces_[at].keyspace);
  // Keyspaces filed under a value or two each cost no more to file than to
  // find their key sets: they are filed now, in the same pass.
  std::optional<ValueHashes> hashes;
  std::optional<Filings> filings;
  if (combinations_ > kFiledNow * indexed.size()) {
    deferred_ = std::make_unique<Deferred>();
  } else {
    hashes.emplace(combinations_);
    filings.emplace(position_bits_, combinations_);
  }
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    const std::uint32_t at = indexed[i];
    const auto required = required_of(*keyspaces_[at].keyspace, hashes ? &*hashes : nullptr);
    std::uint64_t set_hash = 0;
    for (const auto& r : required) set_hash = fold(set_hash, fold(r.key, r.by_value ? 2 : 1));
    const auto set = key_set_of(required, set_hash, key_sets);
    if (!set) {
      unindexed_.push_back(at);
      continue;
    }
    at_paths.emplace_back(nodes[i], *set, at);
    if (filings) {
      file_combinations(required, set_hash, nodes[i], keyspaces_[at].kind, at, *filings);
    } else {
      to_file_.push_back({at, nodes[i], set_hash});
    }
  }
  if (filings) filed_ = std::move(*filings).take();
  return at_paths;
}

bool KeyspaceIndex::filed() const { return !deferred_ || deferred_->made.load(std::memory_order_acquire); }

void KeyspaceIndex::make_filings() const {
  if (filed()) return;
  std::call_once(deferred_->once, [this] {
    // Each keyspace under its key set at its path and under every
    // combination of the values it allows there.
    ValueHashes hashes(combinations_);
    Filings filings(position_bits_, combinations_);
    for (const ToFile& keyspace : to_file_) {
      const auto required = required_of(*keyspaces_[keyspace.at].keyspace, &hashes);
      file_combinations(required, keyspace.set_hash, keyspace.node, keyspaces_[keyspace.at].kind, keyspace.at,
                        filings);
    }
    filed_ = std::move(filings).take();
    std::vector<ToFile>().swap(to_file_);
    deferred_->made.store(true, std::memory_order_release);
  });
}

void KeyspaceIndex::count_gone_through(std::uint64_t keyspaces) const {
  if (keyspaces == 0 || filed()) return;
  if (deferred_->gone_through.fetch_add(keyspaces, std::memory_order_relaxed) + keyspaces > combinations_) {
    make_filings();
  }
}

std::optional<std::uint32_t> KeyspaceIndex::key_set_of(const std::vector<RequiredLabel>& required,
                                                        std::uint64_t set_hash,
                                                        std::unordered_map<std::uint64_t, std::uint32_t>& key_sets) {
  auto [found, added] = key_sets.try_emplace(set_hash, static_cast<std::uint32_t>(key_sets_.size()));
  if (added) {
    KeySet set{set_hash, static_cast<std::uint32_t>(keys_.size()), 0};
    for (const auto& r : required) keys_.push_back({r.key, r.text, r.by_value});
    set.end = static_cast<std::uint32_t>(keys_.size());
    key_sets_.push_back(set);
    return found->second;
  }
  // Two key sets whose hashes collide cannot share the filings of one.
  const KeySet& set = key_sets_[found->second];
  const bool same = std::equal(keys_.begin() + set.begin, keys_.begin() + set.end, required.begin(), required.end(),
                               [](const Key& k, const RequiredLabel& r) {
                                 return k.hash == r.key && *k.text == *r.text && k.by_value == r.by_value;
                               });
  if (!same) return std::nullopt;
  return found->second;
}

void KeyspaceIndex::file_combinations(const std::vector<RequiredLabel>& required, std::uint64_t set_hash,
                                      PathTree::Node node, std::uint8_t kind, std::uint32_t at,
                                      Filings& filings) const {
  // The last list by value varies fastest, the values of those before it
  // folded once for each run of its own; their positions are counted up
  // like the digits of a number.
  std::size_t last = required.size();
  for (std::size_t k = 0; k < required.size(); ++k) {
    if (!required[k].values.empty()) last = k;
  }
  if (last == required.size()) {
    filings.add(filing_hash(set_hash, node, kind), at);
    return;
  }
  std::vector<std::size_t> position(last, 0);
  for (;;) {
    std::uint64_t before = set_hash;
    for (std::size_t k = 0; k < last; ++k) {
      if (!required[k].values.empty()) before = fold(before, required[k].values[position[k]]);
    }
    for (const std::uint64_t value : required[last].values) {
      filings.add(filing_hash(fold(before, value), node, kind), at);
    }
    std::size_t k = last;
    for (; k > 0; --k) {
      const auto& values = required[k - 1].values;
      if (values.empty()) continue;
      if (++position[k - 1] < values.size()) break;
      position[k - 1] = 0;
    }
    if (k == 0) return;
  }
}

void KeyspaceIndex::list_at_paths(std::vector<PathFiling> at_paths) {
  // One entry per key set and path, with the kinds and the positions of
  // all filed under it.
  std::sort(at_paths.begin(), at_paths.end());
  std::vector<std::pair<PathTree::Node, AtPath>> entries;
  const bool deferred = deferred_ != nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> positions;
  if (deferred) positions.reserve(at_paths.size());
  for (const auto& [node, set, at] : at_paths) {
    const auto kinds = static_cast<Kinds>(1u << keyspaces_[at].kind);
    if (!entries.empty() && entries.back().first == node && entries.back().second.key_set == set) {
      entries.back().second.kinds |= kinds;
    } else {
      entries.push_back({node, {set, kinds, static_cast<std::uint32_t>(entries.size())}});
    }
    if (deferred) positions.emplace_back(static_cast<std::uint32_t>(entries.size() - 1), at);
  }
  if (deferred) filed_at_ = FlatLists<std::uint32_t>::of_entries(entries.size(), positions);
  at_path_ = FlatLists<AtPath>::of_entries(paths_.size(), entries);
}

template <class Project, class Offer, class Holds>
bool KeyspaceIndex::walk(PathTree::Node node, Kinds kinds, std::uint64_t allowed, Project project, Offer offer,
                         Holds holds, std::uint64_t& gone_through) const {
  const bool by_filings = filed();
  // Every key set at the paths counts, of the kinds asked or not, one unit
  // and one per key looked up; what passes `allowed` is charged.
  std::uint64_t probed = 0;
  auto within = [&](std::uint64_t units) {
    const std::uint64_t before = probed;
    probed += units;
    return probed <= allowed || MatchingWork::charge(probed - std::max(before, allowed));
  };
  for (PathTree::Node n = node; n != PathTree::kNone; n = paths_.parent(n)) {
    for (const AtPath& at_path : at_path_[n]) {
      const Kinds asked = at_path.kinds & kinds;
      if (asked == 0) {
        if (!within(1)) return true;
        continue;
      }
      const KeySet& set = key_sets_[at_path.key_set];
      std::uint64_t values = set.hash;
      std::uint32_t looked = 0;
      const bool held = project(set, values, looked);
      if (!within(1 + looked)) return true;
      if (!held) continue;
      for (Kinds rest = asked; rest != 0; rest &= static_cast<Kinds>(rest - 1)) {
        const auto kind = static_cast<std::uint32_t>(std::countr_zero(rest));
        if (!by_filings) {
          // In the order of positions, as the filings of one hash give them.
          const auto under = filed_at_[at_path.keyspaces];
          gone_through += under.size();
          for (const std::uint32_t at : under) {
            if (keyspaces_[at].kind == kind && holds(set, at) && offer(at)) return true;
          }
          continue;
        }
        const std::uint64_t hash = filing_hash(values, n, kind) << (position_bits_ + kMarkBits);
        const std::uint64_t below = (std::uint64_t{1} << (position_bits_ + kMarkBits)) - 1;
        // A colliding hash may file another kind here, or a range among
        // this hash's: ranges that overlap are offered as one.
        auto offer_kind = [&](std::uint32_t at) { return keyspaces_[at].kind == kind && offer(at); };
        std::uint32_t open = 0;
        std::uint32_t first = 0;
        for (auto f = std::lower_bound(filed_.begin(), filed_.end(), hash); f != filed_.end() && (*f & ~below) == hash;
             ++f) {
          const auto at = static_cast<std::uint32_t>((*f & below) >> kMarkBits);
          const std::uint64_t mark = *f & ((std::uint64_t{1} << kMarkBits) - 1);
          if (mark == kStarts) {
            if (open++ == 0) first = at;
          } else if (mark == kEnds) {
            if (--open != 0) continue;
            for (std::uint32_t in = first; in <= at; ++in) {
              if (offer_kind(in)) return true;
            }
          } else if (open == 0 && offer_kind(at)) {
            return true;
          }
        }
      }
    }
  }
  return false;
}

namespace {

// One question's search: stops at the first keyspace accepted, or once the
// thread's matching work is spent. What is found and accepted is not
// charged: a question finds one such at most.
class Search {
 public:
  // Confirms a keyspace, asks whether it is accepted, and if not charges
  // `units()`, asked once confirming has counted what it compared; answers
  // whether to stop.
  template <class Units, class Confirm, class Accept>
  bool offer(Units units, Confirm confirm, Accept accept) {
    found_ = confirm() && accept();
    return found_ || !MatchingWork::charge(units());
  }
  bool found() const { return found_; }

 private:
  bool found_ = false;
};

// What a keyspace covering an inner one may require of a label: a key on
// which the inner one requires a label, whether it requires one there, and
// the hash of the first value it allows when it names values. On a key it
// files by value, a covering keyspace allows every value the inner one
// does, so the first of them finds it.
struct Probe {
  const Text* key;
  bool positive;
  bool by_value;
  std::uint64_t first_value;
};

// The probes of an inner keyspace, ascending by key, one per key.
std::vector<Probe> probes_of(const KeyspaceSelectorV1& inner, bool ascending) {
  std::vector<Probe> probes;
  for (const auto& matcher : *inner.labels) {
    Probe r{&matcher.key, !std::holds_alternative<label_matcher::Absent>(matcher.matcher), true, 0};
    if (const auto* equals = std::get_if<label_matcher::Equals>(&matcher.matcher)) {
      r.first_value = label_value_hash(matcher.key, equals->value);
    } else if (const auto* in = std::get_if<label_matcher::In>(&matcher.matcher)) {
      r.first_value = label_value_hash(matcher.key, in->value->front());
    } else {
      r.by_value = false;
    }
    probes.push_back(r);
  }
  // The rules look at the first matcher of a key only.
  if (!ascending) {
    std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return *a.key < *b.key; });
  }
  probes.erase(std::unique(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) { return *a.key == *b.key; }),
               probes.end());
  return probes;
}

}  // namespace

bool KeyspaceIndex::matching(const SecretQuestion& question, Kinds kinds, Visit visit) const {
  const SecretSelectorV1& secret = question.secret();
  Search search;
  auto offer = [&](std::uint32_t at) {
    return search.offer(
        [&] { return weights_[at]; },
        [&] { return canonical_selector_matches(*keyspaces_[at].keyspace, secret, question.labels_ascending()); },
        [&] { return visit(at); });
  };
  // The secret holds a key set when it has a label on each of its keys.
  auto project = [&](const KeySet& set, std::uint64_t& values, std::uint32_t& looked) {
    for (std::uint32_t k = set.begin; k < set.end; ++k) {
      ++looked;
      const auto label = question.label(*keys_[k].text, keys_[k].hash);
      if (!label) return false;
      if (keys_[k].by_value) values = fold(values, question.value_hash(*label));
    }
    return true;
  };
  // Whether a keyspace under a key set the secret holds allows the values
  // of its labels on the keys filed by value, as the filings would tell.
  auto holds = [&](const KeySet& set, std::uint32_t at) {
    const auto& matchers = *keyspaces_[at].keyspace->labels;
    const auto before = [](const KeyspaceLabelMatcherV1& matcher, const Text& key) { return matcher.key < key; };
    for (std::uint32_t k = set.begin; k < set.end; ++k) {
      if (!keys_[k].by_value) continue;
      const Text& key = *keys_[k].text;
      const auto matcher = std::lower_bound(matchers.begin(), matchers.end(), key, before);
      const auto label = question.label(key, keys_[k].hash);
      if (!label_matches(*matcher, &(*secret.labels)[*label], true)) return false;
    }
    return true;
  };
  const auto node = paths_.deepest(secret.tuple, true);
  std::uint64_t gone_through = 0;
  const bool stopped = node && walk(*node, kinds, 2 * question.size(), project, offer, holds, gone_through);
  count_gone_through(gone_through);
  if (stopped) return search.found();
  for (auto at : unindexed_) {
    if (!((kinds >> keyspaces_[at].kind) & 1)) continue;
    if (search.offer(
            [&] { return weights_[at]; }, [&] { return selector_matches(*keyspaces_[at].keyspace, secret); },
            [&] { return visit(at); })) {
      break;
    }
  }
  return search.found();
}

namespace {

// Whether an index of the keyspace alone, of canonical shape, offers it to
// the question to be confirmed: its path is the question's or begins it,
// and the question holds a label on each key it requires, and on each key
// it files by value one of the values it allows there. The index tells
// these by hashes, which differ where the texts do but by a chance no vault
// can raise.
bool offered_alone(const KeyspaceSelectorV1& keyspace, const SecretQuestion& question) {
  const SecretSelectorV1& secret = question.secret();
  if (!tuple_matches(keyspace.tuple, secret.tuple)) return false;
  bool held = true;
  each_required(keyspace, [&](const KeyspaceLabelMatcherV1& label, bool by_value) {
    if (!held) return;
    const auto at = question.label(label.key, label_key_hash(label.key));
    // A key filed by presence alone holds whatever the value.
    held = at && (!by_value || label_matches(label, &(*secret.labels)[*at], true));
  });
  return held;
}

}  // namespace

bool KeyspaceIndex::asked_alone(const KeyspaceSelectorV1& keyspace) {
  constexpr std::uint32_t kMostWeight = 16;
  return weight_of(keyspace) <= kMostWeight;
}

bool KeyspaceIndex::matching_alone(const Filed& filed, bool canonical, const SecretQuestion& question, Kinds kinds,
                                   Visit visit) {
  // An index passes over a keyspace of another kind, and a single key set
  // at the question's paths within what the question is allowed uncharged.
  if (!((kinds >> filed.kind) & 1)) return false;
  const KeyspaceSelectorV1& keyspace = *filed.keyspace;
  const SecretSelectorV1& secret = question.secret();
  const bool matches = canonical ? canonical_selector_matches(keyspace, secret, question.labels_ascending())
                                 : selector_matches(keyspace, secret);
  // A keyspace the index would not offer is ruled out uncharged; one of a
  // shape it does not index is always offered.
  if (!matches && canonical && !offered_alone(keyspace, question)) return false;
  Search search;
  search.offer([&] { return weight_of(keyspace); }, [&] { return matches; }, [&] { return visit(0); });
  return search.found();
}

bool KeyspaceIndex::subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, Visit visit) const {
  Search search;
  // Checking an `In` matcher of the inner keyspace against a candidate takes
  // each of its values, which the plain way is charged for in full, and the
  // indexed way for those it compared.
  const std::uint64_t inner_units = in_values(inner);
  auto plainly = [&](std::uint32_t at) {
    return search.offer(
        [&] { return weights_[at] + inner_units; },
        [&] { return selector_subsumes(*keyspaces_[at].keyspace, inner); },
        [&] { return visit(at); });
  };
  if (!probes_cover(inner)) {
    for (std::uint32_t at = 0; at < keyspaces_.size(); ++at) {
      if (((kinds >> keyspaces_[at].kind) & 1) && plainly(at)) break;
    }
    return search.found();
  }
  const bool ascending =
      std::is_sorted(inner.labels->begin(), inner.labels->end(),
                     [](const KeyspaceLabelMatcherV1& a, const KeyspaceLabelMatcherV1& b) { return a.key < b.key; });
  auto offer = [&](std::uint32_t at) {
    std::uint64_t compared = 0;
    return search.offer(
        [&] { return weights_[at] + compared; },
        [&] { return canonical_selector_subsumes(*keyspaces_[at].keyspace, inner, ascending, compared); },
        [&] { return visit(at); });
  };
  const std::vector<Probe> required = probes_of(inner, ascending);
  auto project = [&](const KeySet& set, std::uint64_t& values, std::uint32_t& looked) {
    for (std::uint32_t k = set.begin; k < set.end; ++k) {
      ++looked;
      auto r = std::lower_bound(required.begin(), required.end(), *keys_[k].text,
                                [](const Probe& r, const Text& key) { return *r.key < key; });
      if (r == required.end() || *r->key != *keys_[k].text || !r->positive) return false;
      if (keys_[k].by_value) {
        // `Present` allows any value, which no keyspace by value covers.
        if (!r->by_value) return false;
        values = fold(values, r->first_value);
      }
    }
    return true;
  };
  // Any path is covered by `Any` alone, a prefix by shorter or equal
  // prefixes, an exact path by those and by itself.
  const auto [path, exact] = path_of(inner);
  const std::optional<PathTree::Node> node = paths_.deepest(*path, exact);
  const std::uint64_t allowed = 2 * (1 + path->size() + inner.labels->size());
  make_filings();
  const auto unused = [](const KeySet&, std::uint32_t) { return false; };
  std::uint64_t gone_through = 0;
  if (node && walk(*node, kinds, allowed, project, offer, unused, gone_through)) return search.found();
  for (auto at : unindexed_) {
    if (((kinds >> keyspaces_[at].kind) & 1) && plainly(at)) break;
  }
  return search.found();
}

}  // namespace morvik::core::authz
