#pragma once

// A ratchet's per-key memory: one entry per record key, in key order, in one
// sorted block. A ratchet remembers as many keys as the vault has held
// secrets, and a tree would add a node allocation and three pointers to each.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "core/record_key.hpp"
#include "core/sorted_map.hpp"
#include "core/sorted_runs.hpp"

namespace morvik::core::ratchet {

template <class V>
class KeyedTable : public SortedMap<RecordKey, V> {
  using Base = SortedMap<RecordKey, V>;
  using Base::entries_;

 public:
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::value_type;

  KeyedTable() = default;
  // The first entry of a key stays.
  KeyedTable(std::initializer_list<value_type> entries) {
    for (const auto& [key, value] : entries) this->try_emplace(key, value);
  }
  // Implicit, so that a map, already in key order, is taken as it stands.
  KeyedTable(const std::map<RecordKey, V>& entries) { entries_.assign(entries.begin(), entries.end()); }

  // A friend, so that a map compared with a table converts.
  friend bool operator==(const KeyedTable&, const KeyedTable&) = default;

  // Folds in entries in any order, as try_emplace would one by one, with
  // `combine(held, later)` on each key met again; an ordering and one merge
  // rather than an insertion in the middle per entry.
  template <class Combine>
  void absorb(std::vector<value_type> entries, Combine combine) {
    order_by_key(entries);
    auto kept = entries.begin();
    for (auto next = entries.begin(); next != entries.end(); ++next) {
      if (next == entries.begin()) continue;
      if (next->first == kept->first) {
        combine(kept->second, std::move(next->second));
      } else if (++kept != next) {
        *kept = std::move(*next);
      }
    }
    if (!entries.empty()) entries.erase(std::next(kept), entries.end());
    if (entries_.empty()) {
      if (entries.capacity() - entries.size() > entries.size() / 8) entries.shrink_to_fit();
      entries_ = std::move(entries);
      return;
    }
    merge_sorted(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()), combine);
  }
  // The same for another table's entries, already in key order, each key
  // once.
  template <class Combine>
  void absorb(const KeyedTable& entries, Combine combine) {
    merge_sorted(entries.begin(), entries.end(), combine);
  }

 private:
  // A stable sort by key that costs one pass over entries already in key
  // order. Entries read from a file come in a few ascending runs (the file
  // orders records by their encodings, which begin with their lengths), so
  // neighbouring runs are merged rather than everything sorted.
  static void order_by_key(std::vector<value_type>& entries) {
    merge_sorted_runs(entries.begin(), entries.end(),
                      [](const value_type& a, const value_type& b) { return a.first < b.first; });
  }

  // Sorted, distinct incoming keys: in place when every key is held already
  // (a raise of what is remembered), else one merged block.
  template <class It, class Combine>
  void merge_sorted(It first, It last, Combine combine) {
    std::size_t fresh = 0;
    auto at = entries_.begin();
    for (auto in = first; in != last; ++in) {
      at = Base::lower_bound(at, entries_.end(), (*in).first);
      if (at == entries_.end() || at->first != (*in).first) ++fresh;
    }
    if (fresh == 0) {
      at = entries_.begin();
      for (auto in = first; in != last; ++in) {
        auto&& entry = *in;
        at = Base::lower_bound(at, entries_.end(), entry.first);
        combine(at->second, std::forward<decltype(entry)>(entry).second);
      }
      return;
    }
    std::vector<value_type> merged;
    merged.reserve(entries_.size() + fresh);
    auto held = entries_.begin();
    for (auto in = first; in != last; ++in) {
      auto&& entry = *in;
      while (held != entries_.end() && held->first < entry.first) merged.push_back(std::move(*held++));
      if (held != entries_.end() && held->first == entry.first) {
        combine(held->second, std::forward<decltype(entry)>(entry).second);
        merged.push_back(std::move(*held++));
      } else {
        merged.emplace_back(std::forward<decltype(entry)>(entry));
      }
    }
    std::move(held, entries_.end(), std::back_inserter(merged));
    entries_ = std::move(merged);
  }
};

}  // namespace morvik::core::ratchet
