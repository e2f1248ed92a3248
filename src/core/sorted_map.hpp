#pragma once

// A map held as one vector of entries in key order. An entry costs its key
// and its value, where a tree node costs three pointers, a colour and an
// allocation of its own beside them, and a look-up reads keys that lie
// together. Entries are meant to come in key order, as a validation's keys
// do: each then lands at the end. One that comes out of order moves every
// entry after its place.

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace morvik::core {

template <class K, class V>
class SortedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() noexcept { entries_.clear(); }
  void reserve(std::size_t entries) { entries_.reserve(entries); }

  iterator find(const K& key) { return begin() + (std::as_const(*this).find(key) - entries_.cbegin()); }
  const_iterator find(const K& key) const {
    const auto at = lower_bound(key);
    return at != end() && at->first == key ? at : end();
  }
  bool contains(const K& key) const { return find(key) != end(); }
  const V& at(const K& key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("sorted map key");
    return found->second;
  }

  // Adds an entry for `key` made from `args`, unless the key has one.
  template <class... Args>
  std::pair<iterator, bool> emplace(K key, Args&&... args) {
    auto at = end();
    if (!entries_.empty() && !(entries_.back().first < key)) at = begin() + (lower_bound(key) - entries_.cbegin());
    if (at != end() && at->first == key) return {at, false};
    at = entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {at, true};
  }
  std::size_t erase(const K& key) {
    const auto found = find(key);
    if (found == end()) return 0;
    entries_.erase(found);
    return 1;
  }

  bool operator==(const SortedMap&) const = default;

 private:
  const_iterator lower_bound(const K& key) const {
    return std::lower_bound(entries_.cbegin(), entries_.cend(), key,
                            [](const value_type& entry, const K& wanted) { return entry.first < wanted; });
  }

  std::vector<value_type> entries_;
};

}  // namespace morvik::core
