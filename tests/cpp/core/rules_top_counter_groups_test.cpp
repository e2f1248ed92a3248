// The grouping behind every last-writer-wins step: per key, in key order,
// the records at the key's highest counter, in the order they were offered.

#include <gtest/gtest.h>

#include "core/merge/conflicts.hpp"
#include "support/core/selectors.hpp"

namespace morvik::core::merge {
namespace {

// One signer for every record, so the record keys differ only by secret id.
const UserId kSigner{HashValue{cord::Bytes(32, 0xA0)}};

// Builds a secret deletion whose key comes from `id` and the signer; `hash` fills both the
// signature and the record hash, so its first byte later names the record. The selector's last
// segment is 'a' plus the id's last byte: an id ending in 3 gives {"app", "d"}.
VerifiedRecord top_counter_record(const cord::Bytes& id, std::uint64_t counter, std::uint8_t hash) {
  const auto selector = testing::secret({"app", std::string(1, static_cast<char>('a' + id.back()))});
  const SecretId secret_id{HashValue{id}};
  VaultRecordV1 envelope{RecordBodyV1{SecretDeletedRecordV1{secret_id, selector, counter}},
                         cord::Bytes(32, 1), cord::Bytes(64, hash)};
  return VerifiedRecord::of(envelope, record_key_for(*envelope.body.known(), kSigner),
                            HashValue{cord::Bytes(32, hash)}, kSigner);
}

// Fills all 32 id bytes with `id`, so groups_of reads it back from the key's first byte.
VerifiedRecord top_counter_record(std::uint8_t id, std::uint64_t counter, std::uint8_t hash) {
  return top_counter_record(cord::Bytes(32, id), counter, hash);
}

struct Group {
  std::uint8_t id;
  std::vector<std::uint8_t> hashes;
  bool operator==(const Group&) const = default;
};

// Offers the records by index in the given order, then lists, for each group for_each yields, the
// id byte and the tied records' hash bytes, checking that every tied record carries the group's
// key.
std::vector<Group> groups_of(const std::vector<VerifiedRecord>& records, const std::vector<std::size_t>& offers) {
  TopCounterGroups top;
  for (auto i : offers) top.offer(records[i]);
  std::vector<Group> groups;
  top.for_each([&](const RecordKey& key, const std::vector<const VerifiedRecord*>& tied) {
    Group group{std::get<record_key::Secret>(key).secret_id.hash.bytes.front(), {}};
    for (const auto* record : tied) {
      EXPECT_EQ(record->key, key);
      group.hashes.push_back(record->hash.bytes.front());
    }
    groups.push_back(std::move(group));
  });
  return groups;
}

TEST(TopCounterGroupsTest, KeepsTheTopCounterOfEachKeyInOfferOrder) {
  const std::vector<VerifiedRecord> records{
      top_counter_record(3, 5, 10), top_counter_record(1, 2, 11), top_counter_record(3, 7, 12),
      top_counter_record(1, 2, 13), top_counter_record(3, 7, 14), top_counter_record(2, 1, 15),
      top_counter_record(3, 6, 16), top_counter_record(1, 1, 17), top_counter_record(3, 7, 18),
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> offers;
    std::vector<Group> expected;
  };
  // Offering 8, 3, 4, 1, 2 gives key 1 at counter 2 as {13, 11} and key 3 at counter 7 as {18, 14,
  // 12}, with key 1 listed first even though key 3 was offered first. Offering 0, 6, 2 climbs key
  // 3 through counters 5, 6, 7, each rise dropping what came before, which leaves only 12.
  const Case cases[] = {
      {"nothing offered", {}, {}},
      {"one record", {5}, {{2, {15}}}},
      {"all, keys interleaved", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {{1, {11, 13}}, {2, {15}}, {3, {12, 14, 18}}}},
      {"offer order kept within a key", {8, 3, 4, 1, 2}, {{1, {13, 11}}, {3, {18, 14, 12}}}},
      {"a lower counter after the top adds nothing", {2, 0, 6}, {{3, {12}}}},
      {"a higher counter drops the earlier ties", {0, 6, 2}, {{3, {12}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groups_of(records, c.offers), c.expected) << c.name;
  }
}

// Keys are told apart by a few leading bits first: keys that share those,
// and differ only further on, are still groups of their own.
TEST(TopCounterGroupsTest, KeysAlikeInTheirFirstBytesStayApart) {
  // The ids agree in their first three bytes and differ in the fourth (0x70 or 0x7f) and in the
  // last.
  auto id = [](std::uint8_t fourth, std::uint8_t last) {
    cord::Bytes bytes(32, 0);
    bytes[0] = 0x12, bytes[1] = 0x34, bytes[2] = 0x56, bytes[3] = fourth, bytes[31] = last;
    return bytes;
  };
  const std::vector<VerifiedRecord> records{
      top_counter_record(id(0x70, 2), 4, 10), top_counter_record(id(0x70, 1), 4, 11),
      top_counter_record(id(0x7f, 1), 4, 12), top_counter_record(id(0x70, 1), 4, 13),
      top_counter_record(id(0x70, 2), 3, 14),
  };
  std::vector<std::vector<std::uint8_t>> tied_hashes;
  TopCounterGroups top;
  for (const auto& record : records) top.offer(record);
  top.for_each([&](const RecordKey& key, const std::vector<const VerifiedRecord*>& tied) {
    auto& hashes = tied_hashes.emplace_back();
    for (const auto* record : tied) {
      EXPECT_EQ(record->key, key);
      hashes.push_back(record->hash.bytes.front());
    }
  });
  // Record 14 sits below counter 4 of its key and is dropped; the expected order puts the ids
  // whose fourth byte is 0x70 before the one with 0x7f, and among those, last byte 1 before 2.
  EXPECT_EQ(tied_hashes, (std::vector<std::vector<std::uint8_t>>{{11, 13}, {10}, {12}}));
}

}  // namespace
}  // namespace morvik::core::merge
