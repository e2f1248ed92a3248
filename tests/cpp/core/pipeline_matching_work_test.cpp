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

// A reader whose ratchet remembers a grant above the file resolves the
// vault again without it: that resolution is held to the limit on its own,
// so the vault costs such a reader no more of it than any other reader.
TEST(MatchingWorkLimitTest, AReaderWhoseRatchetSetsFloorsIsHeldToTheSameLimit) {
  const auto vault = sample_vault(VaultShape::AbsentOnlyKeyspaces, 300);
  auto accepted = [&](std::uint64_t limit, const core::ratchet::Ratchet& ratchet) {
    const auto report = core::validate::resolve_checked_records(checked_records(vault), ratchet, limit);
    return std::ranges::find(report.issues, ValidationIssue{ValidationIssue::MatchingWorkLimitExceeded{}}) ==
           report.issues.end();
  };
  // The least limit under which a reader without floors accepts it.
  std::uint64_t refused_at = 0;
  std::uint64_t accepted_at = 1024;
  for (; !accepted(accepted_at, fresh_ratchet(vault)); accepted_at *= 2) refused_at = accepted_at;
  while (accepted_at - refused_at > 1) {
    const std::uint64_t middle = refused_at + (accepted_at - refused_at) / 2;
    (accepted(middle, fresh_ratchet(vault)) ? accepted_at : refused_at) = middle;
  }
  ASSERT_GT(accepted_at, 1000u);

  auto ratchet = fresh_ratchet(vault);
  const auto checked = checked_records(vault);
  const auto grant = std::ranges::find_if(checked.verified, [](const core::VerifiedRecord& record) {
    return std::holds_alternative<core::record_key::Grant>(record.key);
  });
  ASSERT_NE(grant, checked.verified.end());
  ratchet.watermarks.emplace(grant->key, grant->counter() + 1);
  const auto report = core::validate::resolve_checked_records(checked_records(vault), ratchet, accepted_at);
  EXPECT_TRUE(report.state.conflicts.contains(grant->key));
  EXPECT_TRUE(accepted(accepted_at, ratchet));
}

}  // namespace
}  // namespace morvik::testing
