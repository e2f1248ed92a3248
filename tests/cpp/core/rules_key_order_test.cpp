// Sorting by record key through four-byte prefixes gives the order a plain
// stable sort by key gives, and finding a record's key among rollback floors
// through them finds what the floors' map does, whatever the identifiers
// share.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "core/floored_keys.hpp"
#include "core/key_order.hpp"

namespace morvik::core {
namespace {

// An identifier of `head`, then `fill` up to `size` bytes.
HashValue key_order_id(std::initializer_list<std::uint8_t> head, std::uint8_t fill, std::size_t size = 32) {
  cord::Bytes bytes(size, fill);
  std::copy_n(head.begin(), std::min(head.size(), size), bytes.begin());
  return HashValue{cord::CompactBytes(bytes)};
}

// Identifiers that agree in their first bytes, or differ only past the
// prefix's 28 bits, or are shorter than four bytes; and the root's key.
std::vector<RecordKey> keys_alike_in_their_first_bytes() {
  const HashValue ids[] = {
      key_order_id({0x12, 0x34, 0x56, 0x70}, 0x00), key_order_id({0x12, 0x34, 0x56, 0x7f}, 0x00),
      key_order_id({0x12, 0x34, 0x56, 0x70}, 0x01), key_order_id({0x12, 0x34}, 0x00, 2),
      key_order_id({0x12, 0x34}, 0x00, 3),          key_order_id({}, 0x00, 0),
      key_order_id({0xff, 0xff, 0xff, 0xff}, 0xff),
  };
  std::vector<RecordKey> keys{record_key::VaultRoot{}};
  for (const HashValue& id : ids) {
    keys.push_back(record_key::Secret{SecretId{id}});
    keys.push_back(record_key::User{UserId{id}});
    keys.push_back(record_key::VaultHandle{VaultHandleId{id}});
  }
  return keys;
}

TEST(RulesKeyOrderTest, SortsAsAStableSortByKey) {
  const auto keys = keys_alike_in_their_first_bytes();
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, keys.size() - 1);
  for (int round = 0; round < 50; ++round) {
    // Each item a key and the place it was given in.
    std::vector<std::pair<RecordKey, int>> items;
    for (int i = 0; i < 200; ++i) items.emplace_back(keys[pick(random)], i);
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    stable_sort_by_key(
        items, [](const auto& item) -> const RecordKey& { return item.first; },
        [](const auto& item) { return record_key_prefix(item.first); });
    ASSERT_EQ(items, expected) << "round " << round;
  }
}

TEST(RulesKeyOrderTest, LeavesNoItemsAndOneItemAsTheyAre) {
  std::vector<std::pair<RecordKey, int>> items;
  const auto key_of = [](const auto& item) -> const RecordKey& { return item.first; };
  const auto prefix_of = [](const auto& item) { return record_key_prefix(item.first); };
  stable_sort_by_key(items, key_of, prefix_of);
  EXPECT_TRUE(items.empty());
  items.emplace_back(record_key::VaultRoot{}, 1);
  stable_sort_by_key(items, key_of, prefix_of);
  EXPECT_EQ(items, (std::vector<std::pair<RecordKey, int>>{{record_key::VaultRoot{}, 1}}));
}

TEST(RulesKeyOrderTest, FlooredKeysFindEachKeyAtItsPlaceInTheFloors) {
  const auto keys = keys_alike_in_their_first_bytes();
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    RollbackFloors floors;
    for (const RecordKey& key : keys) {
      if (random() % 2 == 0) floors.emplace(key, round);
    }
    const FlooredKeys floored(floors);
    for (const RecordKey& key : keys) {
      const VerifiedRecord record{nullptr, key, {}, {}, record_key_prefix(key)};
      const auto at = floors.find(key);
      const auto expected = at == floors.end() ? std::nullopt
                                               : std::optional<std::size_t>(std::distance(floors.begin(), at));
      ASSERT_EQ(floored.place(record), expected) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace morvik::core
