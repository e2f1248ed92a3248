#pragma once

// A map held as one vector of entries in key order. An entry costs its key
// and its value, where a tree node costs three pointers, a colour and an
// allocation of its own beside them, and a look-up reads keys that lie
// together. Entries are meant to come in key order, as a validation's keys
// and a ratchet file's entries do: each then lands at the end. One that
// comes out of order moves every entry after its place.

#include <algorithm>
#include <cstddef>
#include <iterator>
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

  const_iterator find(const K& key) const {
    auto at = lower_bound(entries_.begin(), entries_.end(), key);
    return at != entries_.end() && at->first == key ? at : entries_.end();
  }
  iterator find(const K& key) {
    auto at = lower_bound(entries_.begin(), entries_.end(), key);
    return at != entries_.end() && at->first == key ? at : entries_.end();
  }
  bool contains(const K& key) const { return find(key) != end(); }
  const V& at(const K& key) const {
    auto found = find(key);
    if (found == end()) throw std::out_of_range("no entry for the key");
    return found->second;
  }
  V& at(const K& key) { return const_cast<V&>(std::as_const(*this).at(key)); }
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  // Adds an entry unless the key has one. Appending a key above every held
  // one, as reading keys in order does, moves nothing.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(K key, Args&&... args) {
    if (entries_.empty() || entries_.back().first < key) {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
      return {std::prev(entries_.end()), true};
    }
    auto at = lower_bound(entries_.begin(), entries_.end(), key);
    if (at->first == key) return {at, false};
    at = entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {at, true};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(K key, Args&&... args) {
    return try_emplace(std::move(key), std::forward<Args>(args)...);
  }
  std::size_t erase(const K& key) {
    const auto found = find(key);
    if (found == end()) return 0;
    entries_.erase(found);
    return 1;
  }

  bool operator==(const SortedMap&) const = default;

 protected:
  template <class It>
  static It lower_bound(It from, It to, const K& key) {
    return std::lower_bound(from, to, key, [](const auto& entry, const K& k) { return entry.first < k; });
  }

  std::vector<value_type> entries_;
};

}  // namespace morvik::core
