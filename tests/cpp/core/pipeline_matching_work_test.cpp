// The limit on matching work: the vaults a member writes in earnest stay
// far below it, and one whose grants make every question confirm thousands
// of keyspaces in vain is refused.

#include <gtest/gtest.h>

#include "core/authz/matching_work.hpp"
#include "pipeline_helpers.hpp"
#include "support/core/sample_vaults.hpp"
#include "support/core/selectors.hpp"

namespace morvik::testing {
namespace {

// Every sample shape under an eighth of the limit, without its allowance
// for small vaults: all pass but the one made to exceed it, keyspaces that
// only ask for labels to be absent, each ruled out by every secret.
TEST(MatchingWorkLimitTest, OnlyTheShapeMadeToExceedItIsRefused) {
  for (auto shape : kVaultShapes) {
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

// An organisation that splits write access by team, environment and region,
// a group holding each combination, with engineers in a dozen groups each:
// every secret's grant is found by all three, so validation stays within a
// tenth of what the limit allows a record.
TEST(MatchingWorkLimitTest, GrantsOfSeveralConditionsThroughManyGroupsStayFarBelowIt) {
  constexpr std::uint32_t kTeams = 4, kEnvs = 4, kRegions = 6, kUsers = 24, kSecrets = 1500;
  constexpr std::uint32_t kGroups = kTeams * kEnvs * kRegions;
  TestVault vault;
  auto env = [](std::uint32_t g) { return "e" + std::to_string(g % kEnvs); };
  auto region = [](std::uint32_t g) { return "r" + std::to_string(g / kEnvs % kRegions); };
  auto team = [](std::uint32_t g) { return "t" + std::to_string(g / kEnvs / kRegions); };
  std::vector<core::GroupId> groups;
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    vault.add(vault.root(), group_body(id_seed(static_cast<std::uint8_t>(g)), "g" + std::to_string(g), 1));
    groups.push_back(group_id_of(id_seed(static_cast<std::uint8_t>(g))));
    const auto keyspace = prefix({"team", team(g)}, {equals("env", env(g)), equals("region", region(g))});
    vault.add(vault.root(), grant_body(id_seed(static_cast<std::uint8_t>(128 + g)), core::principal_ref::Group{groups[g]},
                                       write_permission(keyspace), 2));
  }
  std::vector<std::pair<const crypto::Identity*, std::vector<std::uint32_t>>> users;
  for (std::uint32_t u = 0; u < kUsers; ++u) {
    const auto& user = vault.add_user(static_cast<std::uint8_t>(2 + u), 1);
    std::vector<std::uint32_t> member_of;
    for (std::uint32_t k = 0; k < 12; ++k) {
      // Groups of the user's team only.
      const std::uint32_t g = u % kTeams * kEnvs * kRegions + (u * 7 + k * 5) % (kEnvs * kRegions);
      vault.add(vault.root(), group_member_body(groups[g], user_ref(user), 2));
      member_of.push_back(g);
    }
    users.emplace_back(&user, std::move(member_of));
  }
  for (std::uint32_t n = 0; n < kSecrets; ++n) {
    const auto& [user, member_of] = users[n % kUsers];
    const std::uint32_t g = member_of[n / kUsers % member_of.size()];
    const auto selector = secret({"team", team(g), "s" + std::to_string(n)}, {{"env", env(g)}, {"region", region(g)}});
    vault.add(*user, secret_body(selector, payload_for({user->user_id}), 3));
  }
  auto checked = checked_records(vault);
  const std::size_t records = checked.verified.size();
  // A tenth of the limit's allowance per record, without its allowance for
  // small vaults.
  const std::uint64_t limit = (core::authz::matching_work_limit(records) - core::authz::matching_work_limit(0)) / 10;
  const auto report = core::validate::resolve_checked_records(std::move(checked), fresh_ratchet(vault), limit);
  EXPECT_TRUE(report.issues.empty());
  EXPECT_EQ(report.state.secret_winners.size(), kSecrets);
}

}  // namespace
}  // namespace morvik::testing
