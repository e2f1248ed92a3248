#include <gtest/gtest.h>

#include <unordered_set>

#include "core/validate/identifier_hash.hpp"

namespace morvik::core::validate {
namespace {

// Identifiers alike in their leading bytes, as ground seeds can make them,
// still spread over the buckets of the tables a resolution keeps.
TEST(IdentifierHashTest, IdentifiersAlikeInTheirLeadingBytesSpread) {
  std::unordered_set<GroupId, IdentifierHash> groups;
  std::unordered_set<PrincipalRefV1, PrincipalHash, PrincipalEqual> principals;
  for (std::uint32_t n = 0; n < 256; ++n) {
    cord::Bytes bytes(32, 0xAB);
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    const HashValue hash{cord::CompactBytes(bytes.data(), bytes.size())};
    groups.insert(GroupId{hash});
    principals.insert(principal_ref::User{hash});
    principals.insert(principal_ref::Group{hash});
  }
  for (std::size_t bucket = 0; bucket < groups.bucket_count(); ++bucket) EXPECT_LE(groups.bucket_size(bucket), 12u);
  for (std::size_t bucket = 0; bucket < principals.bucket_count(); ++bucket) {
    EXPECT_LE(principals.bucket_size(bucket), 12u);
  }
  // A user's identifier finds its principal without one being built.
  EXPECT_TRUE(principals.contains(UserId{groups.begin()->hash}));
}

}  // namespace
}  // namespace morvik::core::validate
