// The numbering shared by those who follow deletions through the rounds:
// every principal with a key takes the number the rounds give it, the root
// too with or without a key, and every other principal a record names a
// number of its own after those, which each record's signer and named
// principals carry.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "core/validate/deletions.hpp"
#include "core/validate/named_principals.hpp"
#include "core/validate/round_principals.hpp"
#include "pipeline_helpers.hpp"

namespace morvik::testing {
namespace {

using core::PrincipalRefV1;
using core::validate::EffectiveInputs;
using core::validate::NamedPrincipals;
using core::validate::RoundPrincipals;

// Users with and without a user record, groups with and without a group
// record, and memberships, ended memberships, grants and deletions naming
// any of them, signed by the root or a user of the vault.
TestVault vault_naming_principals_without_keys(std::uint32_t seed) {
  std::mt19937 random(seed);
  TestVault vault;
  std::vector<const crypto::Identity*> signers{&vault.root()};
  for (std::uint8_t user = 2; user < 5; ++user) signers.push_back(&vault.add_user(user, 1));
  // Seeds 5 to 7 never have a user record; groups 13 and 14 never a group
  // record.
  auto principal = [&]() -> PrincipalRefV1 {
    if (random() % 2) return group_ref(id_seed(std::uint8_t(10 + random() % 5)));
    return user_ref(identity(std::uint8_t(2 + random() % 6)));
  };
  auto signer = [&]() -> const crypto::Identity& { return *signers[random() % signers.size()]; };
  for (std::uint8_t group = 10; group < 13; ++group) vault.add(vault.root(), group_body(id_seed(group), "team", 1));
  for (int n = 0; n < 40; ++n) {
    const auto group = core::GroupId(group_id_of(id_seed(std::uint8_t(10 + random() % 5))));
    const auto counter = 1 + random() % 3;
    switch (random() % 5) {
      case 0: vault.add(signer(), group_member_body(group, principal(), counter)); break;
      case 1: vault.add(signer(), group_member_deleted_body(group, principal(), counter)); break;
      case 2: vault.add(signer(), grant_body(id_seed(std::uint8_t(20 + random() % 8)), principal(), admin_permission(), counter)); break;
      case 3: vault.add(signer(), grant_deleted_body(grant_id_of(id_seed(std::uint8_t(20 + random() % 8))), admin_permission(), counter)); break;
      default: vault.add(signer(), user_deleted_body(identity(std::uint8_t(2 + random() % 6)).user_id, counter)); break;
    }
  }
  return vault;
}

// What a record's standing makes live or links, as the numbering should
// have it.
std::array<std::optional<PrincipalRefV1>, 2> expected_named(const core::VerifiedRecord& record) {
  using namespace core;
  if (const auto* user = std::get_if<UserRecordV1>(record.body())) return {principal_ref::User{user->user_id}, {}};
  if (const auto* user = std::get_if<UserDeletedRecordV1>(record.body())) {
    return {principal_ref::User{user->user_id}, {}};
  }
  if (const auto* group = std::get_if<GroupRecordV1>(record.body())) return {principal_ref::Group{group->group_id}, {}};
  if (const auto* group = std::get_if<GroupDeletedRecordV1>(record.body())) {
    return {principal_ref::Group{group->group_id}, {}};
  }
  if (const auto* membership = std::get_if<GroupMemberRecordV1>(record.body())) {
    return {principal_ref::Group{membership->group_id}, membership->member};
  }
  if (const auto* grant = std::get_if<GrantRecordV1>(record.body())) return {grant->grantee, {}};
  return {};
}

class NamedPrincipalsTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(NamedPrincipalsTest, KeyedPrincipalsTakeTheRoundsNumbersAndOthersFollow) {
  const auto checked = checked_records(vault_naming_principals_without_keys(GetParam()));
  const EffectiveInputs inputs(checked.verified, {});
  const auto deletions = core::validate::deletions_in_lww_order(checked.verified);
  // The vault's root has a key; a root no record names has none.
  for (const auto& root : {checked.root.user_id, identity(9).user_id}) {
    SCOPED_TRACE(root == checked.root.user_id ? "root with a key" : "root without a key");
    const RoundPrincipals rounds(inputs, root);
    const NamedPrincipals named(inputs, rounds, deletions);
    ASSERT_GE(named.size(), rounds.size());
    EXPECT_EQ(named.root(), rounds.root());
    for (RoundPrincipals::Number n = 0; n < rounds.size(); ++n) {
      EXPECT_EQ(named.find(rounds.principal(n)), n);
      EXPECT_EQ(named.is_group(n), rounds.is_group(n));
    }

    std::set<NamedPrincipals::Number> keyless;
    auto expect_number = [&](NamedPrincipals::Number n, const std::optional<PrincipalRefV1>& principal) {
      if (!principal) {
        EXPECT_EQ(n, NamedPrincipals::kNone);
        return;
      }
      EXPECT_EQ(n, named.find(*principal));
      ASSERT_LT(n, named.size());
      EXPECT_EQ(named.is_group(n), std::holds_alternative<core::principal_ref::Group>(*principal));
      if (n >= rounds.size()) keyless.insert(n);
    };
    for (const auto* record : inputs.keys.records()) {
      expect_number(named.signer(*record), core::principal_ref::User{record->signer});
      const auto expected = expected_named(*record);
      expect_number(named.named(*record)[0], expected[0]);
      expect_number(named.named(*record)[1], expected[1]);
    }
    for (const auto* deletion : deletions) {
      expect_number(named.signer(*deletion), core::principal_ref::User{deletion->signer});
    }
    // The fixture names principals without keys; each has a number of its
    // own past the rounds'.
    EXPECT_FALSE(keyless.empty());
    EXPECT_EQ(named.find(core::principal_ref::User{identity(8).user_id}), NamedPrincipals::kNone);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NamedPrincipalsTest, ::testing::Range(1u, 21u));

}  // namespace
}  // namespace morvik::testing
