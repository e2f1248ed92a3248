/*
 * Checks that ShortList keeps the values it was made from, whether none, one or several, through
 * copying, moving, assignment and in-place changes, comparing contents as vectors of a two-field
 * Pair.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/short_list.hpp"

namespace morvik::core {
namespace {

struct Pair {
  std::uint32_t a;
  std::uint32_t b;
  bool operator==(const Pair&) const = default;
};

// Copies through the list's iterators, so contents compare element by element against a vector.
std::vector<Pair> values_of(const ShortList<Pair>& list) { return {list.begin(), list.end()}; }

TEST(ShortListTest, HoldsWhatItWasMadeFromThroughCopiesMovesAndReplacement) {
  // None, one (held in place) and several (in a block).
  const std::vector<std::vector<Pair>> made{{}, {{1, 2}}, {{1, 2}, {3, 4}, {5, 6}}};
  for (const auto& values : made) {
    ShortList<Pair> list(values);
    EXPECT_EQ(values_of(list), values);
    EXPECT_EQ(list.size(), values.size());
    const ShortList<Pair> copy = list;
    EXPECT_EQ(values_of(copy), values);
    EXPECT_EQ(copy, list);
    ShortList<Pair> moved = std::move(list);
    EXPECT_EQ(values_of(moved), values);
    // A moved-from list must be left empty, whichever storage it used.
    EXPECT_TRUE(list.empty());
    for (const auto& other : made) {
      ShortList<Pair> replaced = copy;
      // Replacing every made size with every other covers each transition among none, one and
      // several.
      replaced = ShortList<Pair>(other);
      EXPECT_EQ(values_of(replaced), other);
      // Lists must compare equal exactly when their contents do.
      EXPECT_EQ(replaced == copy, other == values);
    }
  }
}

TEST(ShortListTest, ValuesChangeInPlaceWhereverTheyAreHeld) {
  for (std::size_t size : {1, 3}) {
    ShortList<Pair> list(std::vector<Pair>(size, Pair{7, 1}));
    // This copy must keep the old values after the loop changes the list, so copies share no
    // storage in either the single or the block case.
    const ShortList<Pair> before = list;
    for (auto& value : list) value.a = 9;
    EXPECT_EQ(values_of(list), std::vector<Pair>(size, Pair{9, 1}));
    EXPECT_EQ(values_of(before), std::vector<Pair>(size, Pair{7, 1}));
  }
}

}  // namespace
}  // namespace morvik::core
