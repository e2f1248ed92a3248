// What a validated vault asks the ratchet to remember: one entry per key, in
// key order, with the highest counter admitted under it and the body of its
// first admitted record, however alike the keys' identifiers are.

#include <gtest/gtest.h>

#include "core/validate/watermarks.hpp"

namespace morvik::core::validate {
namespace {

// An entry point, which is admitted whoever signed it, in its signer's slot.
VerifiedRecord entry_point_of(const cord::Bytes& signer, std::uint64_t counter, std::uint8_t hash) {
  const UserId user{HashValue{signer}};
  VaultRecordV1 envelope{RecordBodyV1{EntryPointRecordV1{user, cord::Bytes(32, 7), counter}}, cord::Bytes(32, 1),
                         cord::Bytes(64, hash)};
  return VerifiedRecord::of(envelope, record_key_for(*envelope.body.known(), user), HashValue{cord::Bytes(32, hash)},
                            user);
}

// Identifiers that agree in their first 28 bits, and may differ in the
// rest of their fourth byte and in their last.
cord::Bytes alike_id(std::uint8_t fourth, std::uint8_t last) {
  cord::Bytes bytes(32, 0);
  bytes[0] = 0x12, bytes[1] = 0x34, bytes[2] = 0x56, bytes[3] = fourth, bytes[31] = last;
  return bytes;
}

TEST(RulesAdmittedWatermarksTest, KeysAlikeInTheirFirstBytesStayApart) {
  const std::vector<VerifiedRecord> records{
      entry_point_of(alike_id(0x70, 2), 4, 10), entry_point_of(alike_id(0x70, 1), 6, 11),
      entry_point_of(alike_id(0x7f, 1), 5, 12), entry_point_of(alike_id(0x70, 1), 9, 13),
      entry_point_of(alike_id(0x70, 2), 3, 14),
  };
  const AdmittedWatermarks admitted = admitted_watermarks(records, EffectiveState{}, {});
  struct Entry {
    RecordKey key;
    std::uint64_t counter;
    const RecordBodyV1* first;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  for (const AdmittedKey& now : admitted.keys) entries.push_back({now.key(), now.counter, now.first->body()});
  const auto slot = [](const cord::Bytes& id) -> RecordKey { return record_key::EntryPoint{UserId{HashValue{id}}}; };
  EXPECT_EQ(entries, (std::vector<Entry>{{slot(alike_id(0x70, 1)), 9, records[1].body()},
                                         {slot(alike_id(0x70, 2)), 4, records[0].body()},
                                         {slot(alike_id(0x7f, 1)), 5, records[2].body()}}));
}

}  // namespace
}  // namespace morvik::core::validate
