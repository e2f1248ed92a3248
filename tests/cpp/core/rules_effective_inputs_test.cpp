// Who reads what among the rounds' inputs: per signer the keys whose chance
// reads its authority, per named user or group the keys whose chance reads
// whether it is live, each owner once, in principal order, with its keys
// once each, in key order.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/validate/effective.hpp"
#include "pipeline_helpers.hpp"

namespace morvik::testing {
namespace {

using core::PrincipalRefV1;
using core::validate::EffectiveInputs;

// A user identifier sharing its first eight bytes with every other this
// makes: their places in principal order are told apart only past those.
core::PrincipalRefV1 alike_user(std::uint8_t last) {
  cord::Bytes id(32, 0x5A);
  id[31] = last;
  return core::principal_ref::User{core::UserId{core::HashValue{std::move(id)}}};
}

// Memberships and grants naming users and groups with and without records,
// and users whose identifiers begin alike, signed by the root or a user.
TestVault vault_of_readers(std::uint32_t seed) {
  std::mt19937 random(seed);
  TestVault vault;
  std::vector<const crypto::Identity*> signers{&vault.root()};
  for (std::uint8_t user = 2; user < 6; ++user) signers.push_back(&vault.add_user(user, 1));
  for (std::uint8_t group = 10; group < 13; ++group) vault.add(vault.root(), group_body(id_seed(group), "team", 1));
  auto principal = [&]() -> PrincipalRefV1 {
    switch (random() % 3) {
      case 0: return group_ref(id_seed(std::uint8_t(10 + random() % 5)));
      case 1: return user_ref(identity(std::uint8_t(2 + random() % 6)));
      default: return alike_user(std::uint8_t(random() % 4));
    }
  };
  for (int n = 0; n < 60; ++n) {
    const auto& signer = *signers[random() % signers.size()];
    const auto counter = 1 + random() % 3;
    if (random() % 2) {
      const auto group = group_id_of(id_seed(std::uint8_t(10 + random() % 5)));
      vault.add(signer, group_member_body(group, principal(), counter));
    } else {
      vault.add(signer, grant_body(id_seed(std::uint8_t(20 + random() % 8)), principal(), admin_permission(), counter));
    }
  }
  return vault;
}

// The same lists gathered plainly, in trees keyed by owner.
template <class Owner>
std::map<Owner, std::vector<std::uint32_t>> plainly(const EffectiveInputs::KeysOf<Owner>& gathered) {
  std::map<Owner, std::vector<std::uint32_t>> lists;
  for (std::uint32_t place = 0; place < gathered.owners.size(); ++place) {
    const auto keys = gathered.of(place);
    lists[gathered.owners[place]].assign(keys.begin(), keys.end());
  }
  return lists;
}

TEST(EffectiveInputsTest, ReadersAreListedOncePerOwnerInPrincipalOrder) {
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    const auto checked = checked_records(vault_of_readers(seed));
    const EffectiveInputs inputs(checked.verified, {});
    std::map<core::UserId, std::vector<std::uint32_t>> signed_by;
    std::map<PrincipalRefV1, std::vector<std::uint32_t>> reading;
    auto note = [](std::vector<std::uint32_t>& keys, std::uint32_t key) {
      if (keys.empty() || keys.back() != key) keys.push_back(key);
    };
    for (std::uint32_t key = 0; key < inputs.keys.size(); ++key) {
      for (const auto* record : inputs.keys[key].records) {
        if (const auto* membership = std::get_if<core::GroupMemberRecordV1>(record->body())) {
          note(reading[core::principal_ref::Group{membership->group_id}], key);
          note(reading[membership->member], key);
        } else if (const auto* grant = std::get_if<core::GrantRecordV1>(record->body())) {
          note(reading[grant->grantee], key);
        }
        note(signed_by[record->signer], key);
      }
    }
    EXPECT_TRUE(std::ranges::is_sorted(inputs.keys_signed_by.owners));
    EXPECT_TRUE(std::ranges::is_sorted(inputs.keys_reading_liveness.owners));
    EXPECT_EQ(plainly(inputs.keys_signed_by), signed_by);
    EXPECT_EQ(plainly(inputs.keys_reading_liveness), reading);
    EXPECT_EQ(inputs.keys_signed_by.owners.size(), signed_by.size());
    EXPECT_EQ(inputs.keys_reading_liveness.owners.size(), reading.size());
  }
}

}  // namespace
}  // namespace morvik::testing
