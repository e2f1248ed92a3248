#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/flat_lists.hpp"

namespace morvik::core {
namespace {

std::vector<std::vector<int>> lists_of(const FlatLists<int>& flat) {
  std::vector<std::vector<int>> lists;
  for (std::size_t n = 0; n < flat.size(); ++n) lists.emplace_back(flat[n].begin(), flat[n].end());
  return lists;
}

TEST(FlatListsTest, RunsOfSortedValuesBecomeTheirLists) {
  // Lists no value names, at the start, between and after, stay empty.
  const FlatLists<int> flat({12, 14, 31, 35, 36, 58}, 7, [](int v) { return static_cast<std::size_t>(v / 10); });
  EXPECT_EQ(lists_of(flat), (std::vector<std::vector<int>>{{}, {12, 14}, {}, {31, 35, 36}, {}, {58}, {}}));
  EXPECT_EQ(flat.values().size(), 6u);
}

TEST(FlatListsTest, ListsAddedOneByOne) {
  FlatLists<int> flat;
  EXPECT_EQ(flat.size(), 0u);
  flat.add_list();
  EXPECT_TRUE(flat.back().empty());
  flat.add(1);
  flat.add(2);
  flat.add_list();
  flat.add_list();
  flat.add(3);
  EXPECT_EQ(lists_of(flat), (std::vector<std::vector<int>>{{1, 2}, {}, {3}}));
  EXPECT_EQ(flat.back().back(), 3);
}

// Entries of lists in any order: each list keeps its values in the order
// they came, and lists nothing names stay empty.
TEST(FlatListsTest, EntriesOfMixedListsKeepTheirOrderWithinEach) {
  const std::vector<std::pair<std::uint32_t, int>> entries{{3, 30}, {1, 10}, {3, 31}, {1, 11}, {4, 40}, {3, 32}};
  const auto flat = FlatLists<int>::of_entries(6, entries);
  EXPECT_EQ(lists_of(flat), (std::vector<std::vector<int>>{{}, {10, 11}, {}, {30, 31, 32}, {40}, {}}));
  EXPECT_EQ(lists_of(FlatLists<int>::of_entries(2, {})), (std::vector<std::vector<int>>{{}, {}}));
}

// Gathered entry by entry: a value its list ends with already is left out
// by `add_new`, though another list's entries came between, and kept where
// it repeats further back or comes by `add`.
TEST(FlatListsTest, GatheredEntriesLeaveOutWhatTheirListEndsWith) {
  FlatLists<int>::Entries entries(3);
  entries.add_new(2, 7);
  entries.add_new(0, 5);
  entries.add_new(2, 7);
  entries.add_new(2, 8);
  entries.add_new(2, 7);
  entries.add(0, 5);
  EXPECT_EQ(lists_of(std::move(entries).lists()), (std::vector<std::vector<int>>{{5, 5}, {}, {7, 8, 7}}));
}

}  // namespace
}  // namespace morvik::core
