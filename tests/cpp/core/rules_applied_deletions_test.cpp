#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/validate/applied_deletions.hpp"
#include "support/cord/hex.hpp"

namespace morvik::core::validate {
namespace {

using testing::hex;

HashValue hash(const std::string& bytes) { return HashValue{hex(bytes)}; }

// Hashes that share their first eight bytes, and short ones that a prefix
// pads with zeros, are told apart by their whole bytes.
TEST(AppliedDeletionsTest, FindsExactlyTheHashesItHolds) {
  const std::string shared = "0102030405060708";
  const std::set<HashValue> held{hash(shared + "aa"), hash(shared + "cc"), hash(shared + "ee"),
                                 hash("01"),          hash("01 00 00"),    hash("ff")};
  const AppliedDeletions applied(held);
  const AppliedDeletions unsorted(std::vector<HashValue>(held.rbegin(), held.rend()));
  EXPECT_EQ(applied, unsorted);
  for (const auto& deletions : {applied, unsorted}) {
    for (const HashValue& in : held) EXPECT_TRUE(deletions.contains(in)) << debug_string(in);
    for (const std::string& out : {shared, shared + "bb", shared + "ff", std::string("01 00"), std::string("00"),
                                   std::string("")}) {
      EXPECT_FALSE(deletions.contains(hash(out))) << out;
    }
  }
  EXPECT_FALSE(AppliedDeletions().contains(hash("01")));
}

}  // namespace
}  // namespace morvik::core::validate
