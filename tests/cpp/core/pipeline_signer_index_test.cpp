#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/validate/signer_index.hpp"
#include "support/cord/hex.hpp"

namespace morvik::core::validate {
namespace {

using testing::hex;

cord::CompactBytes key(const std::string& bytes) { return cord::CompactBytes(hex(bytes)); }
UserId user(std::uint8_t n) { return UserId{HashValue{cord::CompactBytes{n}}}; }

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

}  // namespace
}  // namespace morvik::core::validate
