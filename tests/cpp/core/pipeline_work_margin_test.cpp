// Honest organisations stay far below every work limit validation holds a
// vault to: within a tenth of it, in the limit's own units, so that the
// same organisation grown tenfold, or asking a little more of its grants,
// is still accepted.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/core/sample_vaults.hpp"
#include "support/core/selectors.hpp"
#include "support/core/vault_factory.hpp"
#include "support/core/work_measures.hpp"

namespace morvik::testing {
namespace {

constexpr std::size_t kMarginRecords = 10'000;

std::string margin_case_name(const ::testing::TestParamInfo<VaultShape>& info) {
  std::string name(shape_name(info.param));
  std::ranges::replace(name, '-', '_');
  return name;
}

class HonestWorkMarginTest : public ::testing::TestWithParam<VaultShape> {};

TEST_P(HonestWorkMarginTest, EveryWorkMeasureWithinATenthOfItsLimit) {
  const WorkMeasures measures = measure_work(sample_vault(GetParam(), kMarginRecords));
  // Against the part of each limit that grows with the vault: the allowance
  // every vault has would hide, at this size, a cost per record that refuses
  // the same organisation at a larger one.
  EXPECT_LE(measures.matching.spent, measures.matching.growing_limit / 10)
      << "matching work of " << measures.records << " records";
  EXPECT_LE(measures.deletions.spent, measures.deletions.growing_limit / 10)
      << "deletion work of " << measures.records_of_key_kinds << " records of the keys' kinds";
  EXPECT_LE(measures.first_rounds.spent, measures.first_rounds.growing_limit / 10)
      << "rounds' work past the first of " << measures.records_of_key_kinds << " records of the keys' kinds";
}

INSTANTIATE_TEST_SUITE_P(HonestShapes, HonestWorkMarginTest, ::testing::ValuesIn(kHonestShapes), margin_case_name);

// An administrator's grants are resolved before the root's appointment
// gives it authority and once more after, as every delegate's are: the
// rounds' limit holds what comes beyond that, which here is a lookup or so
// a record, not a resolution of each grant.
TEST(DelegationWorkTest, ADelegatesGrantsTakeNoResolutionFromTheRoundsLimit) {
  TestVault vault;
  const auto& administrator = vault.add_user(2, 1);
  const auto& reader = vault.add_user(3, 1);
  vault.add(vault.root(), grant_body(id_seed(0), user_ref(administrator), admin_permission(), 1));
  for (std::uint8_t n = 1; n < 200; ++n) {
    vault.add(administrator,
              grant_body(id_seed(n), user_ref(reader), read_permission(prefix({"app", std::to_string(n)})), 2));
  }
  const WorkMeasures measures = measure_work(vault);
  EXPECT_LE(measures.first_rounds.spent, 2 * measures.records_of_key_kinds);
}

}  // namespace
}  // namespace morvik::testing
