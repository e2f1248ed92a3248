#pragma once

// Sorting by record key where a vault has one key per secret: a stable sort
// that compares four-byte key prefixes kept beside each position, and whole
// keys only where those agree, and that merges the runs the items come in.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <vector>

#include "core/record_key.hpp"
#include "core/sorted_runs.hpp"

namespace morvik::core {

// Orders `items` by the key `key_of` gives each, items of one key staying in
// the order they came. `prefix_of` gives the record_key_prefix of that key,
// kept beside the item where it was taken once.
template <class T, class KeyOf, class PrefixOf>
void stable_sort_by_key(std::vector<T>& items, KeyOf key_of, PrefixOf prefix_of) {
  // The prefix in the high half, the position in the low one.
  std::vector<std::uint64_t> order(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order[i] = (std::uint64_t{prefix_of(items[i])} << 32) | i;
  const auto position = [](std::uint64_t entry) { return static_cast<std::uint32_t>(entry); };
  const auto less = [&](std::uint64_t a, std::uint64_t b) {
    if ((a >> 32) != (b >> 32)) return a < b;
    const auto keys = key_of(items[position(a)]) <=> key_of(items[position(b)]);
    return keys != 0 ? keys < 0 : a < b;
  };
  merge_sorted_runs(order.begin(), order.end(), less);
  // Each item moves to its place along the cycles of the permutation, so
  // that no second vector of items is made.
  std::vector<bool> placed(items.size(), false);
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (placed[start]) continue;
    T held = std::move(items[start]);
    std::size_t at = start;
    for (std::size_t from = position(order[at]); from != start; from = position(order[at])) {
      items[at] = std::move(items[from]);
      placed[at] = true;
      at = from;
    }
    items[at] = std::move(held);
    placed[at] = true;
  }
}

}  // namespace morvik::core
