#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "core/validate/signer_index.hpp"
#include "support/cord/hex.hpp"

namespace morvik::core::validate {
namespace {

using testing::hex;

cord::CompactBytes key(const std::string& bytes) { return cord::CompactBytes(hex(bytes)); }
UserId user(std::uint8_t n) { return UserId{HashValue{cord::CompactBytes{n}}}; }

// 32 bytes drawn from `state`, the first `fixed` of them zero.
cord::CompactBytes drawn_key(std::uint64_t& state, std::size_t fixed) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = fixed; i < bytes.size(); ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    bytes[i] = static_cast<std::uint8_t>(state >> 56);
  }
  return cord::CompactBytes(bytes);
}

// Keys that share their first eight bytes, and short ones that a prefix pads
// with zeros, are told apart by their whole bytes.
TEST(SignerIndexTest, FindsTheUserOfExactlyTheKeysItHolds) {
  const std::string shared = "0102030405060708";
  const std::map<cord::CompactBytes, UserId> signers{
      {key(shared + "aa"), user(1)}, {key(shared + "cc"), user(2)}, {key(shared + "ee"), user(3)},
      {key("01"), user(4)},          {key("01 00 00"), user(5)},    {key("ff"), user(6)}};
  const SignerIndex index(signers);
  for (const auto& [held, owner] : signers) {
    const UserId* found = index.find(held);
    ASSERT_NE(found, nullptr) << debug_string(HashValue{held});
    EXPECT_EQ(*found, owner);
  }
  for (const std::string& out : {shared, shared + "bb", shared + "ff", std::string("01 00"), std::string("00"),
                                 std::string("")}) {
    EXPECT_EQ(index.find(key(out)), nullptr) << out;
  }
  EXPECT_EQ(SignerIndex({}).find(key("01")), nullptr);
}

// Thousands of keys, spread over the buckets or all sharing their leading
// bits (one bucket holds them all): each is found, and none that differs
// from a held key in its last byte.
TEST(SignerIndexTest, FindsKeysSpreadOverBucketsOrCrowdedIntoOne) {
  for (const std::size_t fixed : {std::size_t{0}, std::size_t{6}}) {
    std::uint64_t state = 7;
    std::map<cord::CompactBytes, UserId> signers;
    for (int i = 0; i < 5'000; ++i) signers.emplace(drawn_key(state, fixed), user(static_cast<std::uint8_t>(i)));
    const SignerIndex index(signers);
    for (const auto& [held, owner] : signers) {
      const UserId* found = index.find(held);
      ASSERT_NE(found, nullptr) << fixed << " " << debug_string(HashValue{held});
      EXPECT_EQ(*found, owner);
      std::array<std::uint8_t, 32> other{};
      std::copy(held.begin(), held.end(), other.begin());
      other.back() ^= 1;
      const cord::CompactBytes absent(other);
      if (!signers.contains(absent)) {
        EXPECT_EQ(index.find(absent), nullptr) << fixed;
      }
    }
  }
}

}  // namespace
}  // namespace morvik::core::validate
