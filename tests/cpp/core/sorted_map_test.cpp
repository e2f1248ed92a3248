/*
 * Checks that SortedMap iterates in key order whatever the insertion order, keeps the first value
 * given for a repeated key, and answers contains, find, at and erase with std::map's results.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/sorted_map.hpp"

namespace morvik::core {
namespace {

std::vector<std::pair<int, std::string>> entries_of(const SortedMap<int, std::string>& map) {
  return {map.begin(), map.end()};
}

TEST(SortedMapTest, EntriesStayInKeyOrderWhateverOrderTheyCome) {
  // In order, then before the last, then at the front: the orders a
  // selection meets (its root user comes first, wherever its key falls).
  const std::vector<std::vector<int>> arrivals{{1, 2, 3, 4}, {3, 1, 2, 4}, {4, 3, 2, 1}, {2, 4, 1, 3}};
  for (const auto& keys : arrivals) {
    SortedMap<int, std::string> map;
    // The keys in each arrival order are distinct, so every emplace must report an insertion.
    for (int key : keys) EXPECT_TRUE(map.emplace(key, std::to_string(key)).second);
    EXPECT_EQ(entries_of(map), (std::vector<std::pair<int, std::string>>{{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}}));
  }
}

TEST(SortedMapTest, AKeyKeepsItsFirstEntry) {
  SortedMap<int, std::string> map;
  map.emplace(2, "first");
  map.emplace(5, "five");
  // Emplacing an existing key reports false and points at the stored entry, leaving its value and
  // the size unchanged.
  const auto [at, added] = map.emplace(2, "second");
  EXPECT_FALSE(added);
  EXPECT_EQ(at->second, "first");
  EXPECT_EQ(map.size(), 2u);
}

TEST(SortedMapTest, LooksUpAndErasesByKey) {
  SortedMap<int, std::string> map;
  for (int key : {10, 20, 30}) map.emplace(key, std::to_string(key));
  EXPECT_TRUE(map.contains(20));
  EXPECT_FALSE(map.contains(25));
  // A missing key yields end(), not an error.
  EXPECT_EQ(map.find(25), map.end());
  EXPECT_EQ(map.at(30), "30");
  // at on a missing key throws std::out_of_range; the cast discards the value at would return.
  EXPECT_THROW(static_cast<void>(map.at(40)), std::out_of_range);
  EXPECT_EQ(map.erase(20), 1u);
  // erase returns how many entries it removed: 1 the first time, then 0 once the key is gone.
  EXPECT_EQ(map.erase(20), 0u);
  EXPECT_EQ(entries_of(map), (std::vector<std::pair<int, std::string>>{{10, "10"}, {30, "30"}}));
}

}  // namespace
}  // namespace morvik::core
