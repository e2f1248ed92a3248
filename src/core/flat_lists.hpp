#pragma once

// Many short lists held as one flat array and the offsets where each list
// begins: one allocation for all of them, however many there are, and each
// list read as a span.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace morvik::core {

template <class T>
class FlatLists {
 public:
  FlatLists() = default;
  // Takes `values` as they stand, each list one run of them: `list_of(value)`
  // numbers a value's list, below `lists`, and never decreases along them.
  // Lists no value names are empty.
  template <class ListOf>
  FlatLists(std::vector<T> values, std::size_t lists, ListOf list_of) : values_(std::move(values)) {
    starts_.reserve(lists + 1);
    starts_.push_back(0);
    std::size_t at = 0;
    for (std::size_t list = 0; list < lists; ++list) {
      while (at < values_.size() && list_of(values_[at]) == list) ++at;
      starts_.push_back(static_cast<std::uint32_t>(at));
    }
  }

  // From (list, value) entries in any order of lists: each list holds its
  // values in the order the entries give them (a counting sort).
  static FlatLists of_entries(std::size_t lists, std::span<const std::pair<std::uint32_t, T>> entries) {
    return of_entries(lists, entries, [](const auto& entry) { return entry.first; },
                      [](const auto& entry) { return entry.second; });
  }
  // The same, each entry's list and value read by `list_of` and `value_of`.
  template <class Entry, class ListOf, class ValueOf>
  static FlatLists of_entries(std::size_t lists, std::span<const Entry> entries, ListOf list_of, ValueOf value_of) {
    FlatLists table;
    table.starts_.assign(lists + 1, 0);
    for (const auto& entry : entries) ++table.starts_[list_of(entry) + 1];
    for (std::size_t list = 0; list < lists; ++list) table.starts_[list + 1] += table.starts_[list];
    table.values_.resize(entries.size());
    std::vector<std::uint32_t> next(table.starts_.begin(), table.starts_.end() - 1);
    for (const auto& entry : entries) table.values_[next[list_of(entry)]++] = value_of(entry);
    return table;
  }

  // (list, value) entries gathered one after another for `of_entries`;
  // `add_new` leaves out a value its list ends with already, so that the
  // keys of a principal's records, gathered record after record, list each
  // key once.
  class Entries {
   public:
    explicit Entries(std::size_t lists) : last_(lists, kNoEntry) {}
    // Room for `entries` entries, when their number is known before.
    void reserve(std::size_t entries) { entries_.reserve(entries); }
    void add(std::uint32_t list, T value) {
      last_[list] = static_cast<std::uint32_t>(entries_.size());
      entries_.emplace_back(list, std::move(value));
    }
    void add_new(std::uint32_t list, T value) {
      if (last_[list] == kNoEntry || !(entries_[last_[list]].second == value)) add(list, std::move(value));
    }
    // The lists, the entries spent making them: gathered where memory peaks,
    // they go as soon as their table stands.
    FlatLists lists() && {
      const std::size_t lists = last_.size();
      last_ = std::vector<std::uint32_t>();
      FlatLists made = of_entries(lists, entries_);
      entries_ = std::vector<std::pair<std::uint32_t, T>>();
      return made;
    }

   private:
    static constexpr std::uint32_t kNoEntry = UINT32_MAX;
    std::vector<std::pair<std::uint32_t, T>> entries_;
    // Per list, where its last entry is.
    std::vector<std::uint32_t> last_;
  };

  // Room for `lists` lists holding `values` values together, for a table
  // built list by list whose size is known.
  void reserve(std::size_t lists, std::size_t values) {
    starts_.reserve(lists + 1);
    values_.reserve(values);
  }
  // Building list by list: a new, empty list after the others, then values
  // added to it.
  void add_list() {
    if (starts_.empty()) starts_.push_back(0);
    starts_.push_back(static_cast<std::uint32_t>(values_.size()));
  }
  void add(T value) {
    values_.push_back(std::move(value));
    starts_.back() = static_cast<std::uint32_t>(values_.size());
  }

  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  std::span<const T> operator[](std::size_t list) const {
    return std::span(values_).subspan(starts_[list], starts_[list + 1] - starts_[list]);
  }
  std::span<const T> back() const { return (*this)[size() - 1]; }
  // Every list's values, one list after another.
  const std::vector<T>& values() const { return values_; }

 private:
  std::vector<T> values_;
  // List n is values_[starts_[n]] up to values_[starts_[n + 1]]; the last
  // entry is always the end of the values. Empty while there is no list, so
  // that an empty table allocates nothing.
  std::vector<std::uint32_t> starts_;
};

}  // namespace morvik::core
