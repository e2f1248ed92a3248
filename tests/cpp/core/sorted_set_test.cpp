/*
 * Checks that SortedSet keeps its elements ascending and without duplicates, whatever order they
 * arrive in, and that equal contents compare equal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/sorted_set.hpp"

namespace morvik::core {
namespace {

std::vector<int> elements_of(const SortedSet<int>& set) { return {set.begin(), set.end()}; }

TEST(SortedSetTest, ElementsStayInOrderOnceEachWhateverOrderTheyCome) {
  const std::vector<std::vector<int>> arrivals{{1, 2, 3, 4}, {3, 1, 2, 4}, {4, 3, 2, 1}, {2, 4, 2, 1, 3, 4}};
  for (const auto& elements : arrivals) {
    SortedSet<int> set;
    std::size_t added = 0;
    // Each insert result is summed as a count, so in {2, 4, 2, 1, 3, 4} the second 2 and the
    // second 4 must add nothing, leaving 4.
    for (int element : elements) added += set.insert(element);
    EXPECT_EQ(added, 4u);
    EXPECT_EQ(elements_of(set), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(set.contains(3));
    EXPECT_FALSE(set.contains(5));
  }
  EXPECT_EQ((SortedSet<int>{3, 1, 3}), (SortedSet<int>{1, 3}));
}

}  // namespace
}  // namespace morvik::core
