// The limit on matching work: the vaults a member writes in earnest stay
// far below it, and one whose grants make every question confirm thousands
// of keyspaces in vain is refused.

#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline_helpers.hpp"
#include "support/core/sample_vaults.hpp"

namespace morvik::testing {
namespace {

// Every sample shape under an eighth of the limit, without its allowance
// for small vaults: all pass but the one made to exceed it, keyspaces that
// only ask for labels to be absent, each ruled out by every secret.
TEST(MatchingWorkLimitTest, OnlyTheShapeMadeToExceedItIsRefused) {
  for (auto shape : kVaultShapes) {
    // Held to a tenth of the limit on their own.
    if (std::ranges::find(kHonestShapes, shape) != kHonestShapes.end()) continue;
    SCOPED_TRACE(std::string(shape_name(shape)));
    const auto vault = sample_vault(shape, 1000);
    auto checked = checked_records(vault);
    const std::uint64_t limit = 8 * checked.verified.size();
    const auto report = core::validate::resolve_checked_records(std::move(checked), fresh_ratchet(vault), limit);
    if (shape != VaultShape::AbsentOnlyKeyspaces) {
      EXPECT_TRUE(std::ranges::find(report.issues, ValidationIssue{ValidationIssue::MatchingWorkLimitExceeded{}}) ==
                  report.issues.end());
      continue;
    }
    // Refused as a whole: the one issue, and nothing of the state.
    EXPECT_EQ(report.issues, std::vector<ValidationIssue>{ValidationIssue::MatchingWorkLimitExceeded{}});
    EXPECT_TRUE(report.state.did_not_converge);
    EXPECT_TRUE(report.state.users.empty());
  }
}

}  // namespace
}  // namespace morvik::testing
