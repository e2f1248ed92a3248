#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "core/sorted_runs.hpp"

namespace morvik::core {
namespace {

// Sorted by key alone; the second member tells equal keys apart, so that a
// sort that is not stable shows.
using Item = std::pair<int, int>;

void expect_stable_sort(std::vector<Item> items) {
  auto expected = items;
  const auto by_key = [](const Item& a, const Item& b) { return a.first < b.first; };
  std::stable_sort(expected.begin(), expected.end(), by_key);
  merge_sorted_runs(items.begin(), items.end(), by_key);
  EXPECT_EQ(items, expected);
}

TEST(SortedRunsTest, SortsStablyWhateverTheRuns) {
  const std::vector<std::vector<Item>> cases = {
      {},
      {{1, 0}},
      {{1, 0}, {2, 1}, {2, 2}, {3, 3}},
      {{3, 0}, {2, 1}, {1, 2}},
      // Three runs, the odd one out merged in a later round; equal keys
      // across runs.
      {{1, 0}, {5, 1}, {2, 2}, {5, 3}, {1, 4}, {5, 5}},
  };
  for (const auto& items : cases) expect_stable_sort(items);
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<Item> items;
    for (int i = 0, n = static_cast<int>(random() % 200); i < n; ++i) items.emplace_back(random() % 20, i);
    expect_stable_sort(items);
  }
}

// Whatever runs the items come in, merging them gives the order a sort
// gives: none, one, two, an odd number, or one per item.
TEST(SortedRunsTest, SortsRunsOfAnyLength) {
  std::mt19937 random(11);
  std::vector<int> shuffled(301);
  std::iota(shuffled.begin(), shuffled.end(), 0);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  auto runs_of = [&](std::size_t length) {
    std::vector<int> items = shuffled;
    for (std::size_t start = 0; start < items.size(); start += length) {
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(start),
                items.begin() + static_cast<std::ptrdiff_t>(std::min(start + length, items.size())));
    }
    return items;
  };
  std::vector<int> descending = runs_of(301);
  std::reverse(descending.begin(), descending.end());
  const std::vector<std::vector<int>> shapes{{}, {5}, runs_of(301), runs_of(151), runs_of(100), runs_of(7),
                                             shuffled, descending};
  for (const auto& shape : shapes) {
    std::vector<int> items = shape, expected = shape;
    std::sort(expected.begin(), expected.end());
    merge_sorted_runs(items.begin(), items.end(), std::less<>());
    EXPECT_EQ(items, expected) << shape.size() << " items";
  }
}

}  // namespace
}  // namespace morvik::core
