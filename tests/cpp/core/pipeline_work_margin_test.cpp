// Honest organisations stay far below every work limit validation holds a
// vault to: within a tenth of it, in the limit's own units, so that the
// same organisation grown tenfold, or asking a little more of its grants,
// is still accepted.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/core/sample_vaults.hpp"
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

}  // namespace
}  // namespace morvik::testing
